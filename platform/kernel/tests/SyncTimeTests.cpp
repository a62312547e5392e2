// Dispatcher objects, DPCs, timers and time on the virtual clock, used as a driver
// uses them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <win32/Clock.h>

namespace kernel::test {
namespace {

// Runs waits, timers, DPCs, system threads and work items against a virtual clock that a
// ScopedClock installs, so simulated seconds pass without real sleeping. The fixture supplies one
// clock per test, while the script runners build their own so that a repeated run starts afresh.
// Threads and queued work get their turn when the test pumps, advances the clock or blocks in a
// wait. That is why the scripts append to plain vectors without locks and compare the exact order
// of the entries. Contexts live on the creator's stack, so the creator must join its threads
// before returning.
class SyncTime : public ::testing::Test {
protected:
    // Declared before the scope object that refers to it, so it is destroyed after that object.
    win32::VirtualClock clock;
    win32::ScopedClock scoped { clock };
};

// A negative due time means relative, in units of 100 ns. One millisecond is 10000 units, so
// Relative(100) is -1000000.
LARGE_INTEGER Relative(int64_t milliseconds)
{
    LARGE_INTEGER t;
    t.QuadPart = -milliseconds * 10000;
    return t;
}

TEST_F(SyncTime, TenSecondTimeoutPassesOnTheVirtualClockInNoRealTime)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = Relative(10000);
    auto realStart = std::chrono::steady_clock::now();
    int64_t start = clock.Now();
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    // The clock counts nanoseconds, so ten seconds is ten thousand million.
    EXPECT_EQ(clock.Now() - start, 10'000'000'000);
    // The limit is generous for a slow machine yet below the ten seconds a real sleep would need.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
    // A timeout of zero polls: the call returns at once, whatever the state of the object.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST_F(SyncTime, EventsReleaseAsTheirTypeSays)
{
    KEVENT notification;
    KEVENT synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // The return value is the state before the call, so zero means the event was not yet set.
    EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&synchronization, IO_NO_INCREMENT, FALSE), 0);
    // A notification event stays set through both waits, whereas the first wait on the
    // synchronization event consumes its signal and the second times out.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&notification), 1);
    EXPECT_EQ(KeResetEvent(&notification), 1);
    EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST_F(SyncTime, MutexIsRecursiveAndReleasedOnlyByItsOwner)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The owner may take the mutex again without blocking, but then owes one release for each
    // wait.
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 0); // still held once
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    FaultRecorder recorder;
    // Nobody owns the mutex any more, so this extra release is recorded as misuse and leaves the
    // state at 1 instead of raising it.
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(recorder.Count(rule::kMutexMisuse), 1u);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST_F(SyncTime, SemaphoreKeepsItsLimit)
{
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 0, 2);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
    FaultRecorder recorder;
    // Adding one to a count of two would pass the limit of two. The call is recorded as a fault,
    // returns the old count and changes nothing, so exactly two waits succeed below.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 2);
    EXPECT_EQ(recorder.Count(rule::kSemaphoreLimit), 1u);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

// Passed to the DPC as its context, so it must outlive every timer that can still queue that DPC.
struct TimerLog {
    std::vector<int64_t> fired; // clock ms at each DPC
    win32::Clock* clock;
};

VOID RecordFiring(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* log = static_cast<TimerLog*>(context);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    log->fired.push_back(log->clock->Now() / 1'000'000);
}

TEST_F(SyncTime, RelativeAbsoluteAndPeriodicTimersFireOnTime)
{
    TimerLog log { {}, &clock };
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordFiring, &log);
    KTIMER periodic;
    KeInitializeTimerEx(&periodic, NotificationTimer);
    // False because the timer was not already queued.
    EXPECT_FALSE(KeSetTimerEx(&periodic, Relative(100), 250, &dpc));
    AdvanceBy(1'000'000'000);
    // The first firing comes at 100 ms and then one every 250 ms; the fifth would be at 1100 ms,
    // beyond the one second advanced.
    EXPECT_EQ(log.fired, (std::vector<int64_t> { 100, 350, 600, 850 }));
    // A periodic timer stays queued after each firing, so the cancel finds it. Without the cancel,
    // the next second would add firings at 1100, 1350, 1600 and 1850 ms.
    EXPECT_TRUE(KeCancelTimer(&periodic));
    AdvanceBy(1'000'000'000);
    EXPECT_EQ(log.fired.size(), 4u);

    log.fired.clear();
    KTIMER oneShot;
    KeInitializeTimer(&oneShot);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER absolute;
    // A positive due time is absolute system time in 100 ns units, so 30 ms adds 300000.
    absolute.QuadPart = now.QuadPart + 30 * 10000; // 30 ms from now, as system time
    KeSetTimer(&oneShot, absolute, &dpc);
    EXPECT_FALSE(KeReadStateTimer(&oneShot));
    // Stops one millisecond short, then takes the last step, so firing too early and too late
    // would both show.
    AdvanceBy(29'000'000);
    EXPECT_TRUE(log.fired.empty());
    AdvanceBy(1'000'000);
    EXPECT_EQ(log.fired.size(), 1u);
    EXPECT_TRUE(KeReadStateTimer(&oneShot));
    // An expired one-shot timer is no longer queued, so there is nothing to cancel, although it
    // stays signaled.
    EXPECT_FALSE(KeCancelTimer(&oneShot));
}

TEST_F(SyncTime, TimeSourcesFollowTheClock)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER before = KeQueryPerformanceCounter(&frequency);
    // Ten million ticks a second makes one tick 100 ns, the same unit as system time.
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    LARGE_INTEGER systemBefore;
    KeQuerySystemTime(&systemBefore);
    // The stall is given in microseconds: 1500 of them move the clock by 15000 ticks.
    KeStallExecutionProcessor(1500);
    LARGE_INTEGER after = KeQueryPerformanceCounter(nullptr);
    EXPECT_EQ(after.QuadPart - before.QuadPart, 15000);
    LARGE_INTEGER interval = Relative(20);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    LARGE_INTEGER systemAfter;
    KeQuerySystemTime(&systemAfter);
    // The stall's 15000 units plus 20 ms of delay at 10000 units each.
    EXPECT_EQ(systemAfter.QuadPart - systemBefore.QuadPart, 15000 + 200000);
}

// Records the argument given at queueing, which shows which of several insert calls took effect.
VOID CountDpc(PKDPC, PVOID context, PVOID argument, PVOID)
{
    static_cast<std::vector<intptr_t>*>(context)->push_back(reinterpret_cast<intptr_t>(argument));
}

TEST_F(SyncTime, DpcsQueueOnceRunInOrderAndCanBeRemoved)
{
    std::vector<intptr_t> ran;
    KDPC first;
    KDPC second;
    KeInitializeDpc(&first, CountDpc, &ran);
    KeInitializeDpc(&second, CountDpc, &ran);
    EXPECT_TRUE(KeInsertQueueDpc(&first, reinterpret_cast<PVOID>(1), nullptr));
    // The refused insert must not replace the argument of the pending one: the log ends with 1,
    // not 9.
    EXPECT_FALSE(KeInsertQueueDpc(&first, reinterpret_cast<PVOID>(9), nullptr)); // already queued
    EXPECT_TRUE(KeInsertQueueDpc(&second, reinterpret_cast<PVOID>(2), nullptr));
    // Removal works only while the DPC is still queued, so the second attempt returns false and
    // argument 2 never reaches the log.
    EXPECT_TRUE(KeRemoveQueueDpc(&second));
    EXPECT_FALSE(KeRemoveQueueDpc(&second));
    KeFlushQueuedDpcs();
    EXPECT_EQ(ran, std::vector<intptr_t> { 1 });
}

// Shared between the creator and the thread; the creator sets the event and joins the thread
// before this goes out of scope.
struct ThreadScript {
    KEVENT go;
    std::vector<std::string>* log;
};

VOID ScriptThread(PVOID context)
{
    auto* script = static_cast<ThreadScript*>(context);
    script->log->push_back("thread waits");
    KeWaitForSingleObject(&script->go, Executive, KernelMode, FALSE, nullptr);
    script->log->push_back("thread wakes");
    LARGE_INTEGER interval = Relative(5000);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    script->log->push_back("thread ends");
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Gives a thread running behind the test's back every chance to show itself.
void LetOthersRun()
{
    // Only yields the host thread and does not pump, so a system thread that logged something here
    // would be running out of turn.
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
}

// Returns the merged log of creator and thread. Each entry marks a point between two blocking
// calls, so the order of the entries is the order of the scheduler's turns.
std::vector<std::string> RunScript()
{
    win32::VirtualClock clock;
    win32::ScopedClock scoped(clock);
    std::vector<std::string> log;
    ThreadScript script { {}, &log };
    KeInitializeEvent(&script.go, SynchronizationEvent, FALSE);
    HANDLE handle;
    EXPECT_EQ(
        PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, ScriptThread, &script), STATUS_SUCCESS);
    LetOthersRun();
    log.push_back("creator runs");
    PVOID thread;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &thread, nullptr),
        STATUS_SUCCESS);
    // The object reference taken above keeps the thread object valid for the later wait, so the
    // handle can be closed already.
    ZwClose(handle);
    // Lets the thread start, log its first line and block on the event.
    Pump();
    // Setting the event readies the thread; it runs at the next pump, not now.
    KeSetEvent(&script.go, IO_NO_INCREMENT, FALSE);
    LetOthersRun();
    log.push_back("creator has set the event");
    // The thread wakes and enters its five-second delay. Pumping does not move the clock, which is
    // why the next entry reads 0.
    Pump();
    log.push_back("creator pumps at " + std::to_string(clock.Now() / 1'000'000));
    // Waiting for the thread moves the clock to its delay's end.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    log.push_back("creator joins at " + std::to_string(clock.Now() / 1'000'000));
    ObDereferenceObject(thread);
    return log;
}

