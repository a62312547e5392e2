// MDLs as drivers use them: a user buffer locked for a transfer, pages allocated and
// shown to user mode, and bad buffers refused before anything touches them.
#include <kernel/PhysicalMemory.h>
#include <kernel/Pool.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

using kernel::kFourGiB;
using kernel::PhysicalMemory;

// Page-aligned memory of the test's own, released at the end; pages may be
// given other protections.
class Pages {
public:
    // count_ and gone_ are set before mmap runs, and base_ is filled in the body. gone_ starts all
    // false, so each page is the destructor's to unmap until Unmap marks it.
    explicit Pages(std::size_t count)
        : count_(count)
        , gone_(count, false)
    {
        void* at
            = mmap(nullptr, count * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, not null. It is turned into a null base_ here
        // because that is what the destructor's loop condition tests before it unmaps anything.
        base_ = at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
    }
    ~Pages()
    {
        // Page by page: a page unmapped on purpose may belong to someone else by now.
        for (std::size_t i = 0; base_ && i < count_; ++i)
            if (!gone_[i])
                munmap(base_ + i * PAGE_SIZE, PAGE_SIZE);
    }
    std::uint8_t* At(std::size_t offset) { return base_ + offset; }
    // Takes a page index, unlike At, which takes a byte offset. The protection changes for the
    // whole page.
    void Protect(std::size_t page, int protection)
    {
        mprotect(base_ + page * PAGE_SIZE, PAGE_SIZE, protection);
    }
    void Unmap(std::size_t page)
    {
        munmap(base_ + page * PAGE_SIZE, PAGE_SIZE);
        // Without this mark the destructor would unmap the address a second time, along with
        // whatever had been mapped there since.
        gone_[page] = true;
    }

private:
    std::uint8_t* base_;
    std::size_t count_;
    std::vector<bool> gone_;
};

// Holds a memory policy on the single PhysicalMemory instance for the length of a block. Declare
// it before the objects that should live under the policy: locals are destroyed in reverse order,
// so the old policy returns only after they are gone.
class MemoryPolicyScope {
public:
    // The initialiser list runs before the body, so saved_ takes the policy in force before
    // SetPolicy replaces it.
    explicit MemoryPolicyScope(const kernel::MemoryPolicy& policy)
        : saved_(PhysicalMemory::Instance().Policy())
    {
        PhysicalMemory::Instance().SetPolicy(policy);
    }
    ~MemoryPolicyScope() { PhysicalMemory::Instance().SetPolicy(saved_); }

private:
    // Held by value, so replacing the instance's policy cannot change what will be restored.
    kernel::MemoryPolicy saved_;
};

kernel::MemoryPolicy ScatteredAbove4GiB()
{
    kernel::MemoryPolicy policy;
    policy.layout = kernel::FrameLayout::Scattered;
    policy.above4GiB = true;
    // A constant seed, so each test that uses this policy asks for the same one on every run.
    policy.seed = 42;
    return policy;
}

TEST(MemoryMdl, LockedUserBufferGetsScatteredFramesAboveFourGiB)
{
    MemoryPolicyScope policy(ScatteredAbove4GiB());
    Pages pages(5);
    std::uint8_t* buffer = pages.At(100);
    const ULONG length = 4 * PAGE_SIZE; // 100 bytes into the first page: spans five
    // With 4096-byte pages the range ends 100 + 16384 = 16484 bytes after the start of the first
    // page. Four pages cover only 16384, so the MDL needs five frame entries.
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), buffer);
    EXPECT_EQ(MmGetMdlByteCount(mdl), length);
    EXPECT_EQ(MmGetMdlByteOffset(mdl), 100u);
    // IoWriteAccess means the device will write into the memory, so the pages must be writable by
    // the caller. It is also what sets MDL_WRITE_OPERATION, checked below.
    ASSERT_EQ(MmProbeAndLockPagesSafe(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    EXPECT_TRUE(mdl->MdlFlags & MDL_PAGES_LOCKED);
    EXPECT_TRUE(mdl->MdlFlags & MDL_WRITE_OPERATION);

    const PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    std::set<PFN_NUMBER> distinct;
    for (std::size_t i = 0; i < 5; ++i) {
        // A frame number shifted left by PAGE_SHIFT is the physical address of the frame's first
        // byte.
        EXPECT_GE(pfns[i] << PAGE_SHIFT, kFourGiB);
        // The frame leads back to the page of the test's own mapping, so locking lent the real
        // page and made no copy.
        EXPECT_EQ(PhysicalMemory::Instance().FramePointer(pfns[i]), pages.At(i * PAGE_SIZE));
        // The first page has no predecessor to compare with, so the check for adjacent frames
        // starts at the second.
        if (i > 0) {
            EXPECT_NE(pfns[i], pfns[i - 1] + 1)
                << "pages " << i - 1 << " and " << i << " are adjacent on the bus";
        }
        distinct.insert(pfns[i]);
    }
    // Comparing neighbours would miss a frame handed out twice for pages further apart; the set
    // catches that.
    EXPECT_EQ(distinct.size(), 5u);
    // Byte 5000 of the buffer is 5100 bytes from the start of page 0. That is page 1, offset 5100
    // - 4096 = 1004, so the frame comes from pfns[1].
    EXPECT_EQ(MmGetPhysicalAddress(buffer + 5000).QuadPart,
        static_cast<LONGLONG>((pfns[1] << PAGE_SHIFT) + ((100 + 5000) % PAGE_SIZE)));
    // The kernel's view of a user buffer is the buffer itself.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), buffer);

    // Unlocking comes before freeing: it clears the locked flag and returns the borrowed pages.
    // Freeing a locked MDL is reported as misuse, as MisusedMdlsAreRefused shows.
    MmUnlockPages(mdl);
    EXPECT_FALSE(mdl->MdlFlags & MDL_PAGES_LOCKED);
    IoFreeMdl(mdl);
    EXPECT_EQ(PhysicalMemory::Instance().BorrowedPagesInUse(), 0u);
}

TEST(MemoryMdl, KernelAndUserViewsOfAllocatedPagesAlias)
{
    PHYSICAL_ADDRESS low, high, skip;
    low.QuadPart = 0;
    // The upper bound is the last address allowed, so frames may lie anywhere in the first 4 GiB.
    high.QuadPart = 0xFFFFFFFF;
    skip.QuadPart = 0;
    // 3 * 4096 + 100 = 12388 bytes, which takes four pages with 100 bytes used in the last.
    const SIZE_T size = 3 * PAGE_SIZE + 100;
    PMDL mdl = MmAllocatePagesForMdl(low, high, skip, size);
    ASSERT_NE(mdl, nullptr);
    // The count is the size asked for, not rounded up to whole pages. A smaller count would mean
    // fewer frames, so this must hold before the loop reads four entries.
    ASSERT_EQ(MmGetMdlByteCount(mdl), size);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_LT(MmGetMdlPfnArray(mdl)[i] << PAGE_SHIFT, kFourGiB);

    auto* kernelView = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    auto* userView = static_cast<std::uint8_t*>(
        MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(kernelView, nullptr);
    ASSERT_NE(userView, nullptr);
    EXPECT_NE(kernelView, userView);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), kernelView) << "mapped once";
    EXPECT_EQ(kernelView[size - 1], 0) << "fresh pages are zero";

    // The text straddles a page boundary: "fr" ends the first page and "ame" starts the second. It
    // reads back whole only if both views show the pages in the same order, side by side.
    std::memcpy(kernelView + PAGE_SIZE - 2, "frame", 5);
    EXPECT_EQ(std::memcmp(userView + PAGE_SIZE - 2, "frame", 5), 0);
    // The other direction, from the user view to the kernel view, on the last byte: offset 12387,
    // which is byte 99 of the fourth page.
    userView[size - 1] = 0x77;
    EXPECT_EQ(kernelView[size - 1], 0x77);
    // Translating an address in the user view gives the allocated frame, so both views resolve to
    // the same physical memory.
    EXPECT_EQ(MmGetPhysicalAddress(userView + PAGE_SIZE).QuadPart,
        static_cast<LONGLONG>(MmGetMdlPfnArray(mdl)[1] << PAGE_SHIFT));

    // Both views are taken down while their frames still exist. MmFreePagesFromMdl then gives back
    // the pages, and the MDL itself goes separately with IoFreeMdl.
    MmUnmapLockedPages(userView, mdl);
    MmUnmapLockedPages(kernelView, mdl);
    MmFreePagesFromMdl(mdl);
    IoFreeMdl(mdl);
}

