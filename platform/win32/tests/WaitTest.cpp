// Waits, events, mutexes and semaphores, with time-outs on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <win32/windows.h>

namespace {

// Checks how waits on events, mutexes and semaphores end, what they take from the objects and
// which errors they report. The fixture installs a virtual clock, so a blocked wait with a
// time-out expires only when the test advances time. Blocked threads are counted by that clock,
// and tests wait for the expected count before they signal or advance, which replaces sleeps and
// guesses about scheduling. Time-outs are passed in milliseconds but the clock runs in
// nanoseconds, hence this factor.
constexpr int64_t kMs = win32::kNanosecondsPerMillisecond;

// Owns the clock and the handles of one test. A test that creates other objects can add their
// handles to the list to have them closed at the end.
class WaitTest : public ::testing::Test {
protected:
    win32::VirtualClock clock;
    // Declared after the clock, so it is built after it and destroyed before it; the installed
    // clock never outlives its object.
    win32::ScopedClock useClock { clock };
    std::vector<HANDLE> handles;

    HANDLE Event(bool manual, bool initial = false)
    {
        HANDLE h = CreateEventA(nullptr, manual, initial, nullptr);
        EXPECT_NE(h, nullptr);
        handles.push_back(h);
        return h;
    }
    // Reads the state through the handle table instead of waiting, because a successful wait would
    // reset an auto-reset event. The handle must belong to an open event.
    bool IsSet(HANDLE event)
    {
        return win32::HandleTable::Instance().LookupAs<win32::EventObject>(event)->IsSet();
    }
    // Runs before the members are destroyed, so the virtual clock is still installed while the
    // handles close.
    void TearDown() override
    {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
};

TEST_F(WaitTest, TenSecondTimeOutEndsOnlyWhenTheClockReachesIt)
{
    HANDLE event = Event(true);
    // The starting value is not one the wait is expected to return, so finding it unchanged shows
    // that the waiter has not finished.
    std::atomic<DWORD> result { 0xDEAD };
    std::thread waiter([&] { result = WaitForSingleObject(event, 10000); });
    clock.WaitForTimedWaiters(1);
    clock.AdvanceBy(10000 * kMs - 1);
    // One nanosecond short: the waiter is still registered, nothing woke it for good.
    EXPECT_EQ(clock.TimedWaiters(), 1u);
    EXPECT_EQ(result.load(), 0xDEADu);
    clock.AdvanceBy(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    EXPECT_EQ(clock.TimedWaiters(), 0u);
}

TEST_F(WaitTest, ZeroTimeOutPollsWithoutBlocking)
{
    HANDLE unset = Event(true, false);
    HANDLE set = Event(true, true);
    EXPECT_EQ(WaitForSingleObject(unset, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
    EXPECT_EQ(clock.Waiters(), 0u);
}

TEST_F(WaitTest, AutoResetEventReleasesExactlyOneWaiterPerSet)
{
    HANDLE event = Event(false);
    std::atomic<int> released { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
            ++released;
        });
    // All three must be blocked before the first set, so that each round has a known number of
    // waiters left.
    clock.WaitForWaiters(3);
    for (int round = 1; round <= 3; ++round) {
        SetEvent(event);
        // Whoever took the event leaves; the others go back to sleep on it.
        while (released.load() < round)
            std::this_thread::yield();
        // Waits for the others to settle: 2 remain after the first round, 1 after the second, 0
        // after the third. Only then would an extra release show in the count.
        while (clock.Waiters() != static_cast<size_t>(3 - round))
            std::this_thread::yield();
        EXPECT_EQ(released.load(), round);
        EXPECT_FALSE(IsSet(event));
    }
    for (auto& t : waiters)
        t.join();
}

TEST_F(WaitTest, ManualResetEventReleasesAllWaitersAndStaysSet)
{
    HANDLE event = Event(true);
    std::vector<std::thread> waiters;
    std::atomic<int> released { 0 };
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
            ++released;
        });
    // The clock is never advanced in this test, so the 60-second limit cannot expire and only the
    // event can end these waits.
    clock.WaitForTimedWaiters(4);
    SetEvent(event);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_TRUE(IsSet(event));
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

// The indexes are set in the order listed, which lets a case show that the order of signalling
// does not matter.
struct WaitAnyCase {
    std::vector<int> signalled;
    DWORD expected;
};

TEST_F(WaitTest, WaitForAnyReturnsTheLowestSignalledIndexAndTakesOnlyIt)
{
    const WaitAnyCase cases[] = {
        { { 0 }, WAIT_OBJECT_0 },
        { { 3 }, WAIT_OBJECT_0 + 3 },
        { { 3, 1 }, WAIT_OBJECT_0 + 1 },
        { { 2, 3, 1 }, WAIT_OBJECT_0 + 1 },
        { {}, WAIT_TIMEOUT },
    };
    for (const auto& c : cases) {
        HANDLE events[4];
        // Each case gets fresh auto-reset events, so signals left over from an earlier case cannot
        // leak in.
        for (auto& e : events)
            e = Event(false);
        for (int i : c.signalled)
            SetEvent(events[i]);
        EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), c.expected);
        for (int i : c.signalled) {
            // For { 2, 3, 1 } the result is index 1: that event is reset, while 2 and 3 stay set.
            const bool taken = WAIT_OBJECT_0 + static_cast<DWORD>(i) == c.expected;
            EXPECT_EQ(IsSet(events[i]), !taken) << "event " << i;
        }
    }
}

TEST_F(WaitTest, WaitForAllTakesNothingUntilEveryObjectIsSignalled)
{
    HANDLE events[2] = { Event(false), Event(false) };
    std::atomic<DWORD> result { 0xDEAD };
    std::thread waiter([&] { result = WaitForMultipleObjects(2, events, TRUE, INFINITE); });
    clock.WaitForWaiters(1);
    SetEvent(events[0]);
    // The first event stays set while the second is missing: nothing is taken early.
    EXPECT_TRUE(IsSet(events[0]));
    // Polling the second event takes nothing, since it is unset, and the waiter stays blocked
    // until the set below completes the pair.
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);
    SetEvent(events[1]);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_FALSE(IsSet(events[0]));
    EXPECT_FALSE(IsSet(events[1]));
}