TEST(KernelScheduler, SystemThreadRunsOnlyWhenPumpedAndTheScriptRunsTheSameWayEveryTime)
{
    std::vector<std::string> expected { "creator runs", "thread waits", "creator has set the event",
        "thread wakes", "creator pumps at 0", "thread ends", "creator joins at 5000" };
    EXPECT_EQ(RunScript(), expected);
    // The second run must match the first, which would fail if state from one run influenced the
    // next.
    EXPECT_EQ(RunScript(), expected);
}

// Threads of one script: each waits for the start, then logs and sleeps in turn.
struct Crowd {
    KEVENT start;
    std::vector<std::string> log;
    int rounds = 3;
};

struct Member {
    Crowd* crowd;
    const char* name;
};

void LogRounds(Member* member)
{
    for (int i = 0; i < member->crowd->rounds; ++i) {
        member->crowd->log.push_back(std::string(member->name) + " " + std::to_string(i));
        // Everyone sleeps for the same 1 ms, so all wake at a shared deadline and only the
        // scheduler's fixed order decides who logs first.
        LARGE_INTEGER interval = Relative(1);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

VOID CrowdThread(PVOID context)
{
    auto* member = static_cast<Member*>(context);
    KeWaitForSingleObject(&member->crowd->start, Executive, KernelMode, FALSE, nullptr);
    LogRounds(member);
}

VOID CrowdWorkItem(PVOID context)
{
    auto* member = static_cast<Member*>(context);
    member->crowd->log.push_back(std::string(member->name) + " starts them");
    KeSetEvent(&member->crowd->start, IO_NO_INCREMENT, FALSE);
    // The threads just woken wait for their turn: this one goes on alone until it waits.
    LetOthersRun();
    LogRounds(member);
}

// Turns the handle into an object reference before closing it, waits on the object and then drops
// the reference. The wait can move the virtual clock if the thread is sleeping.
void JoinAndClose(HANDLE handle)
{
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &thread, nullptr),
        STATUS_SUCCESS);
    ZwClose(handle);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
}

