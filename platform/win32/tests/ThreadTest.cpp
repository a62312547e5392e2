// Threads, thread-local slots, critical sections and interlocked operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <win32/windows.h>

namespace {

// Runs the Windows-style thread, slot, lock and interlocked calls against real threads and checks
// their return values, error codes and side effects. Several tests hold a thread at a known point,
// such as a manual-reset event that the test sets later, so they can look at it while it is surely
// alive. Gate serves that purpose: a thread counts itself in, then blocks until the event is set.
// The later tests swap in a virtual clock, where time moves only when the test advances it.
struct Gate {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ran { 0 };
    ~Gate() { CloseHandle(go); }
};

// The count rises before the wait, so it shows whether the body has started even when the gate is
// already open. The parameter points into the test's stack frame, so the test must wait for the
// thread before it returns.
DWORD WINAPI WaitAtGateThenReturn42(LPVOID parameter)
{
    auto* gate = static_cast<Gate*>(parameter);
    ++gate->ran;
    WaitForSingleObject(gate->go, INFINITE);
    return 42;
}

TEST(ThreadTest, ExitCodeIsStillActiveUntilTheThreadEndsAndItsHandleIsThenSignalled)
{
    Gate gate;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGateThenReturn42, &gate, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    // The gate is still closed, so the thread cannot have returned yet, however it was scheduled.
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // A finished thread stays signalled for every later wait.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
}

// Sets a flag owned by the test when it is destroyed, which makes stack unwinding visible from
// another thread.
struct UnwindWitness {
    std::atomic<bool>* destroyed;
    ~UnwindWitness() { *destroyed = true; }
};

// Ends the thread one call below its entry function. The witness is destroyed only if ExitThread
// unwinds this frame, and the exit code must be 7, not the caller's 99.
void EndFromDeepInside(std::atomic<bool>* destroyed)
{
    UnwindWitness witness { destroyed };
    ExitThread(7);
}

DWORD WINAPI CallsExitThread(LPVOID parameter)
{
    EndFromDeepInside(static_cast<std::atomic<bool>*>(parameter));
    return 99; // never reached
}

TEST(ThreadTest, ExitThreadUnwindsAndSetsTheExitCode)
{
    std::atomic<bool> destroyed { false };
    HANDLE thread = CreateThread(nullptr, 0, CallsExitThread, &destroyed, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(destroyed.load());
    CloseHandle(thread);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume)
{
    Gate gate;
    // Opened in advance, so that suspension is the only thing holding the thread back.
    SetEvent(gate.go);
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGateThenReturn42, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(gate.ran.load(), 0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    // The result is the suspend count before the call: 1 for a thread created suspended, 0 for one
    // that is not suspended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(gate.ran.load(), 1);
    EXPECT_EQ(ResumeThread(thread), 0u);
    // The thread has ended by now; the call reports failure as -1 with the reason in the last
    // error.
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(thread);
}

// The worker is a plain std::thread, so this covers threads that CreateThread did not start.
TEST(ThreadTest, DuplicatedPseudoHandleOfAnyThreadIsSignalledWhenItEnds)
{
    HANDLE real = nullptr;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        HANDLE mine = nullptr;
        // GetCurrentThread gives a pseudo handle that means whichever thread uses it. The worker
        // must duplicate it itself to get a real handle that others can wait on.
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mine, 0,
            FALSE, DUPLICATE_SAME_ACCESS));
        // The release store pairs with the acquire load in the loop below, which spins until the
        // handle is published.
        __atomic_store_n(&real, mine, __ATOMIC_RELEASE);
        WaitForSingleObject(go, INFINITE);
    });
    while (!__atomic_load_n(&real, __ATOMIC_ACQUIRE))
        std::this_thread::yield();
    EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_TIMEOUT);
    SetEvent(go);
    worker.join();
    // Joining first means the thread has ended, so a poll is enough here.
    EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_OBJECT_0);
    CloseHandle(real);
    CloseHandle(go);
}

TEST(ThreadTest, ThreadLocalSlotsAreSeparatePerThreadAndClearedByFree)
{
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1;
    int theirs = 2;
    EXPECT_TRUE(TlsSetValue(slot, &mine));
    std::thread other([&] {
        // Null is also a valid slot value, so ERROR_SUCCESS is what tells an empty slot from a
        // failed read.
        EXPECT_EQ(TlsGetValue(slot), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        TlsSetValue(slot, &theirs);
        EXPECT_EQ(TlsGetValue(slot), &theirs);
    });
    other.join();
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_FALSE(TlsFree(slot));
    EXPECT_FALSE(TlsSetValue(slot, &mine));
    // Handed out again, the slot starts empty on every thread.
    const DWORD again = TlsAlloc();
    // The same index must come back, or the null check below would say nothing about the old value
    // being cleared.
    ASSERT_EQ(again, slot);
    EXPECT_EQ(TlsGetValue(again), nullptr);
    TlsFree(again);
}

TEST(ThreadTest, CriticalSectionIsReentrantAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSectionAndSpinCount(&section, 4000);
    long counter = 0;
    std::vector<std::thread> threads;
    // The counter is a plain long, so only the section protects it. The second increment follows
    // the inner leave and would race if that leave released the section early.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                EnterCriticalSection(&section);
                EnterCriticalSection(&section); // nested, as helpers called under the lock do
                ++counter;
                LeaveCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 4 * 5000 * 2);
    DeleteCriticalSection(&section);
}

