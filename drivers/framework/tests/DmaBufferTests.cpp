// DMA buffers of the framework's board device: user buffers locked and kernel buffers
// mapped by request, their page tables filled by the board's engine at the right
// offsets, the table of 4096 slots, and buffers released while something still holds
// them.
#include "FrameworkFixture.h"

#include "drivers/FrameworkTestProtocol.h"

#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>
#include <lumaproto/BoardProtocol.h>

#include <win32/Sync.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;

constexpr std::size_t kPage = 4096;

// A region of user pages the test owns.
struct Region {
    // The mapping is anonymous, so pages start as zeros; the tests use that to see that bytes next
    // to a filled piece stay untouched. Its start is page-aligned, so an offset into bytes is also
    // the offset into its page.
    explicit Region(std::size_t pages)
        : size(pages * kPage)
        , bytes(static_cast<std::uint8_t*>(
              mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~Region() { munmap(bytes, size); }
    // Must stay declared before bytes: members initialise in declaration order, and the mmap call
    // reads size.
    std::size_t size;
    std::uint8_t* bytes;
};

class DmaBuffers : public BoardsTest {
protected:
    // The old policy is saved before the new one replaces it, and the new one is in place before
    // the driver loads. The handle is opened overlapped so that a request can pend instead of
    // blocking the test.
    void Load(kernel::MemoryPolicy policy = {})
    {
        saved = kernel::PhysicalMemory::Instance().Policy();
        restore = true;
        bus.SetMemoryPolicy(policy);
        LoadOver("fwtest", 1);
        device = Open("fwtest0", FILE_FLAG_OVERLAPPED);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    // The device handle goes first, then the fixture's own teardown, and the saved policy comes
    // back last. If Load never ran, restore is false and the policy is left alone.
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        BoardsTest::TearDown();
        if (restore)
            kernel::PhysicalMemory::Instance().SetPolicy(saved);
    }

    // Sends one request and waits for its end even when it pends, returning ERROR_SUCCESS or the
    // Win32 error. A null `on` means the fixture's own handle.
    DWORD Sync(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, HANDLE on = nullptr)
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(on != nullptr ? on : device, code, const_cast<void*>(in), inLength, out,
            outLength, &returned, &overlapped);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(on != nullptr ? on : device, &overlapped, &returned, TRUE);
        // Read before CloseHandle, which may overwrite the thread's last error.
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(overlapped.hEvent);
        return error;
    }

    // 0x801 for `length` bytes at `address`: the error, and the index when it succeeded.
    DWORD Lock(const void* address, std::uint32_t length, std::uint32_t* index, HANDLE on = nullptr)
    {
        // The index is preset to 0xFFFFFFFF, which none of the 4096 slots has, so a refused lock
        // cannot pass for slot 0.
        LockUserBufferIn in { reinterpret_cast<std::uint64_t>(address), length, 0 };
        *index = 0xFFFFFFFF;
        return Sync(Code(kLockUserBuffer), &in, sizeof in, index, sizeof *index, on);
    }
    DWORD Release(std::uint32_t index, HANDLE on = nullptr)
    {
        return Sync(Code(kReleaseDmaBuffer), &index, sizeof index, nullptr, 0, on);
    }
    // Has the board write seed, seed + 1, ... as bytes into the buffer. The offset counts from the
    // buffer's first byte, not from the start of its first page.
    DWORD Fill(std::uint32_t index, std::uint32_t offset, std::uint32_t length, std::uint32_t seed)
    {
        FwTestFillIn in { index, offset, length, seed };
        return Sync(Code(kFwTestFill), &in, sizeof in, nullptr, 0);
    }
    // Asks for the bus range at an offset. The request succeeds even when there is none; the
    // caller must look at found.
    FwTestRangeOut Range(
        std::uint32_t index, std::uint32_t offset, bool backward = false, std::uint32_t window = 4)
    {
        FwTestRangeIn in { index, offset, backward ? 1u : 0u, window };
        FwTestRangeOut out {};
        EXPECT_EQ(Sync(Code(kFwTestRange), &in, sizeof in, &out, sizeof out), ERROR_SUCCESS);
        return out;
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

    kernel::MemoryPolicy saved;
    bool restore = false;
    HANDLE device = INVALID_HANDLE_VALUE;
};

// Scattered frames above 4 GiB expose code that takes neighbouring pages to be contiguous or cuts
// a bus address to 32 bits.
kernel::MemoryPolicy ScatteredHigh()
{
    kernel::MemoryPolicy policy;
    policy.layout = kernel::FrameLayout::Scattered;
    policy.above4GiB = true;
    policy.seed = 31;
    return policy;
}

TEST_F(DmaBuffers, ABoardFillsALockedUserBufferThroughItsPageTable)
{
    Load(ScatteredHigh());
    Region region(5);
    // 0x345 + 0x3E00 = 0x4145, so the buffer ends 0x145 bytes into its fifth page, although its
    // length is less than four pages.
    const std::uint32_t start = 0x345, length = 4 * kPage - 0x200; // five scattered pages
    std::uint32_t index = 0;
    ASSERT_EQ(Lock(region.bytes + start, length, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u);
    // A piece that starts inside the first page and crosses three page boundaries.
    const std::uint32_t offset = 0x100, count = 3 * kPage + 7;
    ASSERT_EQ(Fill(index, offset, count, 0x21), ERROR_SUCCESS);
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(region.bytes[start + offset + i], static_cast<std::uint8_t>(0x21 + i)) << i;
    // The neighbours on both sides lie inside the locked buffer, so a fill that starts early or
    // runs long would change them.
    EXPECT_EQ(region.bytes[start + offset - 1], 0);
    EXPECT_EQ(region.bytes[start + offset + count], 0);

    const FwTestRangeOut first = Range(index, 0);
    EXPECT_EQ(first.found, 1u);
    EXPECT_GE(first.address, kernel::kFourGiB) << "the board's 64-bit flag lets pages above 4 GiB through";
    EXPECT_EQ(first.address & 0xFFF, start);
    // The range stops at the page's end, 4096 - 0x345 = 3259 bytes, because the next page lies
    // elsewhere on the bus.
    EXPECT_EQ(first.length, kPage - start);
    EXPECT_EQ(Range(index, length).found, 0u) << "an offset equal to the length is outside";
    // The last page has room after the buffer's end, so here the buffer's length cuts the range,
    // not the page.
    EXPECT_EQ(Range(index, length - 1).length, 1u);
    // Offset 3259 is the first byte of the second page: 0x345 + 0xCBB = 0x1000.
    EXPECT_EQ(Range(index, kPage - start, true, 1).length, kPage) << "the second page, found backward";
    EXPECT_EQ(Release(index), ERROR_SUCCESS);
    EXPECT_EQ(Release(index), ErrorOf(STATUS_UNSUCCESSFUL));
}

TEST_F(DmaBuffers, AKernelBufferIsMappedIntoTheCallerAndFilledThroughItsPages)
{
    Load(ScatteredHigh());
    AllocKernelBufferIn in { 3 * kPage, 0 };
    AllocKernelBufferOut out {};
    ASSERT_EQ(Sync(Code(kAllocKernelBuffer), &in, sizeof in, &out, sizeof out), ERROR_SUCCESS);
    ASSERT_NE(out.address, 0u);
    const FwTestRangeOut range = Range(out.index, 0);
    EXPECT_EQ(range.found, 1u);
    EXPECT_LT(range.address, kernel::kFourGiB) << "kernel buffers live below 4 GiB";
    // From 0x10 to 0x2010 the fill touches all three pages.
    ASSERT_EQ(Fill(out.index, 0x10, 2 * kPage, 0x90), ERROR_SUCCESS);
    // The returned address is valid in this process, so the test reads the board's writes directly
    // through it.
    const auto* view = reinterpret_cast<const std::uint8_t*>(out.address);
    for (std::uint32_t i = 0; i < 2 * kPage; ++i)
        ASSERT_EQ(view[0x10 + i], static_cast<std::uint8_t>(0x90 + i)) << i;
    EXPECT_EQ(Release(out.index), ERROR_SUCCESS);
}

TEST_F(DmaBuffers, KernelBufferSizesOutsideTheAdaptersReachAreRefused)
{
    Load();
    // Zero, one byte over 1 GiB, and a size that would wrap if rounded up to pages in 32 bits:
    // 0xFFFFFFFF + 0xFFF gives 0xFFE.
    for (std::uint32_t size : { 0u, 0x40000001u, 0xFFFFFFFFu }) {
        AllocKernelBufferIn in { size, 0 };
        AllocKernelBufferOut out {};
        EXPECT_EQ(Sync(Code(kAllocKernelBuffer), &in, sizeof in, &out, sizeof out),
            ErrorOf(STATUS_INVALID_PARAMETER))
            << size;
    }
    Region region(1);
    std::uint32_t index = 0;
    ASSERT_EQ(Lock(region.bytes, 16, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u) << "no refused request took a slot";
}

TEST_F(DmaBuffers, UnlockableRangesFailTheProbeAndTakeNoSlot)
{
    Load();
    kernel::FaultRecorder recorder;
    // In order: a null address, a range in the lowest page, one whose end wraps past 2^64 to
    // 0x1000, and one that starts in the last page below 2^47 and runs beyond it.
    const struct {
        std::uint64_t address;
        std::uint32_t length;
    } cases[]
        = { { 0, 4096 }, { 0x10, 16 }, { 0xFFFFFFFFFFFFF000ull, 8192 }, { 0x00007FFFFFFFF000ull, 0x2000 } };
    for (const auto& c : cases) {
        LockUserBufferIn in { c.address, c.length, 0 };
        std::uint32_t index = 0;
        EXPECT_NE(Sync(Code(kLockUserBuffer), &in, sizeof in, &index, sizeof index), ERROR_SUCCESS)
            << c.address;
    }
    EXPECT_TRUE(debug.Contains("CDmaBuffer::Lock: Cannot lock buffer\n"));
    Region region(1);
    std::uint32_t index = 0;
    ASSERT_EQ(Lock(region.bytes, 16, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u);
}

TEST_F(DmaBuffers, TheMapRegisterQueryAnswersWhetherTheAdapterGrantedAGigabyte)
{
    kernel::MemoryPolicy few;
    few.mapRegisterLimit = 16;
    for (auto [policy, many] : { std::pair { kernel::MemoryPolicy {}, 1u }, std::pair { few, 0u } }) {
        Load(policy);
        // Neither valid answer, so an output left unwritten fails the comparison.
        std::uint32_t answer = 9;
        EXPECT_EQ(Sync(Code(kQueryMapRegisters), nullptr, 0, &answer, sizeof answer), ERROR_SUCCESS);
        EXPECT_EQ(answer, many);
        CloseHandle(device);
        // Each pass loads the driver anew under its own policy, so handle and driver must be gone
        // before the next Load. Resetting the handle also keeps TearDown from closing it twice.
        device = INVALID_HANDLE_VALUE;
        host.Unload(loaded);
        loaded.clear();
        boards.clear();
    }
}

// A buffer keeping its map registers holds the next mapping back: the request pends
// until the first buffer is released, then gives its index.
class HeldRegisters : public DmaBuffers {
protected:
    void SetUp() override
    {
        kernel::MemoryPolicy policy;
        // One register serves one page, so a page-aligned lock of four pages uses up the whole
        // limit.
        policy.mapRegisterLimit = 4;
        Load(policy);
    }

    // Starts 0x801 without waiting; true when it is pending.
    bool StartLock(const void* address, std::uint32_t length, HANDLE on)
    {
        in = { reinterpret_cast<std::uint64_t>(address), length, 0 };
        overlapped = {};
        overlapped.hEvent = event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD returned = 0;
        // A lock that completes at once, or fails outright, gives false; only a request left
        // pending gives true.
        return !DeviceIoControl(on, Code(kLockUserBuffer), &in, sizeof in, &pendingIndex, sizeof pendingIndex,
                   &returned, &overlapped)
            && GetLastError() == ERROR_IO_PENDING;
    }
    // Pumps the kernel, then looks without waiting, so a request still pending gives false instead
    // of hanging the test. One that ended in failure counts as finished, with its error in *error.
    bool Finished(HANDLE on, DWORD* error)
    {
        kernel::Pump();
        DWORD returned = 0;
        if (GetOverlappedResult(on, &overlapped, &returned, FALSE)) {
            *error = ERROR_SUCCESS;
            return true;
        }
        *error = GetLastError();
        return *error != ERROR_IO_INCOMPLETE;
    }
    void TearDown() override
    {
        if (event != nullptr)
            CloseHandle(event);
        DmaBuffers::TearDown();
    }

    // Members rather than locals: the overlapped structure and the output index are written when
    // the request completes, after StartLock has returned. There is one set, so a test can have
    // one lock pending at a time.
    LockUserBufferIn in {};
    OVERLAPPED overlapped {};
    HANDLE event = nullptr;
    std::uint32_t pendingIndex = 0xFFFFFFFF;
};

TEST_F(HeldRegisters, ALockPendsUntilTheBufferHoldingTheRegistersIsReleased)
{
    Region first(4), second(2);
    std::uint32_t held = 0;
    ASSERT_EQ(Lock(first.bytes, 4 * kPage, &held), ERROR_SUCCESS);
    ASSERT_TRUE(StartLock(second.bytes, 2 * kPage, device));
    DWORD error = 0;
    EXPECT_FALSE(Finished(device, &error)) << "the four registers are held";
    // The pending lock already occupies slot 1, though its caller has not been given the index
    // yet.
    EXPECT_EQ(Range(1, 0).found, 0u) << "a buffer not mapped yet has no bus range";
    ASSERT_EQ(Release(held), ERROR_SUCCESS);
    ASSERT_TRUE(Finished(device, &error));
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(pendingIndex, 1u);
    ASSERT_EQ(Fill(1, 0, 2 * kPage, 3), ERROR_SUCCESS);
    // The first byte of the second page: 3 + 4096 is 3 again in a byte.
    EXPECT_EQ(second.bytes[kPage], static_cast<std::uint8_t>(3 + kPage));
}

// 0x802 frees the slot at once; the pending request's hold keeps the buffer until the
// mapping came and went, and nothing is left behind.
TEST_F(HeldRegisters, ReleasingAnIndexWhoseRequestStillPendsKeepsTheBufferForTheRequest)
{
    Region first(4), second(2);
    std::uint32_t held = 0;
    ASSERT_EQ(Lock(first.bytes, 4 * kPage, &held), ERROR_SUCCESS);
    ASSERT_TRUE(StartLock(second.bytes, 2 * kPage, device));
    EXPECT_EQ(Release(1), ERROR_SUCCESS);
    EXPECT_EQ(Release(1), ErrorOf(STATUS_UNSUCCESSFUL));
    ASSERT_EQ(Release(held), ERROR_SUCCESS);
    DWORD error = 0;
    // Only the request's end is required here; its result is left open.
    ASSERT_TRUE(Finished(device, &error));
    std::uint32_t index = 0;
    Region third(1);
    ASSERT_EQ(Lock(third.bytes, 64, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u) << "both slots are free again";
}

TEST_F(HeldRegisters, ClosingAHandleWithALockPendingLeavesNothing)
{
    // Slots belong to the handle that locked them, so closing this one must free slot 1 and leave
    // slot 0 to the first handle.
    HANDLE other = Open("fwtest0", FILE_FLAG_OVERLAPPED);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Region first(4), second(2);
    std::uint32_t held = 0;
    ASSERT_EQ(Lock(first.bytes, 4 * kPage, &held), ERROR_SUCCESS);
    ASSERT_TRUE(StartLock(second.bytes, 2 * kPage, other));
    CloseHandle(other); // cleanup frees the pending buffer's slot
    ASSERT_EQ(Release(held), ERROR_SUCCESS);
    // Lets the mapping that waited for the registers run its course before the next lock looks for
    // a slot.
    kernel::Pump();
    std::uint32_t index = 0;
    ASSERT_EQ(Lock(second.bytes, 64, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u);
    // Created before the close and the unload so that it records whatever they report. The
    // message's front() is evaluated only when the list is not empty.
    kernel::FaultRecorder recorder;
    CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
    host.Unload(loaded);
    loaded.clear();
    EXPECT_TRUE(recorder.Faults().empty())
        << recorder.Faults().front().rule << ": " << recorder.Faults().front().detail;
}

TEST_F(DmaBuffers, TheTableHolds4096AndReusesTheLowestFreedSlotOnceFull)
{
    Load();
    Region region(1);
    std::uint32_t index = 0;
    // Locking the same bytes again is no duplicate: each lock takes a slot of its own, in
    // ascending order.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(Lock(region.bytes, 16, &index), ERROR_SUCCESS) << i;
        ASSERT_EQ(index, i);
    }
    EXPECT_EQ(Lock(region.bytes, 16, &index), ErrorOf(STATUS_UNSUCCESSFUL));
    // Slot 10 is freed before slot 5, so getting 5 next shows that the lowest free slot wins, not
    // the one freed first.
    ASSERT_EQ(Release(10), ERROR_SUCCESS);
    ASSERT_EQ(Release(5), ERROR_SUCCESS);
    ASSERT_EQ(Lock(region.bytes, 16, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 5u);
    ASSERT_EQ(Lock(region.bytes, 16, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 10u);
    // Indexes are compared unsigned and need a filled slot.
    EXPECT_EQ(Release(0xFFFFFFFF), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Release(4096), ErrorOf(STATUS_UNSUCCESSFUL));
    // The high-water mark falls past every empty slot below the one removed last.
    for (std::uint32_t i = 4095; i >= 1; --i)
        ASSERT_EQ(Release(i), ERROR_SUCCESS) << i;
    // The loop stops at 1 and slot 0 stays held, so the lowest free slot is 1.
    ASSERT_EQ(Lock(region.bytes, 16, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 1u);
}

} // namespace
} // namespace framework::test