// Two system threads woken by one notification event, set by the test or by a work item.
std::vector<std::string> RunCrowd(bool fromWorkItem)
{
    win32::VirtualClock clock;
    win32::ScopedClock scoped(clock);
    Crowd crowd;
    KeInitializeEvent(&crowd.start, NotificationEvent, FALSE);
    Member first { &crowd, "first" };
    Member second { &crowd, "second" };
    Member item { &crowd, "item" };
    HANDLE handles[2];
    EXPECT_EQ(
        PsCreateSystemThread(&handles[0], 0, nullptr, nullptr, nullptr, CrowdThread, &first), STATUS_SUCCESS);
    EXPECT_EQ(PsCreateSystemThread(&handles[1], 0, nullptr, nullptr, nullptr, CrowdThread, &second),
        STATUS_SUCCESS);
    // Brings both threads to their wait on the start event, so that a single set wakes them
    // together.
    Pump();
    WORK_QUEUE_ITEM work;
    if (fromWorkItem) {
        ExInitializeWorkItem(&work, CrowdWorkItem, &item);
        ExQueueWorkItem(&work, DelayedWorkQueue);
    } else {
        KeSetEvent(&crowd.start, IO_NO_INCREMENT, FALSE);
        LetOthersRun();
        crowd.log.push_back("test has set the event");
    }
    // Ten milliseconds is more than the three 1 ms sleeps of each member, so the work item has
    // also finished with the locals it points to.
    AdvanceBy(10'000'000);
    for (HANDLE handle : handles)
        JoinAndClose(handle);
    return crowd.log;
}