// A range of `pages` pages nothing is mapped in right now.
std::uint8_t* FreeRange(std::size_t pages)
{
    // The mapping serves only to let the system pick a hole that is large enough, so it needs no
    // access and reserves no swap.
    void* at
        = mmap(nullptr, pages * PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
    // Nothing holds the range after this. A later mmap anywhere in the process may take it, so
    // callers should use the address at once.
    munmap(at, pages * PAGE_SIZE);
    return static_cast<std::uint8_t*>(at);
}

// Owns pages allocated without an address limit, together with their MDL. The allocation may fail,
// so a test checks mdl for null before using it; views it maps are its own to unmap.
class AllocatedPages {
public:
    explicit AllocatedPages(SIZE_T size)
    {
        PHYSICAL_ADDRESS low, high, skip;
        low.QuadPart = 0;
        // All 64 bits are set, which read as an unsigned address is the highest possible, so no
        // frame is ruled out.
        high.QuadPart = -1;
        skip.QuadPart = 0;
        mdl = MmAllocatePagesForMdl(low, high, skip, size);
    }
    ~AllocatedPages()
    {
        // After a failed allocation there are neither pages nor an MDL to give back.
        if (mdl != nullptr) {
            MmFreePagesFromMdl(mdl);
            IoFreeMdl(mdl);
        }
    }
    PMDL mdl;
};

TEST(MemoryMdl, AUserMappingAtARequestedAddressIsMadeThereWhenTheRangeIsFree)
{
    AllocatedPages pages(2 * PAGE_SIZE);
    ASSERT_NE(pages.mdl, nullptr);
    std::uint8_t* wanted = FreeRange(2);
    ASSERT_NE(wanted, nullptr);
    auto* user = static_cast<std::uint8_t*>(
        MmMapLockedPagesSpecifyCache(pages.mdl, UserMode, MmCached, wanted, FALSE, NormalPagePriority));
    // Stops here on a mismatch, since the steps below rely on the view being at the requested
    // address.
    ASSERT_EQ(user, wanted);
    auto* system = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(pages.mdl, NormalPagePriority));
    ASSERT_NE(system, nullptr);
    // Written in the second page, so the user view must continue correctly past its first page.
    std::memcpy(system + PAGE_SIZE + 8, "line", 4);
    EXPECT_EQ(std::memcmp(user + PAGE_SIZE + 8, "line", 4), 0);

    // Unmapped, the range is free again: mapping there once more works.
    MmUnmapLockedPages(user, pages.mdl);
    user = static_cast<std::uint8_t*>(
        MmMapLockedPagesSpecifyCache(pages.mdl, UserMode, MmCached, wanted, FALSE, NormalPagePriority));
    EXPECT_EQ(user, wanted);
    MmUnmapLockedPages(user, pages.mdl);
    MmUnmapLockedPages(system, pages.mdl);

    // The kernel's views go where the kernel puts them: the address is not used.
    std::uint8_t* elsewhere = FreeRange(2);
    // The requested range is free and page-aligned, so nothing about it would prevent a mapping.
    // The test asks only that a view is made, not where.
    void* kernelView
        = MmMapLockedPagesSpecifyCache(pages.mdl, KernelMode, MmCached, elsewhere, FALSE, NormalPagePriority);
    EXPECT_NE(kernelView, nullptr);
    MmUnmapLockedPages(kernelView, pages.mdl);
}

