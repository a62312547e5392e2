// The layer's printf as drivers reach it: DbgPrint's platform conversions, the bounded
// RtlStringCb* forms, and KdPrint and ASSERT in a checked (DBG) build.
#include <kernel/DebugOutput.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <gtest/gtest.h>

#include <string>

namespace kernel::test {
namespace {

// Formats text through the kernel's print calls and compares the exact result, taking it from a
// DebugCapture for debug output or from the caller's own buffer for the bounded form. The last
// test adds a FaultRecorder, so that a failed assertion is recorded and the test can go on to
// inspect it.
TEST(DbgPrint, PointersAreFullWidthUpperCaseHexWithoutPrefix)
{
    DebugCapture debug;
    // The pointer always has 16 digits, so a width of 20 adds four spaces in front.
    DbgPrint("%p|%p|%20p\n", reinterpret_cast<void*>(0xABC123), nullptr, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(debug.Text(), "0000000000ABC123|0000000000000000|    0000000000000001\n");
}

TEST(DbgPrint, LongStringsOfEveryKindArriveWhole)
{
    const std::string narrow(1500, 'n');
    const std::u16string wide(1500, u'w');
    UNICODE_STRING counted;
    counted.Buffer = const_cast<PWSTR>(wide.c_str());
    // Length is in bytes, so 1500 characters give 3000, without the terminator.
    counted.Length = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
    counted.MaximumLength = counted.Length;
    DebugCapture debug;
    DbgPrint("%s|%ws|%wZ\n", narrow.c_str(), wide.c_str(), &counted);
    EXPECT_EQ(debug.Text(), narrow + "|" + std::string(1500, 'w') + "|" + std::string(1500, 'w') + "\n");
}

TEST(RtlStringCbPrintfA, CutsOnlyAtTheEndOfTheCallersBufferAndSaysSo)
{
    const std::string text(1000, 'x');
    char large[1200];
    EXPECT_EQ(RtlStringCbPrintfA(large, sizeof large, "<%s>", text.c_str()), STATUS_SUCCESS);
    EXPECT_EQ(std::string(large), "<" + text + ">");

    char small[16];
    EXPECT_EQ(RtlStringCbPrintfA(small, sizeof small, "<%s>", text.c_str()), STATUS_BUFFER_OVERFLOW);
    // Of the 16 bytes, one holds '<', 14 hold x and the last holds the terminator.
    EXPECT_EQ(std::string(small), "<" + std::string(14, 'x'));
}

TEST(CheckedBuild, KdPrintPrintsAndAFailedAssertIsReportedWithItsPlace)
{
    ASSERT_EQ(DBG, 1) << "the test build is a checked build";
    DebugCapture debug;
    FaultRecorder recorder;
    // The double parentheses pass the whole argument list as one macro argument.
    KdPrint(("kd %d\n", 7));
    ULONG value = 3;
    ASSERT(value == 3);
    EXPECT_FALSE(recorder.Saw(rule::kAssertionFailed));
    ASSERT(value == 4);
    ASSERT_EQ(recorder.Count(rule::kAssertionFailed), 1u);
    const std::string detail = recorder.Faults()[0].detail;
    EXPECT_NE(detail.find("value == 4"), std::string::npos) << detail;
    EXPECT_NE(detail.find("DebugPrintTests.cpp"), std::string::npos) << detail;
    EXPECT_TRUE(debug.Contains("kd 7\n")) << debug.Text();
}

} // namespace
} // namespace kernel::test