TEST_F(WaitTest, WaitForAllThatTimesOutLeavesTheSignalledObjectsAlone)
{
    // The first event is set from the start and the second never is, so the wait must expire at
    // 250 ms without having consumed the first.
    HANDLE events[2] = { Event(false, true), Event(false) };
    std::atomic<DWORD> result { 0 };
    std::thread waiter([&] { result = WaitForMultipleObjects(2, events, TRUE, 250); });
    clock.WaitForTimedWaiters(1);
    clock.AdvanceBy(250 * kMs);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    EXPECT_TRUE(IsSet(events[0]));
}

TEST_F(WaitTest, RefusedWaitsFailWithTheirReason)
{
    // The event is already set, so a wait that wrongly accepted its arguments would succeed at
    // once and not pass as a failure.
    HANDLE event = Event(true, true);
    HANDLE twice[2] = { event, event };
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event);
    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFFF0));
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* list;
        BOOL all;
        DWORD error;
    } cases[] = {
        { "no handles", 0, &event, FALSE, ERROR_INVALID_PARAMETER },
        { "more than the maximum", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, ERROR_INVALID_PARAMETER },
        { "one object twice in a wait for all", 2, twice, TRUE, ERROR_INVALID_PARAMETER },
        { "a handle that is not open", 1, &bogus, FALSE, ERROR_INVALID_HANDLE },
    };
    for (const auto& c : cases) {
        // Clears the last error so that a value left by the previous case cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.list, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The same object twice is fine when any one will do.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(WaitTest, PulseReleasesTheThreadsWaitingThenAndLeavesTheEventReset)
{
    HANDLE manual = Event(true);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0); });
    // A pulse is not remembered, so the threads must already be waiting; one that came later would
    // block for good.
    clock.WaitForWaiters(3);
    EXPECT_TRUE(PulseEvent(manual));
    for (auto& t : waiters)
        t.join();
    EXPECT_FALSE(IsSet(manual));
    // Nobody waiting: a pulse changes nothing.
    PulseEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    HANDLE automatic = Event(false);
    std::atomic<int> released { 0 };
    waiters.clear();
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            WaitForSingleObject(automatic, INFINITE);
            ++released;
        });
    clock.WaitForWaiters(2);
    // On an auto-reset event a pulse lets just one of the two waiters through.
    PulseEvent(automatic);
    while (released.load() < 1)
        std::this_thread::yield();
    while (clock.Waiters() != 1)
        std::this_thread::yield();
    EXPECT_EQ(released.load(), 1);
    EXPECT_FALSE(IsSet(automatic));
    // Frees the remaining waiter, without which the join below would never return.
    SetEvent(automatic);
    for (auto& t : waiters)
        t.join();
}