TEST(KernelScheduler, ThreadsWokenTogetherTakeTurnsInTheirFixedOrder)
{
    // The test's own entry comes first because setting the event only readies the threads; after
    // that, each millisecond yields one round in creation order.
    const std::vector<std::string> expected { "test has set the event", "first 0", "second 0", "first 1",
        "second 1", "first 2", "second 2" };
    EXPECT_EQ(RunCrowd(false), expected);
    EXPECT_EQ(RunCrowd(false), expected);
}

TEST(KernelScheduler, WorkItemAndSystemThreadsInterleaveTheSameWayEveryTime)
{
    // The work-item worker's turns come before the system threads' at a shared deadline.
    const std::vector<std::string> expected { "item starts them", "item 0", "first 0", "second 0", "item 1",
        "first 1", "second 1", "item 2", "first 2", "second 2" };
    EXPECT_EQ(RunCrowd(true), expected);
    EXPECT_EQ(RunCrowd(true), expected);
}

// Thread ids go up in steps of four, so dividing gives the running number that deadlock reports
// print as well.
ULONG_PTR ThreadNumberNow()
{
    return reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId()) / 4;
}

VOID NoteNumber(PVOID context)
{
    *static_cast<ULONG_PTR*>(context) = ThreadNumberNow();
}

TEST(KernelScheduler, ThreadNumbersComeFromOneSequenceWhateverTheKind)
{
    win32::VirtualClock clock;
    win32::ScopedClock scoped(clock);
    ULONG_PTR before = 0;
    ULONG_PTR system = 0;
    ULONG_PTR after = 0;
    ULONG_PTR worker = 0;
    // Joined at once, so this host thread has its number before the system thread is created.
    std::thread([&] { before = ThreadNumberNow(); }).join();
    HANDLE handle;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, NoteNumber, &system), STATUS_SUCCESS);
    // Runs before the system thread has had a turn, yet must get the higher number: a system
    // thread is numbered at creation, not at its first run.
    std::thread([&] { after = ThreadNumberNow(); }).join();
    WORK_QUEUE_ITEM work;
    ExInitializeWorkItem(&work, NoteNumber, &worker);
    ExQueueWorkItem(&work, DelayedWorkQueue);
    JoinAndClose(handle);
    // Gives the queued work item its turn, so that the worker's number is filled in before the
    // comparison.
    Pump();
    EXPECT_LT(before, system);
    EXPECT_LT(system, after);
    // Only distinctness is checked for the worker and the test thread, since their place in the
    // sequence is not fixed here.
    const std::vector<ULONG_PTR> numbers { ThreadNumberNow(), before, system, after, worker };
    for (size_t i = 0; i < numbers.size(); ++i)
        for (size_t j = i + 1; j < numbers.size(); ++j)
            EXPECT_NE(numbers[i], numbers[j]) << i << " and " << j;
}