TEST(MemoryMdl, AUserMappingNeverReplacesWhatIsMappedAtTheRequestedAddress)
{
    AllocatedPages pages(3 * PAGE_SIZE);
    ASSERT_NE(pages.mdl, nullptr);
    // Three pages wanted where only the first two are free: the third is the test's.
    Pages taken(3);
    // Pages 0 and 1 become a hole directly below page 2, which stays mapped. A three-page request
    // at At(0) therefore fits for two pages and collides on the third.
    taken.Unmap(0);
    taken.Unmap(1);
    // A marker to detect replacement: had the new view been placed over this page, the allocated
    // frame's contents would show here instead.
    std::memcpy(taken.At(2 * PAGE_SIZE), "mine", 4);
    EXPECT_EQ(
        MmMapLockedPagesSpecifyCache(pages.mdl, UserMode, MmCached, taken.At(0), FALSE, NormalPagePriority),
        nullptr);
    EXPECT_EQ(std::memcmp(taken.At(2 * PAGE_SIZE), "mine", 4), 0);
    // The free part was not kept either: a two-page mapping fits there afterwards.
    void* probe = mmap(
        taken.At(0), 2 * PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // MAP_FIXED_NOREPLACE fails if anything is mapped in the range, so getting the requested
    // address shows that the refused call left no partial view behind.
    EXPECT_EQ(probe, taken.At(0));
    if (probe != MAP_FAILED)
        munmap(probe, 2 * PAGE_SIZE);

    // An address inside a page, and lent user pages, which cannot be shown anywhere else.
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(
                  pages.mdl, UserMode, MmCached, FreeRange(3) + 16, FALSE, NormalPagePriority),
        nullptr);
    // A vector's storage need not start on a page boundary, so one page of bytes may touch two
    // pages. That is why the range offered below is two pages long.
    std::vector<std::uint8_t> buffer(PAGE_SIZE);
    PMDL lent = IoAllocateMdl(buffer.data(), PAGE_SIZE, FALSE, FALSE, nullptr);
    ASSERT_EQ(MmProbeAndLockPagesSafe(lent, UserMode, IoWriteAccess), STATUS_SUCCESS);
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(lent, UserMode, MmCached, FreeRange(2), FALSE, NormalPagePriority),
        nullptr);
    MmUnlockPages(lent);
    IoFreeMdl(lent);

    // A caller that asked for a bug check on failure gets one.
    kernel::FaultRecorder recorder;
    // Page 2 is still occupied, so the call fails as before, but the TRUE argument asks for a bug
    // check. The recorder counts it and the call returns null, so the test can go on.
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(
                  pages.mdl, UserMode, MmCached, taken.At(2 * PAGE_SIZE), TRUE, NormalPagePriority),
        nullptr);
    EXPECT_EQ(recorder.Count("mdl-misuse"), 1u);
    EXPECT_EQ(std::memcmp(taken.At(2 * PAGE_SIZE), "mine", 4), 0);
}