TEST(ThreadTest, TryEnterFailsOnAnotherThreadWhileTheSectionIsHeld)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section)); // the owner may enter again
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
    LeaveCriticalSection(&section);
    // Two enters and one leave keep the section held. Each attempt runs on a fresh thread because
    // the owner itself would succeed.
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
    LeaveCriticalSection(&section);
    std::thread([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&section));
        LeaveCriticalSection(&section);
    }).join();
    DeleteCriticalSection(&section);
}

TEST(ThreadTest, LeaveByAThreadThatDoesNotOwnTheSectionLeavesItHeld)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // This leave comes from a thread that never entered. It must not lower the owner's count, so
    // the next attempt still fails.
    std::thread([&] { LeaveCriticalSection(&section); }).join();
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

TEST(ThreadTest, InterlockedOperationsReturnWhatWindowsReturns)
{
    LONG value = 5;
    // Increment and decrement return the new value, while the exchange forms return the old one:
    // 5, 6, 5, 9, then 12.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 99), 12); // no match: unchanged
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
    // 1 | 6 stores 7 and returns 1; then 7 & 3 stores 3 and returns 7.
    EXPECT_EQ(InterlockedOr(&value, 6), 1);
    EXPECT_EQ(InterlockedAnd(&value, 3), 7);
    EXPECT_EQ(value, 3);

    // Starts above 32 bits, so an operation that dropped the high half would show.
    LONGLONG big = 0x100000000LL;
    EXPECT_EQ(InterlockedIncrement64(&big), 0x100000001LL);
    EXPECT_EQ(InterlockedCompareExchange64(&big, 7, 0x100000001LL), 0x100000001LL);
    EXPECT_EQ(InterlockedExchangeAdd64(&big, 0x100000000LL), 7);
    EXPECT_EQ(big, 0x100000007LL);

    int a = 0;
    int b = 0;
    PVOID pointer = &a;
    // The comparand does not match, so the pointer keeps &a; the next call matches and stores &b.
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &b), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&pointer, nullptr), &b);
    EXPECT_EQ(pointer, nullptr);

    LONG shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&shared);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 40000);
}

TEST(ThreadTest, SleepAndTickCountFollowTheVirtualClock)
{
    win32::VirtualClock clock(5 * win32::kNanosecondsPerMillisecond);
    win32::ScopedClock use(clock);
    EXPECT_EQ(GetTickCount(), 5u);
    std::atomic<bool> woke { false };
    std::thread sleeper([&] {
        Sleep(3000);
        woke = true;
    });
    // The sleeper must register its deadline before time moves. If the clock advanced first, its
    // 3000 ms would count from the later time and the steps below would not wake it.
    clock.WaitForTimedWaiters(1);
    // From 5 ms this reaches 3004 ms, one short of the deadline at 3005 ms.
    clock.AdvanceBy(2999 * win32::kNanosecondsPerMillisecond);
    EXPECT_FALSE(woke.load());
    clock.AdvanceBy(win32::kNanosecondsPerMillisecond);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(GetTickCount64(), 3005u);
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Ten million ticks a second is 10000 per millisecond, so 3005 ms read as 30050000.
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_EQ(counter.QuadPart, 3005 * 10000);
}

TEST(ThreadTest, VirtualClockWaitersMayLeaveWhileAnAdvanceWakesThem)
{
    // Waiters whose condition comes true just as the clock passes their deadline: the
    // advancing thread must never touch a waiter's lock or condition after it left.
    win32::VirtualClock clock;
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> ready { false };
        std::thread waiter([&] {
            // The lock and condition live on the waiter's own stack and are gone soon after
            // WaitUntil returns. Repeating the round gives the two threads many chances to
            // overlap.
            std::mutex mutex;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lock(mutex);
            clock.WaitUntil(lock, cv, clock.Now() + 10, [&] { return ready.load(); });
        });
        clock.WaitForWaiters(1);
        ready = true;
        clock.AdvanceBy(10);
        waiter.join();
    }
    EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(ThreadTest, VirtualClockNeverRunsBackwardsAndPastDeadlinesDoNotBlock)
{
    win32::VirtualClock clock(1000);
    // Moving to an earlier time is ignored.
    clock.AdvanceTo(500);
    EXPECT_EQ(clock.Now(), 1000);
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    // A deadline equal to the current time counts as passed, so the call returns the condition's
    // value, false, without blocking. The next call returns at once because its condition already
    // holds.
    EXPECT_FALSE(clock.WaitUntil(lock, cv, 1000, [] { return false; }));
    EXPECT_TRUE(clock.WaitUntil(lock, cv, win32::kForever, [] { return true; }));
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(ThreadTest, ScopedClockPutsThePreviousClockBack)
{
    // Taken before any scope is installed, to compare with after both scopes have ended.
    win32::Clock* system = &win32::GetClock();
    win32::VirtualClock outer;
    {
        win32::ScopedClock useOuter(outer);
        win32::VirtualClock inner;
        {
            win32::ScopedClock useInner(inner);
            EXPECT_EQ(&win32::GetClock(), &inner);
        }
        EXPECT_EQ(&win32::GetClock(), &outer);
    }
    EXPECT_EQ(&win32::GetClock(), system);
}

TEST(ThreadTest, MessageBoxRecorderIsSafeFromManyThreads)
{
    // While the recorder is in place each box is answered with IDOK and counted: 4 threads times
    // 50 calls make 200.
    win32::ScopedMessageBoxRecorder recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i)
                EXPECT_EQ(MessageBoxA(nullptr, "busy", "Lumagrab Studio", MB_OK), IDOK);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(recorder.Count(), 200u);
}

} // namespace
