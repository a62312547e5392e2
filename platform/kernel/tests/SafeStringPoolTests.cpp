// The bounded string calls and the flag forms of pool allocation, with their refusals.
#include <gtest/gtest.h>

#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <kernel/ntstrsafe.h>

namespace kernel::test {
namespace {

TEST(SafeStrings, CopyCatAndLengthCutTerminateAndRefuseAsDocumented)
{
    char small[6];
    EXPECT_EQ(RtlStringCchCopyA(small, sizeof small, "abc"), STATUS_SUCCESS);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(RtlStringCchCatA(small, sizeof small, "defg"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(RtlStringCbCopyA(small, sizeof small, "0123456789"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "01234");
    EXPECT_EQ(RtlStringCchCopyA(small, 0, "x"), STATUS_INVALID_PARAMETER);
    EXPECT_STREQ(small, "01234");
    char unterminated[3] = { 'a', 'b', 'c' };
    EXPECT_EQ(RtlStringCchCatA(unterminated, sizeof unterminated, "d"), STATUS_INVALID_PARAMETER);

    WCHAR wide[4];
    EXPECT_EQ(RtlStringCbCopyW(wide, sizeof wide, u"xyz"), STATUS_SUCCESS);
    EXPECT_EQ(RtlStringCbCatW(wide, sizeof wide, u"!"), STATUS_BUFFER_OVERFLOW);
    SIZE_T length = 99;
    EXPECT_EQ(RtlStringCbLengthW(wide, sizeof wide, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 3 * sizeof(WCHAR));
    EXPECT_EQ(RtlStringCchLengthA(unterminated, sizeof unterminated, &length), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(RtlStringCchPrintfA(small, sizeof small, "%d-%s", 42, "long"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "42-lo");
}

TEST(PoolFlags, FlagFormsZeroAndRefuseBadFlags)
{
    constexpr ULONG kTag = 0x6c6f6f50; // "Pool"
    auto* zeroed = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 64, kTag));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(zeroed[i], 0);
    ExFreePoolWithTag(zeroed, kTag);
    zeroed = static_cast<UCHAR*>(ExAllocatePoolZero(NonPagedPoolNx, 32, kTag));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[31], 0);
    ExFreePoolWithTag(zeroed, kTag);
    {
        FaultRecorder recorder;
        EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_PAGED, 8, kTag), nullptr);
        EXPECT_EQ(ExAllocatePool2(POOL_FLAG_UNINITIALIZED, 8, kTag), nullptr);
        EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, 0), nullptr);
        EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED | 0x10000, 8, kTag), nullptr);
        EXPECT_EQ(recorder.Count(rule::kBadArgument), 4u);
    }
    PVOID quota = ExAllocatePoolWithQuotaTag(PagedPool, 16, kTag);
    ASSERT_NE(quota, nullptr);
    ExFreePoolWithTag(quota, kTag);
}

} // namespace
} // namespace kernel::test