TEST(MemoryMdl, AllocationShortOfFramesSaysSoInTheByteCount)
{
    kernel::MemoryPolicy limited;
    // The limit is relative to the frames in use now, so exactly two remain whatever is already
    // held.
    limited.frameLimit = PhysicalMemory::Instance().OwnFramesInUse() + 2;
    MemoryPolicyScope policy(limited);
    PHYSICAL_ADDRESS low, high, skip;
    low.QuadPart = 0;
    high.QuadPart = 0xFFFFFFFF;
    skip.QuadPart = 0;
    PMDL mdl = MmAllocatePagesForMdl(low, high, skip, 5 * PAGE_SIZE);
    ASSERT_NE(mdl, nullptr);
    // Five pages were asked for and two frames were left, so the count is 8192 bytes rather than
    // 20480. A non-null MDL is no proof of a full allocation; callers must read its byte count.
    EXPECT_EQ(MmGetMdlByteCount(mdl), 2 * PAGE_SIZE);
    MmFreePagesFromMdl(mdl);
    IoFreeMdl(mdl);
}

// Every kind of bad buffer fails the probe without the probe touching it.
TEST(MemoryMdl, BadBuffersFailTheProbe)
{
    // Page 0 stays readable and writable, page 1 allows no access, page 2 is read-only, and page 3
    // is mapped until its own case comes up.
    Pages pages(4);
    pages.Protect(1, PROT_NONE);
    pages.Protect(2, PROT_READ);
    // Page 3 is unmapped only just before its probe: a hole left open earlier could be
    // filled by any allocation in between.
    struct Case {
        const char* what;
        void* address;
        ULONG length;
        LOCK_OPERATION operation;
        NTSTATUS expected;
    } cases[] = {
        { "accessible page", pages.At(10), 100, IoWriteAccess, STATUS_SUCCESS },
        { "no-access page, read", pages.At(PAGE_SIZE + 8), 16, IoReadAccess, STATUS_ACCESS_VIOLATION },
        { "no-access page, write", pages.At(PAGE_SIZE), 16, IoWriteAccess, STATUS_ACCESS_VIOLATION },
        { "good page running into a no-access one", pages.At(PAGE_SIZE - 8), 16, IoReadAccess,
            STATUS_ACCESS_VIOLATION },
        { "read-only page, read", pages.At(2 * PAGE_SIZE), 64, IoReadAccess, STATUS_SUCCESS },
        { "read-only page, write", pages.At(2 * PAGE_SIZE), 64, IoWriteAccess, STATUS_ACCESS_VIOLATION },
        { "read-only page, modify", pages.At(2 * PAGE_SIZE), 64, IoModifyAccess, STATUS_ACCESS_VIOLATION },
        { "unmapped page", pages.At(3 * PAGE_SIZE + 4), 4, IoReadAccess, STATUS_ACCESS_VIOLATION },
        { "null page", nullptr, 4, IoReadAccess, STATUS_ACCESS_VIOLATION },
        { "kernel half of the address space", reinterpret_cast<void*>(0xFFFF800000001000ull), 4, IoReadAccess,
            STATUS_ACCESS_VIOLATION },
    };
    // Each case goes through the MDL lock and then the plain probe, and both must give the same
    // status.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PMDL mdl = IoAllocateMdl(c.address, c.length, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        // The address identifies the unmapped case. The page goes only after IoAllocateMdl, whose
        // own allocation could otherwise land in the hole.
        if (c.address == pages.At(3 * PAGE_SIZE + 4))
            pages.Unmap(3);
        EXPECT_EQ(MmProbeAndLockPagesSafe(mdl, UserMode, c.operation), c.expected);
        // A failed probe must leave the MDL unlocked, so a caller has nothing to undo but the
        // allocation.
        EXPECT_EQ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0, c.expected == STATUS_SUCCESS);
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);

        // IoModifyAccess counts as a write, so it needs writable pages and fails on the read-only
        // one. The alignment of 1 below accepts any address, so no case can fail for misalignment
        // instead.
        const bool write = c.operation != IoReadAccess;
        NTSTATUS probe
            = write ? ProbeForWriteSafe(c.address, c.length, 1) : ProbeForReadSafe(c.address, c.length, 1);
        EXPECT_EQ(probe, c.expected);
    }
    EXPECT_EQ(PhysicalMemory::Instance().BorrowedPagesInUse(), 0u);
}

