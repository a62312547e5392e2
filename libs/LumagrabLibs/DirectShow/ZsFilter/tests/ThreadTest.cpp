// CThread: the wait loop, its hooks, and the mended failure roads.
#include <gtest/gtest.h>

#include <atomic>

#include <ZsFilter/Thread.h>
#include <testsupport/ScopedHandle.h>
#include <win32/Clock.h>

namespace {

HRESULT FromWin32(DWORD code)
{
    return static_cast<HRESULT>((code & 0xFFFF) | 0x80070000);
}

// An owner whose table holds the stop and wake events and two events of its own.
class Worker : public CThread<Worker> {
public:
    Worker()
        : CThread(THREAD_PRIORITY_NORMAL)
    {
    }
    ~Worker()
    {
        if (blockIn.Valid())
            SetEvent(blockIn.Get());
        Stop(INFINITE);
        CloseHandles();
    }

    DWORD OnThreadStart()
    {
        ++starts;
        if (startFailure)
            return startFailure;
        m_aHandles[0] = m_hStopEvent;
        m_aHandles[1] = m_hWakeEvent;
        m_aHandles[2] = first.Get();
        m_aHandles[3] = staleHandle ? staleHandle : second.Get();
        m_aCallbacks[0] = &Worker::OnFirst;
        m_aCallbacks[1] = &Worker::OnSecond;
        m_dwHandleCount = 4;
        m_dwTimeout = INFINITE;
        return 0;
    }
    void OnThreadEnd() { ++ends; }

    DWORD OnFirst(DWORD index)
    {
        firstIndex = index;
        ++firstCalls;
        SetEvent(called.Get());
        if (blockIn.Valid())
            WaitForSingleObject(blockIn.Get(), INFINITE);
        return endOnFirst ? 1 : 0;
    }
    DWORD OnSecond(DWORD index)
    {
        secondIndex = index;
        ++secondCalls;
        SetEvent(called.Get());
        return 0;
    }

    void WaitCalled() { WaitForSingleObject(called.Get(), INFINITE); }

    testsupport::UserHandle first { CreateEventA(nullptr, FALSE, FALSE, nullptr) };
    testsupport::UserHandle second { CreateEventA(nullptr, FALSE, FALSE, nullptr) };
    testsupport::UserHandle called { CreateEventA(nullptr, FALSE, FALSE, nullptr) };
    testsupport::UserHandle blockIn;
    HANDLE staleHandle = nullptr;
    DWORD startFailure = 0;
    bool endOnFirst = false;
    std::atomic<int> starts { 0 };
    std::atomic<int> ends { 0 };
    std::atomic<int> firstCalls { 0 };
    std::atomic<int> secondCalls { 0 };
    std::atomic<DWORD> firstIndex { 99 };
    std::atomic<DWORD> secondIndex { 99 };
};

// Time-outs cost nothing: a Stop that must time out does so as soon as all is quiet.
class ThreadTest : public ::testing::Test {
protected:
    ThreadTest() { clock_.SetAutoAdvance(true); }
    ~ThreadTest() override { clock_.SetAutoAdvance(false); }
    win32::VirtualClock clock_;
    win32::ScopedClock scoped_ { clock_ };
};

TEST_F(ThreadTest, StopWithoutAThreadDoesNothing)
{
    Worker worker;
    EXPECT_EQ(S_OK, worker.Stop(INFINITE));
    EXPECT_EQ(0, worker.starts);
}

TEST_F(ThreadTest, CallbacksGetTheirIndexAndTheWakeEventCallsNone)
{
    Worker worker;
    ASSERT_EQ(S_OK, worker.Start());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(worker.RunningEvent(), INFINITE));
    SetEvent(worker.WakeEvent());
    SetEvent(worker.second.Get());
    worker.WaitCalled();
    SetEvent(worker.first.Get());
    worker.WaitCalled();
    EXPECT_EQ(S_OK, worker.Stop(INFINITE));
    EXPECT_EQ(1, worker.firstCalls);
    EXPECT_EQ(1, worker.secondCalls);
    EXPECT_EQ(0u, worker.firstIndex);
    EXPECT_EQ(1u, worker.secondIndex);
    EXPECT_EQ(1, worker.ends);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(worker.RunningEvent(), 0));
}

TEST_F(ThreadTest, AFailedStartHookEndsTheThreadWithItsCode)
{
    Worker worker;
    worker.startFailure = ERROR_NOT_READY;
    ASSERT_EQ(S_OK, worker.Start());
    EXPECT_EQ(FromWin32(ERROR_NOT_READY), worker.Stop(INFINITE));
    EXPECT_EQ(0, worker.ends); // the loop never ran
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(worker.RunningEvent(), 0));
    // A code that reads as a negative number is passed on as it is.
    worker.startFailure = static_cast<DWORD>(-1);
    ASSERT_EQ(S_OK, worker.Start());
    EXPECT_EQ(static_cast<HRESULT>(-1), worker.Stop(INFINITE));
}

TEST_F(ThreadTest, ACallbackAskingToEndEndsTheLoopAfterTheEndHook)
{
    Worker worker;
    worker.endOnFirst = true;
    ASSERT_EQ(S_OK, worker.Start());
    SetEvent(worker.first.Get());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(worker.ThreadHandle(), INFINITE));
    EXPECT_EQ(1, worker.ends);
    // Start reaps the ended thread and runs a new one.
    worker.endOnFirst = false;
    ASSERT_EQ(S_OK, worker.Start());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(worker.RunningEvent(), INFINITE));
    EXPECT_EQ(2, worker.starts);
    EXPECT_EQ(S_OK, worker.Stop(INFINITE));
}

// Mended: a wait that fails (a handle of the table closed) used to be waited again at
// once, for ever. The loop ends with the failure as exit code, after the end hook.
TEST_F(ThreadTest, AFailedWaitEndsTheLoopWithTheFailure)
{
    Worker worker;
    // A handle value the table never gave out (a closed one may be given out again at once).
    worker.staleHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFFFFFC));
    ASSERT_EQ(S_OK, worker.Start());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(worker.ThreadHandle(), INFINITE));
    EXPECT_EQ(1, worker.ends);
    EXPECT_EQ(FromWin32(ERROR_INVALID_HANDLE), worker.Stop(INFINITE));
}

// Mended: a Stop that timed out forgot the thread, and a Start then ran a second one.
// The handle is kept, Start refuses while the thread runs, and Stop may be repeated.
TEST_F(ThreadTest, ATimedOutStopKeepsTheThreadAndStartRefusesASecond)
{
    Worker worker;
    worker.blockIn = testsupport::UserHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_EQ(S_OK, worker.Start());
    SetEvent(worker.first.Get());
    worker.WaitCalled(); // the worker now sits in its callback
    EXPECT_EQ(E_FAIL, worker.Stop(100));
    EXPECT_NE(nullptr, worker.ThreadHandle());
    EXPECT_EQ(FromWin32(ERROR_BUSY), worker.Start());
    EXPECT_EQ(1, worker.starts);
    SetEvent(worker.blockIn.Get());
    EXPECT_EQ(S_OK, worker.Stop(INFINITE));
    EXPECT_EQ(nullptr, worker.ThreadHandle());
    EXPECT_EQ(1, worker.ends);
}

} // namespace
