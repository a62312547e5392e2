// The virtual clock's auto-advance mode: which waiter times out on which deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <testsupport/ScopedHandle.h>
#include <win32/Clock.h>
#include <win32/HandleTable.h>
#include <win32/Sync.h>

namespace {

// Runs real threads that wait with timeouts against a virtual clock, and checks when each wakes
// and why. The fixture installs the clock, starts the waiters and joins them; each waiter writes
// its result into its own record. A test first waits until its waiters are registered with the
// clock, then moves time or sets the event. The records may be read only after the thread has been
// joined.
constexpr int64_t kMs = win32::kNanosecondsPerMillisecond;

// A thread waiting on a never-set event for `timeout`, recording the clock when it woke.
struct Waiter {
    DWORD timeout;
    DWORD result = 0;
    // Clock time in nanoseconds; -1 means the waiter has not woken yet.
    int64_t wokeAt = -1;
    int order = -1;
};

class AutoAdvance : public ::testing::Test {
protected:
    // The threads write through references into the vector, so it must not be resized and must
    // outlive the join.
    void StartWaiters(std::vector<Waiter>& waiters, HANDLE event)
    {
        for (Waiter& waiter : waiters) {
            threads_.emplace_back([&, event] {
                waiter.result = WaitForSingleObject(event, waiter.timeout);
                // One lock covers the clock reading and the order number, so two waiters cannot
                // take the same place.
                std::lock_guard<std::mutex> guard(mutex_);
                waiter.wokeAt = clock_.Now();
                waiter.order = woken_++;
            });
        }
    }
    void Join()
    {
        for (auto& thread : threads_)
            thread.join();
        // Cleared so that the Join in TearDown finds nothing left to join.
        threads_.clear();
    }
    void TearDown() override { Join(); }

    // Starts at 1000 ms, so a 50 ms timeout falls due at 1050 ms. Declared before scoped_, which
    // is built on it.
    win32::VirtualClock clock_ { 1000 * kMs };
    win32::ScopedClock scoped_ { clock_ };
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    int woken_ = 0;
};

TEST_F(AutoAdvance, IsOffByDefault)
{
    EXPECT_FALSE(clock_.AutoAdvance());
    testsupport::UserHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<Waiter> waiters { { 50 } };
    StartWaiters(waiters, event.Get());
    // Without this the checks below could pass merely because the thread had not started waiting.
    clock_.WaitForTimedWaiters(1);
    // Real time passes; virtual time does not, and nobody times out.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1000 * kMs, clock_.Now());
    EXPECT_EQ(1u, clock_.TimedWaiters());
    clock_.AdvanceBy(50 * kMs);
    Join();
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), waiters[0].result);
}

TEST_F(AutoAdvance, QuietClockJumpsToTheEarliestDeadlineFirst)
{
    testsupport::UserHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Listed out of order, so the wake order cannot simply follow the start order.
    std::vector<Waiter> waiters { { 3000 }, { 1000 }, { 2000 } };
    StartWaiters(waiters, event.Get());
    // All three must be waiting before the jumps begin; a late starter would count its timeout
    // from a clock already moved.
    clock_.WaitForTimedWaiters(waiters.size());
    clock_.SetAutoAdvance(true);
    Join();
    for (const Waiter& waiter : waiters) {
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), waiter.result);
        // The clock stops at each deadline in turn, so each waiter wakes exactly at its own.
        EXPECT_EQ((1000 + waiter.timeout) * kMs, waiter.wokeAt) << waiter.timeout;
    }
    EXPECT_EQ(0, waiters[1].order);
    EXPECT_EQ(1, waiters[2].order);
    EXPECT_EQ(2, waiters[0].order);
}

TEST_F(AutoAdvance, SleepMovesTheClockAtOnceWakingOnlyWhatItPasses)
{
    // A quiet period far longer than the test, so only the sleeps move the clock.
    clock_.SetAutoAdvance(true, std::chrono::hours(1));
    testsupport::UserHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<Waiter> waiters { { 50 }, { 1000 } };
    StartWaiters(waiters, event.Get());
    clock_.WaitForTimedWaiters(2);

    // Moves the clock from 1000 to 1100 ms, past the deadline at 1050 but short of the one at
    // 2000.
    Sleep(100);
    EXPECT_EQ(1100 * kMs, clock_.Now());
    threads_[0].join();
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), waiters[0].result);
    // The sleep moves time in one step, so the waiter sees 1100 ms and not its own 1050.
    EXPECT_EQ(1100 * kMs, waiters[0].wokeAt);

    // The second waiter's deadline is 900 ms away: setting its event first wins.
    EXPECT_EQ(1u, clock_.TimedWaiters());
    SetEvent(event.Get());
    threads_[1].join();
    // Both threads were joined by hand, and joining them again in TearDown would throw.
    threads_.clear();
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waiters[1].result);
    EXPECT_EQ(1100 * kMs, clock_.Now());
}

TEST_F(AutoAdvance, WaitsWithoutDeadlineNeverMoveTheClock)
{
    clock_.SetAutoAdvance(true);
    testsupport::UserHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<Waiter> waiters { { INFINITE } };
    StartWaiters(waiters, event.Get());
    // An INFINITE wait has no deadline, so it is counted among all waiters and not the timed ones.
    clock_.WaitForWaiters(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1000 * kMs, clock_.Now());
    SetEvent(event.Get());
    Join();
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waiters[0].result);
}

TEST_F(AutoAdvance, TurningItOffStopsTheJumps)
{
    clock_.SetAutoAdvance(true);
    clock_.SetAutoAdvance(false);
    EXPECT_FALSE(clock_.AutoAdvance());
    Sleep(0);
    testsupport::UserHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<Waiter> waiters { { 10 } };
    StartWaiters(waiters, event.Get());
    clock_.WaitForTimedWaiters(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1000 * kMs, clock_.Now());
    // Reaches the deadline at 1010 ms by hand; otherwise Join would wait forever.
    clock_.AdvanceBy(10 * kMs);
    Join();
}

} // namespace