// The probe knows the calling thread's stack without asking the system: the part of
// a range inside the stack is good, what runs past its top is not.
TEST(MemoryMdl, ProbeOfStackRangesStopsAtTheTopOfTheStack)
{
    // A thread on a stack of our own, with a no-access page right above it.
    constexpr std::size_t kStackPages = 64;
    void* area = mmap(
        nullptr, (kStackPages + 1) * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // Stacks grow downwards, so the top is the high end: 64 * 4096 = 262144 bytes above area. The
    // one extra page starts exactly there.
    auto* top = static_cast<unsigned char*>(area) + kStackPages * PAGE_SIZE;
    ASSERT_EQ(mprotect(top, PAGE_SIZE, PROT_NONE), 0);
    struct Probe {
        const char* what;
        unsigned char* address;
        SIZE_T length;
        bool write;
        NTSTATUS expected;
        // No expected status is STATUS_PENDING, so a probe that never ran shows up as a failure.
        NTSTATUS got = STATUS_PENDING;
    } probes[] = {
        { "top of the stack, read", top - 64, 64, false, STATUS_SUCCESS },
        { "top of the stack, write", top - 64, 64, true, STATUS_SUCCESS },
        { "running past the top, read", top - 64, 128, false, STATUS_ACCESS_VIOLATION },
        { "running past the top, write", top - 64, 128, true, STATUS_ACCESS_VIOLATION },
        { "above the top", top, 16, false, STATUS_ACCESS_VIOLATION },
    };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // Takes the lowest address of the stack and its size, not its top. The no-access page is left
    // out of the size.
    ASSERT_EQ(pthread_attr_setstack(&attributes, area, kStackPages * PAGE_SIZE), 0);
    pthread_t thread;
    // The probes run on the new thread because the stack in question is the calling thread's.
    // Ranges of 128 bytes from top - 64 have 64 bytes inside the stack and 64 in the no-access
    // page.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* parameter) -> void* {
                      // The cast names an array of five, so the number must change along with the
                      // table above.
                      for (Probe& p : *static_cast<Probe(*)[5]>(parameter))
                          p.got = p.write ? ProbeForWriteSafe(p.address, p.length, 1)
                                          : ProbeForReadSafe(p.address, p.length, 1);
                      return nullptr;
                  },
                  &probes),
        0);
    // The join makes the results complete before they are read, and ends the use of the stack
    // before area is unmapped.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(p.got, p.expected);
    }
    unsigned char local[32];
    EXPECT_EQ(ProbeForWriteSafe(local, sizeof local, 1), STATUS_SUCCESS);
    munmap(area, (kStackPages + 1) * PAGE_SIZE);
}

