// __try/__except/__finally and ExRaiseStatus as drivers write them.
#include <gtest/gtest.h>

#include <vector>

#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

namespace kernel::test {
namespace {

// Raises one status under a filter that answers with the given decision. STATUS_SUCCESS raises
// nothing and comes back unchanged. With EXCEPTION_EXECUTE_HANDLER the raised status is returned;
// with another decision the exception leaves this function, so the caller needs a __try of its
// own. The filter's comma expression first stores the code for the caller, then yields the
// decision.
NTSTATUS Guarded(NTSTATUS raise, LONG decision, NTSTATUS* seenByFilter = nullptr)
{
    NTSTATUS handled = STATUS_SUCCESS;
    __try {
        if (raise != STATUS_SUCCESS)
            ExRaiseStatus(raise);
    } __except (seenByFilter != nullptr ? (*seenByFilter = GetExceptionCode(), decision) : decision) {
        handled = GetExceptionCode();
    }
    return handled;
}

TEST(RaisedExceptions, HandlerTakesTheRaisedStatusAndTheFilterSeesIt)
{
    NTSTATUS seen = STATUS_SUCCESS;
    EXPECT_EQ(Guarded(STATUS_INSUFFICIENT_RESOURCES, EXCEPTION_EXECUTE_HANDLER, &seen),
        STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(seen, STATUS_INSUFFICIENT_RESOURCES);
    // Nothing raised: neither the filter nor the handler runs.
    seen = STATUS_SUCCESS;
    EXPECT_EQ(Guarded(STATUS_SUCCESS, EXCEPTION_EXECUTE_HANDLER, &seen), STATUS_SUCCESS);
    EXPECT_EQ(seen, STATUS_SUCCESS);
}

TEST(RaisedExceptions, ContinueSearchGoesToTheNextFrameOut)
{
    NTSTATUS outer = STATUS_SUCCESS;
    __try {
        Guarded(STATUS_ACCESS_VIOLATION, EXCEPTION_CONTINUE_SEARCH);
        ADD_FAILURE() << "the inner frame declined the status";
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        outer = GetExceptionCode();
    }
    EXPECT_EQ(outer, STATUS_ACCESS_VIOLATION);
}

TEST(RaisedExceptions, ContinueExecutionIsRefusedAndTheSearchGoesOn)
{
    // Counts the rule violations reported while it is in place. The filter's wish to resume after
    // ExRaiseStatus is recorded as one bad argument, and the outer frame still receives the
    // original status.
    FaultRecorder recorder;
    NTSTATUS outer = STATUS_SUCCESS;
    __try {
        Guarded(STATUS_DATATYPE_MISALIGNMENT, EXCEPTION_CONTINUE_EXECUTION);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        outer = GetExceptionCode();
    }
    EXPECT_EQ(outer, STATUS_DATATYPE_MISALIGNMENT);
    EXPECT_EQ(recorder.Count(rule::kBadArgument), 1u);
}

TEST(RaisedExceptions, FinallyRunsOnEveryExitAndARaiseGoesOnAfterIt)
{
    // Positive numbers mark the expected path and negative ones a wrong turn. The raise gives 1,
    // 2, 3 and the __leave gives 4, 5.
    std::vector<int> steps;
    NTSTATUS outer = STATUS_SUCCESS;
    __try {
        __try {
            steps.push_back(1);
            ExRaiseStatus(STATUS_INVALID_USER_BUFFER);
        } __finally {
            // The raise is an abnormal exit, so 2 is pushed. This block runs before the outer
            // handler's body pushes 3.
            steps.push_back(AbnormalTermination() ? 2 : -2);
        }
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        outer = GetExceptionCode();
        steps.push_back(3);
    }
    __try {
        steps.push_back(4);
        // Leaving this way counts as a normal end of the block, so the __finally below pushes 5.
        __leave;
        steps.push_back(-4);
    } __finally {
        steps.push_back(AbnormalTermination() ? -5 : 5);
    }
    EXPECT_EQ(outer, STATUS_INVALID_USER_BUFFER);
    EXPECT_EQ(steps, (std::vector<int> { 1, 2, 3, 4, 5 }));
}

TEST(RaisedExceptions, InnermostHandlerWinsAndTheOuterSeesNothing)
{
    NTSTATUS inner = STATUS_SUCCESS;
    bool outerRan = false;
    __try {
        __try {
            // The inner filter accepts only this code. Any other would pass on to the outer
            // handler.
            ExRaiseStatus(STATUS_NO_MEMORY);
        } __except (
            GetExceptionCode() == STATUS_NO_MEMORY ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH) {
            inner = GetExceptionCode();
        }
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        outerRan = true;
    }
    EXPECT_EQ(inner, STATUS_NO_MEMORY);
    EXPECT_FALSE(outerRan);
}

} // namespace
} // namespace kernel::test
