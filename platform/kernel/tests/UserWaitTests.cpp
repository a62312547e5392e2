// A user-mode wait in the deterministic mode moves the virtual clock to what will end
// it, and a wait nothing can end is reported instead of hanging.
#include <gtest/gtest.h>

#include <chrono>

#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <win32/Sync.h>

#include "FidelityFixture.h"

namespace kernel::test {
namespace {

using UserWait = FidelityTest;

// Asks the driver to set a user event from a timer after a delay in milliseconds, then checks how
// far the user's own wait moved the virtual clock. The wait jumps to the earliest thing that can
// end it, be it the timer or its own timeout, and fails when there is neither.
TEST_F(UserWait, TimerDpcSetsTheEventTheUserWaitsOnWithNoRealSleep)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    KFidTimerEvent request { event, 5000 };
    ASSERT_EQ(Request(IOCTL_KFID_TIMER_EVENT, &request, sizeof request), static_cast<DWORD>(ERROR_SUCCESS));
    auto realStart = std::chrono::steady_clock::now();
    int64_t start = clock.Now();
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock.Now() - start, 5'000'000'000);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
    CloseHandle(event);
}

TEST_F(UserWait, TimeOutBeforeTheTimerEndsTheWaitAtItsOwnDeadline)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    KFidTimerEvent request { event, 5000 };
    ASSERT_EQ(Request(IOCTL_KFID_TIMER_EVENT, &request, sizeof request), static_cast<DWORD>(ERROR_SUCCESS));
    int64_t start = clock.Now();
    // The wait's own limit of one second comes before the timer's five, so the clock stops there
    // and the timer stays pending.
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
    EXPECT_EQ(clock.Now() - start, 1'000'000'000);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // Measured from the same start: the second wait adds only the remaining four seconds.
    EXPECT_EQ(clock.Now() - start, 5'000'000'000);
    CloseHandle(event);
}

TEST_F(UserWait, WaitWithNoDeadlineAnywhereIsReportedAsADeadlock)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    FaultRecorder recorder;
    // No timer request was sent, so nothing can ever set this event.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
    EXPECT_EQ(recorder.Count(rule::kDeadlock), 1u);
    CloseHandle(event);
}

} // namespace
} // namespace kernel::test