// The documented idiom: the plain forms raise, and the driver's __except takes the status.
TEST(MemoryMdl, PlainFormsRaiseOnABadBuffer)
{
    Pages pages(1);
    pages.Protect(0, PROT_NONE);
    PMDL mdl = IoAllocateMdl(pages.At(0), 16, FALSE, FALSE, nullptr);
    // Starts as success so that a call that does not raise fails the check below.
    NTSTATUS raised = STATUS_SUCCESS;
    __try {
        MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        raised = GetExceptionCode();
    }
    EXPECT_EQ(raised, STATUS_ACCESS_VIOLATION);
    // The exception left the MDL unlocked, so it can be freed without an unlock.
    EXPECT_FALSE(mdl->MdlFlags & MDL_PAGES_LOCKED);
    IoFreeMdl(mdl);
    struct Probe {
        bool write;
        PVOID address;
        ULONG alignment;
        NTSTATUS expected;
    };
    // The page allows no access, so the misaligned rows are bad in two ways. They expect the
    // misalignment status, which shows that alignment is checked first.
    const Probe probes[] = {
        { false, pages.At(0), 1, STATUS_ACCESS_VIOLATION },
        { true, pages.At(0), 1, STATUS_ACCESS_VIOLATION },
        { false, pages.At(0) + 1, 4, STATUS_DATATYPE_MISALIGNMENT },
        { true, pages.At(0) + 2, 4, STATUS_DATATYPE_MISALIGNMENT },
    };
    for (const Probe& p : probes) {
        // Reset for each row; otherwise a probe that did not raise would pass on the status left
        // by the previous one.
        raised = STATUS_SUCCESS;
        __try {
            if (p.write)
                ProbeForWrite(p.address, 4, p.alignment);
            else
                ProbeForRead(p.address, 4, p.alignment);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            raised = GetExceptionCode();
        }
        EXPECT_EQ(raised, p.expected) << p.write << " " << p.address;
    }
    // Zero length is never checked; misalignment is its own failure.
    EXPECT_EQ(ProbeForReadSafe(pages.At(0), 0, 4), STATUS_SUCCESS);
    // These two lines fix only that the failure is neither success nor an access violation, not
    // which status it is.
    EXPECT_NE(ProbeForReadSafe(pages.At(0) + 1, 4, 4), STATUS_SUCCESS);
    EXPECT_NE(ProbeForReadSafe(pages.At(0) + 1, 4, 4), STATUS_ACCESS_VIOLATION);
}

TEST(MemoryMdl, MisusedMdlsAreRefused)
{
    std::vector<std::uint8_t> buffer(64);
    // One recorder lives through the whole test, so the counts below add up from step to step.
    kernel::FaultRecorder recorder;

    PMDL mdl = IoAllocateMdl(buffer.data(), 64, FALSE, FALSE, nullptr);
    MmUnlockPages(mdl); // never locked
    EXPECT_EQ(recorder.Count("mdl-misuse"), 1u);
    ASSERT_EQ(MmProbeAndLockPagesSafe(mdl, KernelMode, IoReadAccess), STATUS_SUCCESS);
    // The second lock is refused and reported, while the first stays in force. That is why the
    // free below still finds the MDL locked.
    EXPECT_NE(MmProbeAndLockPagesSafe(mdl, KernelMode, IoReadAccess), STATUS_SUCCESS); // locked twice
    EXPECT_EQ(recorder.Count("mdl-misuse"), 2u);
    IoFreeMdl(mdl); // still locked: reported, and the pages go back all the same
    EXPECT_EQ(recorder.Count("mdl-misuse"), 3u);
    EXPECT_EQ(PhysicalMemory::Instance().BorrowedPagesInUse(), 0u);

    // A zeroed MDL on the stack, not made by IoAllocateMdl. It carries no locked flag, so
    // unlocking it is reported like the first case.
    MDL foreign {};
    MmUnlockPages(&foreign);
    EXPECT_EQ(recorder.Count("mdl-misuse"), 4u);
}