TEST(KernelScheduler, WaitingForeverWithNothingDueIsADeadlock)
{
    win32::VirtualClock clock;
    win32::ScopedClock scoped(clock);
    FaultRecorder recorder;
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    // With no timer, thread or work item that could set the event, the endless wait is recorded as
    // a fault and comes back as a timeout instead of hanging.
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
    EXPECT_EQ(recorder.Count(rule::kDeadlock), 1u);
}

// Sets up a cycle: the creator owns the mutex and waits for the thread, while the thread needs
// both the mutex and an event nobody has set.
struct Crossed {
    KMUTEX held; // the creator holds it
    KEVENT never;
    HANDLE id = nullptr;
};

VOID CrossedThread(PVOID context)
{
    auto* crossed = static_cast<Crossed*>(context);
    // Stored before blocking, so the creator can look for this thread's number in the report.
    crossed->id = PsGetCurrentThreadId();
    PVOID objects[] = { &crossed->held, &crossed->never };
    // A successful wait for all objects also acquires the mutex, so it must be released here;
    // after any other result this thread does not own it.
    if (KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr)
        == STATUS_WAIT_0)
        KeReleaseMutex(&crossed->held, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

std::string ThreadNumber(HANDLE id)
{
    return std::to_string(reinterpret_cast<ULONG_PTR>(id) / 4);
}

TEST_F(SyncTime, DeadlockReportNamesEveryWaiterWithWhatItWaitsFor)
{
    Crossed crossed;
    KeInitializeMutex(&crossed.held, 0);
    KeInitializeEvent(&crossed.never, NotificationEvent, FALSE);
    // Taken before the thread exists, so the thread cannot get the mutex first.
    ASSERT_EQ(KeWaitForSingleObject(&crossed.held, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    HANDLE handle;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, CrossedThread, &crossed), STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &thread, nullptr),
        STATUS_SUCCESS);
    ZwClose(handle);
    {
        FaultRecorder recorder;
        EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
        ASSERT_EQ(recorder.Count(rule::kDeadlock), 1u);
        const std::string report = recorder.Faults()[0].detail;
        const std::string me = ThreadNumber(PsGetCurrentThreadId());
        const std::string other = ThreadNumber(crossed.id);
        // Fragments are matched instead of the whole report, which leaves the text that identifies
        // the mutex and the event open.
        for (const std::string& line :
            { std::string("KeWaitForSingleObject waits forever: every thread waits and nothing is due"),
                "\n  thread " + me + " (this one) in KeWaitForSingleObject for the end of thread " + other,
                "\n  kernel thread " + other + " in KeWaitForMultipleObjects for all of: mutex ",
                " (held by thread " + me + "), notification event " })
            EXPECT_NE(report.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << report;
    }
    // Breaks the cycle by hand. This thread must do the release because it owns the mutex, and the
    // other thread needs both objects before it can end.
    KeReleaseMutex(&crossed.held, FALSE);
    KeSetEvent(&crossed.never, IO_NO_INCREMENT, FALSE);
    // The wait reported above did not end the thread; it has to finish now, before the objects on
    // this stack go away.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
}

} // namespace
} // namespace kernel::test