TEST_F(WaitTest, KernelReferenceSignalsTheObjectAUserThreadWaitsOn)
{
    HANDLE event = Event(false);
    auto kernelSide = win32::HandleTable::Instance().LookupAs<win32::EventObject>(event);
    // Checked before the thread starts: leaving the test with a joinable std::thread would end the
    // process.
    ASSERT_NE(kernelSide, nullptr);
    std::atomic<DWORD> result { 0 };
    std::thread waiter([&] { result = WaitForSingleObject(event, 5000); });
    clock.WaitForTimedWaiters(1);
    // Signals through the object itself and not through a handle call. Time stands still here, so
    // the 5000 ms cannot expire and only this can end the wait.
    kernelSide->Set();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(WaitTest, NamedObjectsShareOneNamespace)
{
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "Local\\win32-test-event");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The call still returns a usable handle when the name exists, so the last error is the only
    // sign that no new object was made. The Local prefix does not set the two names apart.
    HANDLE second = CreateEventA(nullptr, FALSE, TRUE, "win32-test-event");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    handles.insert(handles.end(), { first, second });
    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0); // one object, manual reset as first made

    // Events and mutexes share the names, so a name held by an event cannot be given to a mutex.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "win32-test-event"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\win32-test-event");
    ASSERT_NE(opened, nullptr);
    handles.push_back(opened);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "win32-no-such-event"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(WaitTest, NameIsFreedWithItsLastHandle)
{
    HANDLE first = CreateEventA(nullptr, TRUE, TRUE, "win32-test-transient");
    CloseHandle(first);
    // Created unset, whereas the first was set. The time-out below therefore proves that this is a
    // new object and not the old one.
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "win32-test-transient");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    CloseHandle(again);
}

TEST_F(WaitTest, MutexIsRecursiveForItsOwnerAndRefusesOthers)
{
    // Created already owned by this thread, with a count of 1.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    handles.push_back(mutex);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // owner again: count 2
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    });
    other.join();
    // Two releases match the two acquisitions; the third fails because the thread no longer owns
    // the mutex.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    std::thread taker([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(mutex));
    });
    taker.join();
}

TEST_F(WaitTest, MutexOfAThreadThatEndedIsAbandoned)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    handles.push_back(mutex);
    // This thread ends while it still owns the mutex.
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
    owner.join();
    // An abandoned result still grants ownership, which is why the release that follows succeeds.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
    // The next owner gets it plainly.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(WaitTest, SemaphoreCountsAndRefusesToPassItsMaximum)
{
    // An initial count of 3 above a maximum of 2 is refused.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    handles.push_back(semaphore);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    // The count is already 2, so one more would pass the maximum. The refused call leaves it at 2:
    // the next two waits succeed and the third times out.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, WaitForAllOverAMutexAndASemaphoreTakesBoth)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    handles.insert(handles.end(), { mutex, semaphore });
    HANDLE both[2] = { mutex, semaphore };
    std::atomic<DWORD> result { 0xDEAD };
    std::thread waiter([&] {
        result = WaitForMultipleObjects(2, both, TRUE, 1000);
        // Only the owning thread can release a mutex, so the waiter has to do it here before it
        // ends.
        if (result == WAIT_OBJECT_0)
            ReleaseMutex(mutex);
    });
    clock.WaitForTimedWaiters(1);
    // The mutex was free all along; the missing semaphore count is what held the wait back. The
    // final poll shows that the wait used up this count.
    ReleaseSemaphore(semaphore, 1, nullptr);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

} // namespace