// MDLs live in the pool under their tag, so one a driver forgets shows at unload.
TEST(MemoryMdl, MdlsAreCountedInThePool)
{
    auto held = [] { return kernel::PoolUsage("")["Mdl "].blocks; };
    // Compared as a difference, since other MDLs may already be held in the pool.
    const std::size_t before = held();
    std::vector<std::uint8_t> buffer(PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(buffer.data(), PAGE_SIZE, FALSE, FALSE, nullptr);
    EXPECT_EQ(held(), before + 1);
    IoFreeMdl(mdl);
    EXPECT_EQ(held(), before);
}

TEST(MemoryMdl, NonPagedPoolMdlMapsToItself)
{
    std::vector<std::uint8_t> block(3 * PAGE_SIZE);
    // The range starts 5 bytes into the block and runs for 8192, so it stays inside the three
    // pages allocated.
    PMDL mdl = IoAllocateMdl(block.data() + 5, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_TRUE(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), block.data() + 5);
    EXPECT_NE(MmGetMdlPfnArray(mdl)[0], 0u);
    // No unlock comes first: building the MDL did not lock the pages, and freeing it leaves none
    // borrowed.
    IoFreeMdl(mdl);
    EXPECT_EQ(PhysicalMemory::Instance().BorrowedPagesInUse(), 0u);
}

TEST(MemoryMdl, ContiguousMemoryIsConsecutiveOnTheBusBelowTheLimit)
{
    // The policy asks for scattered frames above 4 GiB, the opposite of what contiguous memory
    // needs. The block must be consecutive and below the limit all the same.
    MemoryPolicyScope policy(ScatteredAbove4GiB());
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    auto* block = static_cast<std::uint8_t*>(MmAllocateContiguousMemory(3 * PAGE_SIZE, highest));
    ASSERT_NE(block, nullptr);
    const LONGLONG first = MmGetPhysicalAddress(block).QuadPart;
    // first plus the size is one past the last byte, so it may equal 4 GiB exactly. The added 1
    // allows that case.
    EXPECT_LT(static_cast<std::uint64_t>(first) + 3 * PAGE_SIZE, kFourGiB + 1);
    EXPECT_EQ(MmGetPhysicalAddress(block + 2 * PAGE_SIZE + 7).QuadPart, first + 2 * PAGE_SIZE + 7);
    block[3 * PAGE_SIZE - 1] = 1;

    // An MDL over the block describes the block's own frames, not copies.
    PMDL mdl = IoAllocateMdl(block + 100, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    // A frame number drops the offset within the page, so the 100 bytes make no difference and
    // entry 0 is the block's first frame.
    EXPECT_EQ(static_cast<LONGLONG>(MmGetMdlPfnArray(mdl)[0] << PAGE_SHIFT), first);
    // Entry 2 exists because 100 + 8192 = 8292 bytes reach into a third page.
    EXPECT_EQ(MmGetMdlPfnArray(mdl)[2], MmGetMdlPfnArray(mdl)[0] + 2);
    EXPECT_EQ(PhysicalMemory::Instance().BorrowedPagesInUse(), 0u);
    IoFreeMdl(mdl);
    MmFreeContiguousMemory(block);

    // Created after the valid free, so the single report counted is the second free of the same
    // block.
    kernel::FaultRecorder recorder;
    MmFreeContiguousMemory(block);
    EXPECT_EQ(recorder.Count("mdl-misuse"), 1u);
}

TEST(MemoryMdl, MdlsChainOnTheirIrp)
{
    std::vector<std::uint8_t> a(16), b(16);
    IRP irp {};
    PMDL first = IoAllocateMdl(a.data(), 16, FALSE, FALSE, &irp);
    // TRUE marks a secondary buffer, which is appended to the IRP's chain. With FALSE, as above,
    // the MDL becomes the IRP's MdlAddress.
    PMDL second = IoAllocateMdl(b.data(), 16, TRUE, FALSE, &irp);
    EXPECT_EQ(irp.MdlAddress, first);
    EXPECT_EQ(first->Next, second);
    // A length of zero gives no MDL at all.
    EXPECT_EQ(IoAllocateMdl(a.data(), 0, FALSE, FALSE, nullptr), nullptr);
    IoFreeMdl(second);
    IoFreeMdl(first);
}

} // namespace
