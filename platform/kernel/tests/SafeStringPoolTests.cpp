// The bounded string calls, the flag forms of pool allocation, lookaside lists and
// nested spin locks, with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <kernel/Pool.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <kernel/ntstrsafe.h>

namespace kernel::test {
namespace {

// Drives each facility through its public calls and checks both the returned status and the state
// left behind. Calls that must be refused run while a FaultRecorder is in scope, and the count for
// the broken rule has to match the number of bad calls. The lookaside tests also read pool usage
// by tag, because entries kept in a list still count as pool blocks until the list is deleted.
// Whatever a test allocates, locks or arms it also undoes, so nothing is left over for the next
// one.
TEST(SafeStrings, CopyCatAndLengthCutTerminateAndRefuseAsDocumented)
{
    char small[6];
    EXPECT_EQ(RtlStringCchCopyA(small, sizeof small, "abc"), STATUS_SUCCESS);
    EXPECT_STREQ(small, "abc");
    // Six bytes holding "abc" have room for two more characters and the terminator, so "defg" is
    // cut to "de"; the status reports the cut, but the string stays usable.
    EXPECT_EQ(RtlStringCchCatA(small, sizeof small, "defg"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(RtlStringCbCopyA(small, sizeof small, "0123456789"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "01234");
    // A size of zero leaves no room even for a terminator, so the call is refused and the buffer
    // keeps its earlier text.
    EXPECT_EQ(RtlStringCchCopyA(small, 0, "x"), STATUS_INVALID_PARAMETER);
    EXPECT_STREQ(small, "01234");
    // With no terminator within its three bytes, the append has no end to start from.
    char unterminated[3] = { 'a', 'b', 'c' };
    EXPECT_EQ(RtlStringCchCatA(unterminated, sizeof unterminated, "d"), STATUS_INVALID_PARAMETER);

    WCHAR wide[4];
    EXPECT_EQ(RtlStringCbCopyW(wide, sizeof wide, u"xyz"), STATUS_SUCCESS);
    // The Cb forms count bytes, not characters: "xyz" and its terminator already fill all four
    // WCHARs, so nothing of "!" fits.
    EXPECT_EQ(RtlStringCbCatW(wide, sizeof wide, u"!"), STATUS_BUFFER_OVERFLOW);
    // The odd starting value proves that the call writes the length, both on success and, as zero,
    // on failure.
    SIZE_T length = 99;
    EXPECT_EQ(RtlStringCbLengthW(wide, sizeof wide, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 3 * sizeof(WCHAR));
    EXPECT_EQ(RtlStringCchLengthA(unterminated, sizeof unterminated, &length), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    // The full text "42-long" needs seven characters and a terminator; only the first five fit in
    // six bytes.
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
        // One fault each for two pool types at once, no pool type, a zero tag and a flag bit that
        // is not accepted.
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

// A test makes the one allocation it names fail, as a full pool would, and no other.
TEST(PoolFailure, TheArmedAllocationAloneFails)
{
    constexpr ULONG kTag = 0x6c696146; // "Fail"
    constexpr ULONG kOther = 0x72687421; // "!thr"
    // The last argument is how many matching allocations pass before one fails: the first "Fail"
    // request succeeds and the second gets null, even though it asks for a different pool type.
    kernel::FailPoolAllocation("", "Fail", 1);
    PVOID first = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    PVOID other = ExAllocatePoolWithTag(NonPagedPool, 8, kOther);
    EXPECT_NE(first, nullptr) << "one skipped";
    EXPECT_NE(other, nullptr) << "another tag is not counted";
    EXPECT_TRUE(kernel::PoolFailureArmed());
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 8, kTag), nullptr);
    // Firing disarms the failure by itself, so the next request with the same tag succeeds.
    EXPECT_FALSE(kernel::PoolFailureArmed());
    PVOID after = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    EXPECT_NE(after, nullptr) << "once only";
    // This failure is limited to a driver that is not the caller, so it never fires here and stays
    // armed until it is cleared explicitly.
    kernel::FailPoolAllocation("somedriver", "Fail");
    PVOID outside = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    EXPECT_NE(outside, nullptr) << "another driver's failure";
    kernel::ClearPoolFailure();
    EXPECT_FALSE(kernel::PoolFailureArmed());
    for (PVOID block : { first, other, after, outside })
        ExFreePool(block);
}

TEST(Lookaside, FreedEntriesAreKeptUpToTheDepthWhichGrowsWithMisses)
{
    constexpr ULONG kTag = 0x6b6f6f4c; // "Look"
    // Usage is read afresh on each call and compared with the count taken before, so other blocks
    // with this tag do not disturb the result.
    auto held = [] { return kernel::PoolUsage("")["Look"].blocks; };
    const size_t before = held();
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 40, kTag, 0);
    EXPECT_EQ(list.Depth, 4);
    std::vector<PVOID> first;
    for (int i = 0; i < 6; ++i)
        first.push_back(ExAllocateFromNPagedLookasideList(&list));
    // Six misses deepen the list to ten: all six come back to it.
    EXPECT_EQ(list.AllocateMisses, 6u);
    EXPECT_EQ(list.Depth, 10);
    for (PVOID entry : first)
        ExFreeToNPagedLookasideList(&list, entry);
    EXPECT_EQ(list.FreeMisses, 0u);
    // Freeing into the list returns nothing to the pool: all six blocks are still counted.
    EXPECT_EQ(held(), before + 6);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(__asan_address_is_poisoned(first.front()));
#endif
    // The kept entries are handed out again, the last freed first, without a miss.
    std::vector<PVOID> second;
    for (int i = 0; i < 6; ++i)
        second.push_back(ExAllocateFromNPagedLookasideList(&list));
    // Reuse is last in, first out, so the second round is the first one reversed.
    EXPECT_EQ(std::vector<PVOID>(first.rbegin(), first.rend()), second);
    EXPECT_EQ(list.TotalAllocates, 12u);
    EXPECT_EQ(list.AllocateMisses, 6u);
    // Writes the whole 40-byte entry to show that one handed out again is fully usable.
    std::memset(second.front(), 0xA5, 40);
    {
        FaultRecorder recorder;
        ExFreeToNPagedLookasideList(&list, second.front());
        // Kept is not out: a second free is refused as before.
        ExFreeToNPagedLookasideList(&list, second.front());
        EXPECT_EQ(recorder.Count(rule::kLookasideMisuse), 1u);
    }
    // Starts at one because entry zero is already back in the list.
    for (size_t i = 1; i < second.size(); ++i)
        ExFreeToNPagedLookasideList(&list, second[i]);
    // Deleting the list gives its kept entries back to the pool.
    ExDeleteNPagedLookasideList(&list);
    EXPECT_EQ(held(), before);
}

TEST(Lookaside, AListAtItsMaximumDepthFreesToThePoolAndAStrayListIsRefused)
{
    constexpr ULONG kTag = 0x6b6f6f4c; // "Look"
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 16, kTag, 0);
    std::vector<PVOID> entries;
    // Enough misses to push the depth up to its ceiling, where it stops growing.
    for (int i = 0; i < 300; ++i)
        entries.push_back(ExAllocateFromNPagedLookasideList(&list));
    EXPECT_EQ(list.Depth, list.MaximumDepth);
    for (PVOID entry : entries)
        ExFreeToNPagedLookasideList(&list, entry);
    EXPECT_EQ(list.TotalFrees, 300u);
    // The list keeps MaximumDepth entries; the frees after that go to the pool and count as
    // misses.
    EXPECT_EQ(list.FreeMisses, 300u - list.MaximumDepth);
    ExDeleteNPagedLookasideList(&list);

    FaultRecorder recorder;
    NPAGED_LOOKASIDE_LIST stray;
    // Filled with a nonzero pattern, so the refusal cannot depend on the memory happening to be
    // zero.
    std::memset(&stray, 0x5A, sizeof stray);
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&stray), nullptr);
    ExDeleteNPagedLookasideList(&stray);
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr); // deleted
    EXPECT_EQ(recorder.Count(rule::kLookasideMisuse), 3u);
}

TEST(SpinLocks, DeepNestingReleasedInAnyOrderKeepsTheIrqlAndTheChecks)
{
    constexpr int kLocks = 12; // beyond the few a thread keeps in place
    KSPIN_LOCK locks[kLocks];
    KIRQL old[kLocks];
    for (KSPIN_LOCK& lock : locks)
        KeInitializeSpinLock(&lock);
    // Only the first acquisition raises the IRQL and saves the old one; the others rely on already
    // being at DISPATCH_LEVEL.
    KeAcquireSpinLock(&locks[0], &old[0]);
    for (int i = 1; i < kLocks; ++i)
        KeAcquireSpinLockAtDpcLevel(&locks[i]);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // Out of order: one from the middle of the first few, one from beyond them.
    KeReleaseSpinLockFromDpcLevel(&locks[3]);
    KeReleaseSpinLockFromDpcLevel(&locks[10]);
    {
        // Locks 3 and 10 are no longer held, so releasing them is misuse; lock 11 is still held by
        // this thread, so taking it again is reported instead of spinning forever.
        FaultRecorder recorder;
        KeReleaseSpinLockFromDpcLevel(&locks[3]);
        KeReleaseSpinLockFromDpcLevel(&locks[10]);
        KeAcquireSpinLockAtDpcLevel(&locks[11]);
        EXPECT_EQ(recorder.Count(rule::kSpinLockMisuse), 3u);
    }
    // Lock 3 was released and can be taken; lock 4 is still held, so the attempt fails without
    // waiting.
    EXPECT_TRUE(KeTryToAcquireSpinLockAtDpcLevel(&locks[3]));
    EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&locks[4]));
    // Lock 3 is held again and is released here, while lock 10 stays free and is skipped. Lock 0
    // goes last because its release restores the saved IRQL.
    for (int i = kLocks - 1; i >= 1; --i)
        if (i != 10)
            KeReleaseSpinLockFromDpcLevel(&locks[i]);
    KeReleaseSpinLock(&locks[0], old[0]);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // Every lock was released: each can be taken again.
    for (KSPIN_LOCK& lock : locks) {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        KeReleaseSpinLock(&lock, irql);
    }
}

} // namespace
} // namespace kernel::test
