// Each fault the layer refuses, committed by the test driver with a recorder
// installed: the fault is recorded under its rule and the caller carries on.
#include <kernel/Verifier.h>
#include <testsupport/ScopedHandle.h>

#include "KernelTestFixture.h"
#include "drivers/TestDriverProtocol.h"

namespace kernel::test {
namespace {

// Opens the test device, sends one control code that makes the driver commit a fault, then reads
// from the recorder which rule was reported and with what detail. The table of cases at the end of
// the suite feeds a single parameterised body, which checks before and after the driver unloads.
// The other driver tests look closer at the wording and number of reports for information lengths
// and lookaside lists. The last two tests need no driver: they abort on purpose, so they run as
// death tests.
struct FaultCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold
    // letters, digits or underscores, as googletest requires.
    const char* name;
    DWORD code;
    std::string_view rule;
    bool atUnload; // reported when the driver unloads
};

class Refusals : public DriverTest, public ::testing::WithParamInterface<FaultCase> { };

// A fault of the request itself must be counted exactly once before the unload; one marked
// atUnload is looked for after it. In both cases no other rule may appear, so a fault that sets
// off a second, different report fails the test.
TEST_P(Refusals, FaultIsRecordedUnderItsRuleAndTheCallerCarriesOn)
{
    const FaultCase& c = GetParam();
    // Must be in place before the request is sent: with no recorder a fault aborts the process, as
    // the KernelFault test below shows.
    FaultRecorder recorder;
    testsupport::UserHandle device(
        CreateFileA("\\\\.\\KTest0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(device.Valid());
    unsigned char output[8];
    DWORD returned = 0;
    // The result is left unchecked because the cases share this call and only the recorded fault
    // and the returned length matter here.
    DeviceIoControl(device.Get(), c.code, nullptr, 0, output, sizeof output, &returned, nullptr);
    EXPECT_LE(returned, sizeof output); // never more than the caller's buffer
    device.Reset();
    if (!c.atUnload) {
        EXPECT_EQ(recorder.Count(c.rule), 1u) << c.rule;
    }
    // Unloading also runs for the faults already counted, so that the loop below sees whatever the
    // unload itself adds.
    ASSERT_EQ(host.Unload("ktestdrv"), STATUS_SUCCESS);
    EXPECT_TRUE(recorder.Saw(c.rule)) << c.rule;
    for (const FaultRecord& fault : recorder.Faults()) {
        EXPECT_EQ(fault.rule, c.rule) << fault.detail;
        EXPECT_NE(fault.detail.find("driver=ktestdrv"), std::string::npos) << fault.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, Refusals,
    ::testing::Values(
        FaultCase { "CompletedTwice", IOCTL_KTEST_COMPLETE_TWICE, rule::kIrpCompletedTwice, false },
        FaultCase { "NeitherCompletedNorPending", IOCTL_KTEST_NOT_COMPLETED, rule::kIrpNotHandled, false },
        FaultCase { "PendingWithoutMark", IOCTL_KTEST_PENDING_UNMARKED, rule::kPendingNotMarked, false },
        FaultCase { "MarkedButNotPending", IOCTL_KTEST_MARKED_NOT_PENDING, rule::kMarkedNotPending, false },
        FaultCase {
            "InformationAboveOutput", IOCTL_KTEST_INFORMATION_TOO_LARGE, rule::kInformationTooLarge, false },
        FaultCase { "InformationAboveABuiltRequestsOutput", IOCTL_KTEST_BUILT_INFORMATION_TOO_LARGE,
            rule::kInformationTooLarge, false },
        FaultCase { "PoolFreedTwice", IOCTL_KTEST_POOL_DOUBLE_FREE, rule::kPoolDoubleFree, false },
        FaultCase { "PoolWrongTag", IOCTL_KTEST_POOL_WRONG_TAG, rule::kPoolWrongTag, false },
        FaultCase {
            "PoolFreedWithSetTimer", IOCTL_KTEST_FREE_SET_TIMER, rule::kPoolFreedWithLiveObject, false },
        FaultCase { "WaitAtDispatchLevel", IOCTL_KTEST_WAIT_AT_DISPATCH, rule::kIrqlTooHigh, false },
        FaultCase { "PagedPoolAtDispatchLevel", IOCTL_KTEST_PAGED_AT_DISPATCH, rule::kIrqlTooHigh, false },
        FaultCase {
            "ReturnHoldingSpinLock", IOCTL_KTEST_RETURN_HOLDING_LOCK, rule::kCallbackChangedState, false },
        FaultCase { "ReleaseUnheldSpinLock", IOCTL_KTEST_RELEASE_UNHELD, rule::kSpinLockMisuse, false },
        FaultCase { "SpinLockTakenTwice", IOCTL_KTEST_SPIN_LOCK_TWICE, rule::kSpinLockMisuse, false },
        FaultCase { "LookasideDeletedWithEntriesOut", IOCTL_KTEST_LOOKASIDE_DELETE_WITH_ENTRIES,
            rule::kLookasideMisuse, false },
        FaultCase { "PoolLeakedAtUnload", IOCTL_KTEST_POOL_LEAK, rule::kPoolLeak, true },
        FaultCase { "LinkLeftAtUnload", IOCTL_KTEST_LEAVE_LINK, rule::kLeftAtUnload, true },
        FaultCase { "HandleLeftAtUnload", IOCTL_KTEST_LEAVE_HANDLE, rule::kLeftAtUnload, true }),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The caller passes no output buffer at all, so the lengths in the report belong to the request
// the driver builds itself: 24 is claimed for 8 bytes, and the driver then reads back 8.
TEST_F(DriverTest, ABuiltRequestsInformationIsCutToItsBuffer)
{
    FaultRecorder recorder;
    DebugCapture debug;
    testsupport::UserHandle device(
        CreateFileA("\\\\.\\KTest0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(device.Valid());
    DWORD returned;
    EXPECT_TRUE(DeviceIoControl(
        device.Get(), IOCTL_KTEST_BUILT_INFORMATION_TOO_LARGE, nullptr, 0, nullptr, 0, &returned, nullptr));
    device.Reset();
    EXPECT_TRUE(debug.Contains("built information 8\n")) << debug.Text();
    // An assertion rather than an expectation, since the next line indexes the first fault and
    // would read past an empty list.
    ASSERT_EQ(recorder.Count(rule::kInformationTooLarge), 1u);
    EXPECT_NE(recorder.Faults()[0].detail.find("Information 24 above the buffer length 8"), std::string::npos)
        << recorder.Faults()[0].detail;
}

// The write succeeds and the caller sees exactly the length it passed, although the driver claimed
// more; the excess shows up in the recorder alone, naming the major function.
TEST_F(DriverTest, AWritesInformationBeyondItsLengthIsReportedLikeARead)
{
    FaultRecorder recorder;
    testsupport::UserHandle device(
        CreateFileA("\\\\.\\KTest0", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(device.Valid());
    const unsigned char data[KTEST_OVERREPORTED_WRITE] = { 1, 2, 3 };
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(device.Get(), data, sizeof data, &written, nullptr));
    EXPECT_EQ(written, sizeof data);
    device.Reset();
    ASSERT_EQ(recorder.Count(rule::kInformationTooLarge), 1u);
    EXPECT_NE(recorder.Faults()[0].detail.find("IRP_MJ_WRITE"), std::string::npos)
        << recorder.Faults()[0].detail;
}

// One request yields two faults under the same rule, and their order is part of the check: first
// the entry given to the wrong list, then the use of a deleted list.
TEST_F(DriverTest, LookasideEntryFreedToAnotherListAndListUsedAfterDelete)
{
    FaultRecorder recorder;
    HANDLE device = CreateFileA("\\\\.\\KTest0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD returned;
    DeviceIoControl(device, IOCTL_KTEST_LOOKASIDE_OTHER_LIST, nullptr, 0, nullptr, 0, &returned, nullptr);
    CloseHandle(device);
    ASSERT_EQ(recorder.Count(rule::kLookasideMisuse), 2u);
    EXPECT_NE(recorder.Faults()[0].detail.find("is not out of list"), std::string::npos);
    EXPECT_NE(recorder.Faults()[1].detail.find("used after delete"), std::string::npos);
}

// The expected text is a regular expression, hence the escaped parentheses; the four parameters
// are printed in hexadecimal.
TEST(KernelBugCheck, PrintsCodeAndParametersAndAborts)
{
    // The layer's worker threads may be running: re-execute rather than fork a copy of them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        KeBugCheckEx(0xDEADBEEF, 1, 2, 3, 4), "KERNEL BUG CHECK 0xDEADBEEF \\(0x1, 0x2, 0x3, 0x4\\)");
}

// No recorder is created here, which is what turns the report into an abort. The line is made of
// the rule's text, a colon and the detail as passed.
TEST(KernelFault, WithoutARecorderAFaultPrintsOneLineAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ReportFault(rule::kPoolDoubleFree, "block 0x1 freed twice"),
        "KERNEL FAULT pool-double-free: block 0x1 freed twice");
}

} // namespace
} // namespace kernel::test
