// DMA adapters as a bus-master driver uses them, with the test board's engine
// putting bytes into host memory by the bus addresses the adapter gave.
#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace simpci;
using namespace testboard;
using kernel::kFourGiB;
using kernel::PhysicalMemory;

// Drives the kernel's DMA adapter calls as a driver would and lets the simulated board move real
// bytes through the bus addresses they return. A test gets an adapter, locks a buffer into an MDL,
// and maps it through a channel callback or a scatter-gather list. The board's engine then copies
// between its memory and those addresses, and the test compares bytes on both sides. Teardown runs
// the other way: mapping, locked pages, MDL, adapter. The tests share one process-wide memory
// policy, which the fixture saves and restores, and a virtual clock that has to move before a
// transfer completes.
struct PageTableEntry {
    std::uint64_t bus;
    ULONG length;
    ULONG offset;
};

// A buffer's mapping the way the drivers build it: map the whole MDL piece by piece
// in the adapter-control routine and keep the registers.
struct BufferMapping {
    // The adapter and the MDL must be set before a channel is asked for, because OnChannel works
    // from them. It fills in the rest.
    PDMA_ADAPTER adapter = nullptr;
    PMDL mdl = nullptr;
    // Kept because FlushAdapterBuffers and FreeMapRegisters need the same base again long after
    // the callback has returned.
    PVOID base = nullptr;
    std::vector<PageTableEntry> entries;
    // Still 0 after a request means that the request is waiting for registers.
    int calls = 0;

    static IO_ALLOCATION_ACTION OnChannel(PDEVICE_OBJECT, PIRP, PVOID mapRegisterBase, PVOID context)
    {
        auto* self = static_cast<BufferMapping*>(context);
        ++self->calls;
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        self->base = mapRegisterBase;
        ULONG remaining = MmGetMdlByteCount(self->mdl);
        auto* current = static_cast<PUCHAR>(MmGetMdlVirtualAddress(self->mdl));
        ULONG offset = 0;
        while (remaining > 0) {
            // Goes in as the bytes still to map and comes back as the bytes this piece covers.
            // With scattered frames, 0x3000 bytes starting 0x234 into a page come out as 0xDCC,
            // 0x1000, 0x1000 and 0x234.
            ULONG length = remaining;
            PHYSICAL_ADDRESS bus = self->adapter->DmaOperations->MapTransfer(
                self->adapter, self->mdl, mapRegisterBase, current, &length, FALSE);
            // A piece of no length would leave remaining unchanged and the loop without an end.
            // The test then sees too few entries and fails.
            if (length == 0)
                break;
            // The offset is counted from the start of the MDL, so ReleaseBuffer can work out the
            // virtual address of the piece again.
            self->entries.push_back({ static_cast<std::uint64_t>(bus.QuadPart), length, offset });
            current += length;
            offset += length;
            remaining -= length;
        }
        // Gives the adapter object back at once, so other requests can run, but keeps the
        // registers until FreeMapRegisters. The mapping has to outlive this callback for the board
        // to use it.
        return DeallocateObjectKeepRegisters;
    }
};

// Whole pages straight from the system, aligned and zero-filled. Tests choose their own offset
// into the first page, and the zeros show whether the board wrote outside the buffer. Pages must
// be unlocked before this goes out of scope and unmaps them.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t pages)
        : pages_(pages)
    {
        void* at
            = mmap(nullptr, pages * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<std::uint8_t*>(at);
    }
    ~PageBuffer() { munmap(base_, pages_ * PAGE_SIZE); }
    std::uint8_t* At(std::size_t offset) { return base_ + offset; }

private:
    std::uint8_t* base_;
    std::size_t pages_;
};

class DmaAdapter : public ::testing::Test {
protected:
    // The memory policy belongs to a process-wide object, so it is saved before a test can change
    // it. Binding the device object to the board is what lets IoGetDmaAdapter find the board, and
    // an unbound object gets no adapter.
    void SetUp() override
    {
        saved = PhysicalMemory::Instance().Policy();
        bus.Plug(board, 1, 0, 7);
        kernel::HardwareBus::Instance().BindDevice(&pdo, &board);
        // The memory bit makes the board answer at its register windows, and the bus-master bit
        // lets its engine reach host memory. Without either one, the transfers below couldn't
        // work.
        ASSERT_TRUE(board.WriteConfig(
            kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER));
        regs = board.Window(0);
    }
    // Undoes SetUp. Without it, later tests in the process would inherit the scattered frames or
    // the register limit of this one.
    void TearDown() override
    {
        kernel::HardwareBus::Instance().UnbindDevice(&pdo);
        PhysicalMemory::Instance().SetPolicy(saved);
    }

    // Frames handed out in no order and above 4 GiB, where a request allows.
    void UseScatteredFramesAbove4GiB(std::uint64_t seed = kernel::MemoryPolicy {}.seed)
    {
        // The seed fixes the order of the frames, so a test that needs no two of them to be
        // neighbours gets the same layout on every run.
        kernel::MemoryPolicy policy;
        policy.layout = kernel::FrameLayout::Scattered;
        policy.above4GiB = true;
        policy.seed = seed;
        bus.SetMemoryPolicy(policy);
    }

    // A 64-bit master's adapter on a bus with only `limit` map registers to give.
    void GetAdapterWithMapRegisters(ULONG limit, PDMA_ADAPTER* adapter)
    {
        // The length asked for below is 0x100000, or 256 pages, far above the limits the tests
        // pass. The count granted is therefore decided by the limit and not by the length.
        kernel::MemoryPolicy policy;
        policy.mapRegisterLimit = limit;
        bus.SetMemoryPolicy(policy);
        ULONG granted = 0;
        *adapter = GetAdapter(true, 0x100000, &granted);
        // A failed ASSERT leaves this helper and not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(granted, limit);
    }

    PDMA_ADAPTER GetAdapter(bool dma64, ULONG maximumLength, ULONG* granted)
    {
        // Starts zeroed, so the fields not named below are off. The 64-bit flag is the one that
        // varies, and it decides whether the adapter may hand out addresses above 4 GiB.
        DEVICE_DESCRIPTION description {};
        description.Version = DEVICE_DESCRIPTION_VERSION;
        description.Master = TRUE;
        description.ScatterGather = TRUE;
        description.Dma32BitAddresses = TRUE;
        description.Dma64BitAddresses = dma64;
        description.InterfaceType = PCIBus;
        description.DmaWidth = Width32Bits;
        description.MaximumLength = maximumLength;
        return IoGetDmaAdapter(&pdo, &description, granted);
    }

    // Runs the board's engine: `length` bytes of its memory (filled with `seed`
    // counting up) to the host at `address`; returns its DMA status.
    std::uint32_t BoardWrites(std::uint64_t address, std::uint32_t length, std::uint8_t seed)
    {
        // The board has its registers in window 0 and its memory in window 1. The bytes count up
        // from seed and wrap after 255, so byte i is (seed + i) modulo 256.
        kernel::RegisterWindow* ram = board.Window(1);
        for (std::uint32_t i = 0; i < length; ++i)
            ram->Write(TB_RAM + i, 1, static_cast<std::uint8_t>(seed + i));
        return RunEngine(address, length, TB_DOORBELL_DMA_TO_HOST);
    }
    // Programs one transfer and sees it through to the end. The doorbell comes last because it
    // starts the engine with whatever address and length the registers hold at that moment.
    std::uint32_t RunEngine(std::uint64_t address, std::uint32_t length, std::uint32_t command)
    {
        regs->Write(TB_REG_DMA_ADDRESS_LOW, 4, static_cast<std::uint32_t>(address));
        regs->Write(TB_REG_DMA_ADDRESS_HIGH, 4, static_cast<std::uint32_t>(address >> 32));
        regs->Write(TB_REG_DMA_LENGTH, 4, length);
        regs->Write(TB_REG_DOORBELL, 4, command);
        // Ringing the doorbell only schedules the transfer. The clock has to pass its finishing
        // time and the due events have to run before the status means anything.
        clock.AdvanceBy(TB_DMA_TIME_NS);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
        // A register that can't be read counts as 0, which matches neither a finished transfer nor
        // a failed one.
        std::uint32_t status = regs->Read(TB_REG_DMA_STATUS, 4).value_or(0);
        // Acknowledges the finished transfer, so the next one starts with the interrupt bit clear.
        regs->Write(TB_REG_INT_STATUS, 4, TB_INT_DMA_DONE);
        return status;
    }
    // AllocateAdapterChannel is refused below DISPATCH_LEVEL, hence the raise. Success may also
    // mean that the request was queued, so the mapping must stay alive until its callback has run,
    // and tests check calls to see whether it has.
    void MapBuffer(BufferMapping& mapping, ULONG registers)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(mapping.adapter->DmaOperations->AllocateAdapterChannel(
                      mapping.adapter, &device, registers, &BufferMapping::OnChannel, &mapping),
            STATUS_SUCCESS);
        KeLowerIrql(old);
    }
    // Flushes each mapped piece before the registers go, as the flush still needs them. The
    // register count must be the one given to MapBuffer. Freeing can run a waiting request right
    // here, at DISPATCH_LEVEL.
    void ReleaseBuffer(BufferMapping& mapping, ULONG registers)
    {
        for (const PageTableEntry& entry : mapping.entries)
            mapping.adapter->DmaOperations->FlushAdapterBuffers(mapping.adapter, mapping.mdl, mapping.base,
                static_cast<PUCHAR>(MmGetMdlVirtualAddress(mapping.mdl)) + entry.offset, entry.length, FALSE);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        mapping.adapter->DmaOperations->FreeMapRegisters(mapping.adapter, mapping.base, registers);
        KeLowerIrql(old);
    }

    kernel::MemoryPolicy saved;
    // Time stands still unless a test moves it, so a transfer can be caught just before and just
    // after it ends.
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard board;
    DEVICE_OBJECT pdo {};
    // Stands for the driver's own device and is handed to the channel and list calls. The one
    // above it is the bus's device, which the adapter is obtained for.
    DEVICE_OBJECT device {};
    kernel::RegisterWindow* regs = nullptr;
};

// A user buffer on scattered frames above 4 GiB: the pieces are the frames, and
// what the board writes by those addresses lands in the user's bytes.
TEST_F(DmaAdapter, UserBufferOnScatteredFramesReceivesTheBoardsBytes)
{
    UseScatteredFramesAbove4GiB(9);

    ULONG granted = 0;
    BufferMapping mapping;
    mapping.adapter = GetAdapter(true, 0x40000000, &granted);
    ASSERT_NE(mapping.adapter, nullptr);
    // 0x40000 registers of one 4 KiB page each cover the 0x40000000 bytes asked for.
    EXPECT_EQ(granted, 0x40000u);

    PageBuffer user(4);
    // The last byte is at 0x234 + 0x3000 - 1 = 0x3233, in the fourth page, although the length is
    // just three pages.
    const ULONG offset = 0x234, length = 3 * PAGE_SIZE; // four pages touched
    mapping.mdl = IoAllocateMdl(user.At(offset), length, FALSE, FALSE, nullptr);
    // The MDL has no frame numbers until its pages are locked. Write access is asked for because
    // the board will write into them.
    ASSERT_EQ(MmProbeAndLockPagesSafe(mapping.mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    MapBuffer(mapping, 4);
    EXPECT_EQ(mapping.calls, 1);

    const PPFN_NUMBER pfns = MmGetMdlPfnArray(mapping.mdl);
    ASSERT_EQ(mapping.entries.size(), 4u) << "one piece per frame: no two are neighbours";
    ULONG expectedOffset = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const PageTableEntry& e = mapping.entries[i];
        EXPECT_EQ(e.bus >> PAGE_SHIFT, pfns[i]);
        EXPECT_EQ(e.bus & (PAGE_SIZE - 1), i == 0 ? offset : 0u);
        EXPECT_GE(e.bus, kFourGiB);
        EXPECT_EQ(e.offset, expectedOffset);
        // The first piece runs to the end of its page, 0x1000 - 0x234 = 0xDCC bytes, and the last
        // holds the remaining 0x234. Together with two full pages they add up to the length.
        EXPECT_EQ(e.length, i == 0 ? PAGE_SIZE - offset : i == 3 ? offset : PAGE_SIZE);
        expectedOffset += e.length;
    }

    for (std::size_t i = 0; i < 4; ++i) {
        const PageTableEntry& e = mapping.entries[i];
        // The pieces start their patterns at 0, 16, 32 and 48, so two pieces delivered to each
        // other's frames would show.
        EXPECT_EQ(BoardWrites(e.bus, e.length, static_cast<std::uint8_t>(i * 16)), TB_DMA_DONE);
        // Steps through a sample of the bytes. 97 shares no factor with the 256-byte repeat of the
        // pattern, so the samples don't keep landing on the same value.
        for (ULONG b = 0; b < e.length; b += 97)
            ASSERT_EQ(*user.At(offset + e.offset + b), static_cast<std::uint8_t>(i * 16 + b))
                << "piece " << i;
    }
    EXPECT_EQ(*user.At(offset - 1), 0) << "nothing before the buffer";

    ReleaseBuffer(mapping, 4);
    {
        kernel::FaultRecorder recorder;
        // The engine still finishes, but with the error bit set, and the recorder takes the fault
        // that the kernel reports.
        EXPECT_EQ(BoardWrites(mapping.entries[1].bus, 16, 0), TB_DMA_DONE | TB_DMA_ERROR)
            << "registers freed: the range is no longer the board's";
        EXPECT_EQ(recorder.Count("DMA_NOT_MAPPED"), 1u);
    }
    // The pages are unlocked while the MDL still describes them, then the MDL is freed, and the
    // adapter goes last because the flush and free calls above went through it.
    MmUnlockPages(mapping.mdl);
    IoFreeMdl(mapping.mdl);
    mapping.adapter->DmaOperations->PutDmaAdapter(mapping.adapter);
}

TEST_F(DmaAdapter, ConsecutiveFramesMakeOnePiece)
{
    bus.SetMemoryPolicy(kernel::MemoryPolicy {});
    ULONG granted = 0;
    BufferMapping mapping;
    mapping.adapter = GetAdapter(false, 0x10000, &granted);
    // 0x10000 bytes are 16 pages, but a buffer that starts inside a page can touch 17.
    EXPECT_EQ(granted, 17u);
    PageBuffer user(3);
    // Starts 8 bytes into the first page and stops 8 bytes short of the end of the third.
    mapping.mdl = IoAllocateMdl(user.At(8), 3 * PAGE_SIZE - 16, FALSE, FALSE, nullptr);
    ASSERT_EQ(MmProbeAndLockPagesSafe(mapping.mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    const PPFN_NUMBER pfns = MmGetMdlPfnArray(mapping.mdl);
    // The one-piece result below depends on this layout, so it is checked first. With other frames
    // the test would fail for the wrong reason.
    ASSERT_TRUE(pfns[1] == pfns[0] + 1 && pfns[2] == pfns[1] + 1) << "fresh pages lie in order on the bus";
    MapBuffer(mapping, 3);
    ASSERT_EQ(mapping.entries.size(), 1u);
    EXPECT_EQ(mapping.entries[0].length, 3 * PAGE_SIZE - 16);
    EXPECT_EQ(mapping.entries[0].bus, (pfns[0] << PAGE_SHIFT) + 8);
    // Starts at byte 8 + 4096 - 100 = 4004 of the user's pages, so 92 bytes land in the first page
    // and 108 in the second. Byte 150 of the transfer carries 1 + 150 = 151.
    EXPECT_EQ(BoardWrites(mapping.entries[0].bus + PAGE_SIZE - 100, 200, 1), TB_DMA_DONE)
        << "across a page boundary";
    EXPECT_EQ(*user.At(8 + PAGE_SIZE - 100 + 150), 151);
    ReleaseBuffer(mapping, 3);
    MmUnlockPages(mapping.mdl);
    IoFreeMdl(mapping.mdl);
    mapping.adapter->DmaOperations->PutDmaAdapter(mapping.adapter);
}

// A kernel buffer shown to user mode: what the board writes into its frames is what
// the user's view reads.
TEST_F(DmaAdapter, KernelBufferMappedToUserSeesTheBoardsBytes)
{
    kernel::MemoryPolicy policy;
    // The frames are scattered but not above 4 GiB, which suits the 32-bit adapter used here. Two
    // pages then give two pieces.
    policy.layout = kernel::FrameLayout::Scattered;
    bus.SetMemoryPolicy(policy);
    ULONG granted = 0;
    BufferMapping mapping;
    mapping.adapter = GetAdapter(false, 0x10000, &granted);
    PHYSICAL_ADDRESS low, high, skip;
    low.QuadPart = 0;
    // The highest address allowed is the last byte below 4 GiB, the furthest a 32-bit master can
    // reach.
    high.QuadPart = 0xFFFFFFFF;
    skip.QuadPart = 0;
    mapping.mdl = MmAllocatePagesForMdl(low, high, skip, 2 * PAGE_SIZE);
    ASSERT_NE(mapping.mdl, nullptr);
    auto* user = static_cast<std::uint8_t*>(
        MmMapLockedPagesSpecifyCache(mapping.mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(user, nullptr);
    MapBuffer(mapping, 2);
    ASSERT_EQ(mapping.entries.size(), 2u);
    // The second piece is the second page. Its bytes 10 to 29 receive 0x30 to 0x43.
    EXPECT_EQ(BoardWrites(mapping.entries[1].bus + 10, 20, 0x30), TB_DMA_DONE);
    EXPECT_EQ(user[PAGE_SIZE + 10], 0x30);
    EXPECT_EQ(user[PAGE_SIZE + 29], 0x30 + 19);
    ReleaseBuffer(mapping, 2);
    // The user's view goes before the frames behind it. MmFreePagesFromMdl returns the pages but
    // not the MDL, which needs its own free.
    MmUnmapLockedPages(user, mapping.mdl);
    MmFreePagesFromMdl(mapping.mdl);
    IoFreeMdl(mapping.mdl);
    mapping.adapter->DmaOperations->PutDmaAdapter(mapping.adapter);
}

// Map registers are a counted resource: a request that needs more than are left waits,
// and runs when the holder frees them.
TEST_F(DmaAdapter, ChannelRequestWaitsForMapRegisters)
{
    PDMA_ADAPTER adapter = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetAdapterWithMapRegisters(4, &adapter));

    struct Request {
        // What the callback tells the adapter to keep. The requests differ in this alone, so one
        // routine serves for all of them.
        IO_ALLOCATION_ACTION action;
        PVOID base = nullptr;
        int calls = 0;
        static IO_ALLOCATION_ACTION Run(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context)
        {
            auto* self = static_cast<Request*>(context);
            self->base = base;
            ++self->calls;
            return self->action;
        }
    };
    Request first { DeallocateObjectKeepRegisters }, second { DeallocateObjectKeepRegisters },
        third { KeepObject }, fourth { DeallocateObject };
    KIRQL old;
    // The level stays raised for the whole sequence, since both the allocations and the frees need
    // DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    auto allocate = [&](Request& r, ULONG count) {
        return adapter->DmaOperations->AllocateAdapterChannel(adapter, &device, count, &Request::Run, &r);
    };
    // Takes three of the four registers and keeps them after the callback returns.
    EXPECT_EQ(allocate(first, 3), STATUS_SUCCESS);
    EXPECT_EQ(first.calls, 1) << "registers free: runs at once";
    // Queuing is a success too, so the status alone doesn't say whether the callback ran.
    EXPECT_EQ(allocate(second, 2), STATUS_SUCCESS);
    EXPECT_EQ(second.calls, 0) << "one register left: waits";
    // The one free register would be enough, but letting this request pass could starve the one
    // ahead of it.
    EXPECT_EQ(allocate(third, 1), STATUS_SUCCESS);
    EXPECT_EQ(third.calls, 0) << "queued behind the second, in order";
    // Five can't be met however many registers come back, so the request is refused and not
    // queued.
    EXPECT_EQ(allocate(fourth, 5), STATUS_INSUFFICIENT_RESOURCES) << "more than the adapter has";

    // One free plus three returned makes four. The second request takes two and the third takes
    // one, both inside this call, which leaves one.
    adapter->DmaOperations->FreeMapRegisters(adapter, first.base, 3);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(third.calls, 1) << "enough left for the third too";
    // A register is free, but the third request returned KeepObject and still owns the adapter.
    // FreeAdapterChannel ends that and runs the fourth.
    EXPECT_EQ(allocate(fourth, 1), STATUS_SUCCESS);
    EXPECT_EQ(fourth.calls, 0) << "the third kept the adapter object";
    adapter->DmaOperations->FreeAdapterChannel(adapter);
    EXPECT_EQ(fourth.calls, 1);
    adapter->DmaOperations->FreeMapRegisters(adapter, second.base, 2);
    KeLowerIrql(old);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(DmaAdapter, CommonBufferIsContiguousAndBelowFourGiBForThirtyTwoBitMasters)
{
    UseScatteredFramesAbove4GiB();
    for (bool dma64 : { false, true }) {
        SCOPED_TRACE(dma64 ? "64-bit master" : "32-bit master");
        ULONG granted = 0;
        // The maximum length of 0 is enough here because the test maps no transfers and takes
        // common buffers alone.
        PDMA_ADAPTER adapter = GetAdapter(dma64, 0, &granted);
        PHYSICAL_ADDRESS logical;
        const ULONG length = 3 * PAGE_SIZE;
        auto* buffer = static_cast<std::uint8_t*>(
            adapter->DmaOperations->AllocateCommonBuffer(adapter, length, &logical, TRUE));
        ASSERT_NE(buffer, nullptr);
        const auto address = static_cast<std::uint64_t>(logical.QuadPart);
        // Checked in both directions: the 32-bit master's buffer must lie below the line, and the
        // 64-bit one above it, where the policy puts frames.
        EXPECT_EQ(address < kFourGiB, !dma64);
        for (ULONG page = 0; page < 3; ++page)
            EXPECT_EQ(MmGetPhysicalAddress(buffer + page * PAGE_SIZE).QuadPart,
                static_cast<LONGLONG>(address + page * PAGE_SIZE));
        // The board sees the buffer as one range, in either direction.
        EXPECT_EQ(BoardWrites(address + PAGE_SIZE - 50, 100, 7), TB_DMA_DONE);
        // The transfer starts 50 bytes before the second page, so its last byte, number 99, lands
        // at 49 in that page with the value 7 + 99 = 106.
        EXPECT_EQ(buffer[PAGE_SIZE + 49], 7 + 99);
        std::memcpy(buffer + 2 * PAGE_SIZE, "\x01\x02\x03\x04", 4);
        EXPECT_EQ(RunEngine(address + 2 * PAGE_SIZE, 4, TB_DOORBELL_DMA_FROM_HOST), TB_DMA_DONE);
        // The four bytes are read as one little-endian word, so the first byte is the lowest.
        EXPECT_EQ(board.Window(1)->Read(TB_RAM, 4), 0x04030201u);

        adapter->DmaOperations->FreeCommonBuffer(adapter, length, logical, buffer, TRUE);
        {
            kernel::FaultRecorder recorder;
            // The bus address still has the same number but no longer leads anywhere once the
            // buffer is freed.
            EXPECT_EQ(BoardWrites(address, 4, 0), TB_DMA_DONE | TB_DMA_ERROR);
        }
        adapter->DmaOperations->PutDmaAdapter(adapter);
    }
}

// Mappings the process holds now: the host caps them (about 65,000).
std::size_t ProcessMappings()
{
    // Linux lists one mapping per line in this file, so counting lines counts mappings.
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);)
        ++lines;
    return lines;
}

// Ten DMA programs' worth of one-page common buffers, more than the host's mapping cap
// if each took a mapping: all out at once, each reaching the same bytes through its
// virtual address as the board does through its bus address; then all freed.
TEST_F(DmaAdapter, TenProgramsOfOnePageCommonBuffersTakeNoMappingOfTheirOwn)
{
    UseScatteredFramesAbove4GiB(5);
    ULONG granted = 0;
    PDMA_ADAPTER adapter = GetAdapter(true, 0, &granted);
    ASSERT_NE(adapter, nullptr);
    struct Buffer {
        std::uint8_t* address;
        PHYSICAL_ADDRESS logical;
        ULONG length;
    };
    // 78,700 buffers. One mapping apiece would run into the host's cap before the loop finished.
    constexpr std::size_t kBuffers = 10 * 7870;
    const std::size_t framesBefore = PhysicalMemory::Instance().OwnFramesInUse();
    const std::size_t mappingsBefore = ProcessMappings();
    std::vector<Buffer> buffers;
    // The storage is taken once, so the vector doesn't grow again and again while mappings are
    // being counted.
    buffers.reserve(kBuffers);
    for (std::size_t i = 0; i < kBuffers; ++i) {
        Buffer buffer { nullptr, {}, i % 3 == 0 ? 100u : PAGE_SIZE }; // short ones still take a page
        buffer.address = static_cast<std::uint8_t*>(
            adapter->DmaOperations->AllocateCommonBuffer(adapter, buffer.length, &buffer.logical, FALSE));
        ASSERT_NE(buffer.address, nullptr) << "buffer " << i;
        buffers.push_back(buffer);
    }
    // The allowance of 64 leaves room for the larger blocks behind the buffers and for the test's
    // own memory, yet is tiny next to the number of buffers.
    EXPECT_LT(ProcessMappings(), mappingsBefore + 64);

    // Multiplying by an odd number modulo 2^32 maps different inputs to different results, so no
    // two buffers share a stamp. The + 1 keeps buffer 0 from getting a stamp of zero, which fresh
    // memory would match.
    auto stamp = [](std::size_t i) { return static_cast<std::uint32_t>(0x9E3779B9u * (i + 1)); };
    for (std::size_t i = 0; i < kBuffers; ++i) {
        const Buffer& buffer = buffers[i];
        const auto bus = static_cast<std::uint64_t>(buffer.logical.QuadPart);
        ASSERT_EQ(MmGetPhysicalAddress(buffer.address + 40).QuadPart, buffer.logical.QuadPart + 40);
        const std::uint32_t cpu = stamp(i);
        // The CPU's stamp goes into the last four bytes and the board's complement into the first
        // four. The shortest buffer has 100 bytes, so they don't overlap.
        std::memcpy(buffer.address + buffer.length - 4, &cpu, 4);
        std::uint32_t seen = 0;
        ASSERT_TRUE(PhysicalMemory::Instance().DmaRead(&board, bus + buffer.length - 4, &seen, 4));
        ASSERT_EQ(seen, cpu) << "buffer " << i;
        const std::uint32_t device = ~cpu;
        ASSERT_TRUE(PhysicalMemory::Instance().DmaWrite(&board, bus, &device, 4));
        std::memcpy(&seen, buffer.address, 4);
        ASSERT_EQ(seen, device) << "buffer " << i;
    }
    // Nothing written through one buffer showed in another.
    for (std::size_t i = 0; i < kBuffers; ++i) {
        // Read again after every buffer has been stamped, because a buffer that shared memory with
        // a later one would have passed the first loop.
        std::uint32_t head = 0, tail = 0;
        std::memcpy(&head, buffers[i].address, 4);
        std::memcpy(&tail, buffers[i].address + buffers[i].length - 4, 4);
        ASSERT_EQ(head, ~stamp(i)) << "buffer " << i;
        ASSERT_EQ(tail, stamp(i)) << "buffer " << i;
    }
    // The engine's own road into one of them.
    EXPECT_EQ(BoardWrites(static_cast<std::uint64_t>(buffers[7].logical.QuadPart) + 8, 16, 3), TB_DMA_DONE);
    // Buffer 7 is a full-page one, as 7 % 3 is 1. The transfer starts at byte 8, so its byte 15 is
    // at 23 and holds 3 + 15 = 18.
    EXPECT_EQ(buffers[7].address[8 + 15], 3 + 15);

    {
        kernel::FaultRecorder recorder;
        // Three frees that each get one thing wrong: the length, the bus address, the virtual
        // address. All are refused without releasing anything, so the loop below can still free
        // these buffers properly.
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, PAGE_SIZE, buffers[0].logical, buffers[0].address, FALSE); // it is 100 bytes
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, buffers[1].length, buffers[2].logical, buffers[1].address, FALSE);
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, buffers[1].length, buffers[1].logical, buffers[1].address + 8, FALSE);
        EXPECT_EQ(recorder.Count("dma-misuse"), 3u);
    }
    for (const Buffer& buffer : buffers)
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, buffer.length, buffer.logical, buffer.address, FALSE);
    // Equal to the count taken before the first allocation, so neither the short buffers nor the
    // refused frees left a frame behind.
    EXPECT_EQ(PhysicalMemory::Instance().OwnFramesInUse(), framesBefore);
    {
        kernel::FaultRecorder recorder;
        std::uint32_t word = 0;
        EXPECT_FALSE(PhysicalMemory::Instance().DmaWrite(
            &board, static_cast<std::uint64_t>(buffers[5].logical.QuadPart), &word, 4))
            << "a freed buffer is no longer the device's";
    }
#if defined(__SANITIZE_ADDRESS__)
    // Built only with AddressSanitizer, where a later use of the freed address would be reported
    // as an error.
    EXPECT_TRUE(__asan_address_is_poisoned(buffers[5].address)) << "a freed buffer's address is poisoned";
#endif
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

// A stall is time passing on the virtual clock: the board's events run as they fall
// due, also one scheduled after the last stall found nothing pending, and one due
// exactly at a stall's end runs inside it.
TEST_F(DmaAdapter, StallsMoveTheClockAndRunTheBoardsEventsAsTheyFallDue)
{
    ULONG granted = 0;
    PDMA_ADAPTER adapter = GetAdapter(true, 0, &granted);
    ASSERT_NE(adapter, nullptr);
    PHYSICAL_ADDRESS logical;
    auto* buffer = static_cast<std::uint8_t*>(
        adapter->DmaOperations->AllocateCommonBuffer(adapter, 64, &logical, FALSE));
    ASSERT_NE(buffer, nullptr);
    const auto address = static_cast<std::uint64_t>(logical.QuadPart);
    kernel::RegisterWindow* ram = board.Window(1);
    auto status = [&] { return regs->Read(TB_REG_DMA_STATUS, 4).value_or(0); };

    // The first round stops just short of the transfer's end and then reaches it exactly. The
    // second passes it in one stall. Running twice also shows that the events still run after a
    // stall that found none.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::int64_t start = clock.Now();
        KeStallExecutionProcessor(3);
        EXPECT_EQ(clock.Now(), start + 3000) << "nothing due: the clock moves by the stall";
        // Round 0 sends 0 to 3 and round 1 sends 0x40 to 0x43, so bytes left from the first round
        // can't pass for the second.
        for (std::uint32_t i = 0; i < 4; ++i)
            ram->Write(TB_RAM + i, 1, static_cast<std::uint8_t>(0x40 * round + i));
        // The registers are written here and not through RunEngine, which would move the clock
        // itself and leave nothing for the stall to do.
        regs->Write(TB_REG_DMA_ADDRESS_LOW, 4, static_cast<std::uint32_t>(address));
        regs->Write(TB_REG_DMA_ADDRESS_HIGH, 4, static_cast<std::uint32_t>(address >> 32));
        regs->Write(TB_REG_DMA_LENGTH, 4, 4);
        regs->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_DMA_TO_HOST);
        // The stall takes microseconds and the board's time is in nanoseconds.
        const auto waitUs = static_cast<ULONG>(TB_DMA_TIME_NS / 1000);
        if (round == 0) {
            KeStallExecutionProcessor(waitUs - 1);
            EXPECT_EQ(status() & TB_DMA_DONE, 0u) << "a microsecond short of the transfer's end";
            EXPECT_EQ(buffer[3], 0);
            KeStallExecutionProcessor(1);
        } else {
            KeStallExecutionProcessor(waitUs + 7); // one stall across the event
        }
        EXPECT_EQ(status() & TB_DMA_DONE, TB_DMA_DONE);
        EXPECT_EQ(buffer[3], 0x40 * round + 3);
        // A stall that runs an event on the way still lasts exactly as long as asked: 3000 ns, the
        // transfer time, and in the second round 7000 ns more.
        EXPECT_EQ(clock.Now(), start + 3000 + TB_DMA_TIME_NS + (round == 0 ? 0 : 7000));
        regs->Write(TB_REG_INT_STATUS, 4, TB_INT_DMA_DONE);
    }
    adapter->DmaOperations->FreeCommonBuffer(adapter, 64, logical, buffer, FALSE);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

// What a list routine got, and when.
struct ListGrant {
    // Kept because the same pointer has to be handed back to PutScatterGatherList.
    PSCATTER_GATHER_LIST list = nullptr;
    std::vector<std::pair<std::uint64_t, ULONG>> elements; // copied at once: the list is the adapter's
    KIRQL irql = PASSIVE_LEVEL;
    int calls = 0;
    // Returns nothing, unlike a channel routine: the list's registers stay taken until the list is
    // put.
    static VOID Run(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context)
    {
        auto* self = static_cast<ListGrant*>(context);
        ++self->calls;
        self->irql = KeGetCurrentIrql();
        self->list = list;
        for (ULONG i = 0; i < list->NumberOfElements; ++i)
            self->elements.emplace_back(
                static_cast<std::uint64_t>(list->Elements[i].Address.QuadPart), list->Elements[i].Length);
    }
};

class ScatterGather : public DmaAdapter {
protected:
    // The list call needs DISPATCH_LEVEL. If registers are short the routine runs later, after
    // this has returned, so the grant must outlive the request.
    NTSTATUS Get(PDMA_ADAPTER adapter, PMDL mdl, PVOID va, ULONG length, ListGrant& grant)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NTSTATUS status = adapter->DmaOperations->GetScatterGatherList(
            adapter, &device, mdl, va, length, &ListGrant::Run, &grant, FALSE);
        KeLowerIrql(old);
        return status;
    }
    // Puts the list at the level the adapter demands. The list's registers go back with it, which
    // can start a request that was waiting for them.
    void Put(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        adapter->DmaOperations->PutScatterGatherList(adapter, list, FALSE);
        KeLowerIrql(old);
    }
};

// A user buffer on scattered frames above 4 GiB: one element per frame, in order, and
// the board's engine writing by those addresses fills the user's bytes. Once the list
// is put, the same addresses are refused.
TEST_F(ScatterGather, ElementsAreTheFramesAndTheBoardFillsTheUsersBytes)
{
    UseScatteredFramesAbove4GiB(21);
    ULONG granted = 0;
    PDMA_ADAPTER adapter = GetAdapter(true, 0x100000, &granted);
    ASSERT_NE(adapter, nullptr);

    PageBuffer user(4);
    // 0x1F0 + 0x3000 reaches 0x1F0 bytes into a fourth page.
    const ULONG offset = 0x1F0, length = 3 * PAGE_SIZE; // four pages touched
    PMDL mdl = IoAllocateMdl(user.At(offset), length, FALSE, FALSE, nullptr);
    ASSERT_EQ(MmProbeAndLockPagesSafe(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);

    ULONG size = 0, registers = 0;
    ASSERT_EQ(adapter->DmaOperations->CalculateScatterGatherList(
                  adapter, mdl, MmGetMdlVirtualAddress(mdl), length, &size, &registers),
        STATUS_SUCCESS);
    EXPECT_EQ(registers, 4u);
    // The list type is just the header, and the elements follow it. The size allows one element
    // per page touched, the worst case when no frames are neighbours.
    EXPECT_EQ(size, sizeof(SCATTER_GATHER_LIST) + 4 * sizeof(SCATTER_GATHER_ELEMENT));

    ListGrant grant;
    ASSERT_EQ(Get(adapter, mdl, MmGetMdlVirtualAddress(mdl), length, grant), STATUS_SUCCESS);
    ASSERT_EQ(grant.calls, 1) << "registers free: the routine runs at once";
    EXPECT_EQ(grant.irql, DISPATCH_LEVEL);
    const PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    ASSERT_EQ(grant.elements.size(), 4u) << "no two frames are neighbours";
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(grant.elements[i].first >> PAGE_SHIFT, pfns[i]);
        EXPECT_EQ(grant.elements[i].first & (PAGE_SIZE - 1), i == 0 ? offset : 0u);
        EXPECT_GE(grant.elements[i].first, kFourGiB);
        // The pieces are 0xE10, 0x1000, 0x1000 and 0x1F0 bytes, which add up to 0x3000.
        EXPECT_EQ(grant.elements[i].second, i == 0 ? PAGE_SIZE - offset : i == 3 ? offset : PAGE_SIZE);
    }
    ULONG at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [address, bytes] = grant.elements[i];
        EXPECT_EQ(BoardWrites(address, bytes, static_cast<std::uint8_t>(0x10 * i)), TB_DMA_DONE);
        for (ULONG b = 0; b < bytes; b += 61)
            ASSERT_EQ(*user.At(offset + at + b), static_cast<std::uint8_t>(0x10 * i + b)) << "element " << i;
        // An element carries no offset of its own, so the position in the buffer is the sum of the
        // lengths before it.
        at += bytes;
    }
    EXPECT_EQ(*user.At(offset - 1), 0);

    Put(adapter, grant.list);
    {
        kernel::FaultRecorder recorder;
        // The address comes from the grant's own copy, since the list itself is gone after the
        // put.
        EXPECT_EQ(BoardWrites(grant.elements[2].first, 8, 0), TB_DMA_DONE | TB_DMA_ERROR)
            << "the list was put";
        EXPECT_EQ(recorder.Count("DMA_NOT_MAPPED"), 1u);
        Put(adapter, grant.list);
        EXPECT_EQ(recorder.Count("dma-misuse"), 1u) << "put twice";
    }
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

// Consecutive frames make one element, across a chain of MDLs too; BuildScatterGatherList
// writes into the driver's buffer and refuses one too small.
TEST_F(ScatterGather, ConsecutiveFramesMergeAndBuildUsesTheDriversBuffer)
{
    bus.SetMemoryPolicy(kernel::MemoryPolicy {});
    ULONG granted = 0;
    PDMA_ADAPTER adapter = GetAdapter(false, 0x10000, &granted);
    PageBuffer user(4);
    // The two MDLs meet at a page boundary: 0x1F80 bytes up to the end of the second page, then
    // 0x1040 from the start of the third.
    PMDL first = IoAllocateMdl(user.At(0x80), 2 * PAGE_SIZE - 0x80, FALSE, FALSE, nullptr);
    PMDL second = IoAllocateMdl(user.At(2 * PAGE_SIZE), PAGE_SIZE + 0x40, FALSE, FALSE, nullptr);
    ASSERT_EQ(MmProbeAndLockPagesSafe(first, UserMode, IoWriteAccess), STATUS_SUCCESS);
    ASSERT_EQ(MmProbeAndLockPagesSafe(second, UserMode, IoWriteAccess), STATUS_SUCCESS);
    // The chain must be linked before the list is built, because the length given below runs on
    // into the second MDL.
    first->Next = second;
    // The two parts together: 0x1F80 + 0x1040 = 0x2FC0.
    const ULONG length = 3 * PAGE_SIZE - 0x80 + 0x40;
    const std::uint64_t start = (static_cast<std::uint64_t>(MmGetMdlPfnArray(first)[0]) << PAGE_SHIFT) + 0x80;
    ASSERT_EQ(MmGetMdlPfnArray(second)[0], MmGetMdlPfnArray(first)[1] + 1)
        << "fresh pages lie in order on the bus";

    // Room for the header and for no element. The call is refused before the routine runs, so the
    // driver never sees a half-built list.
    std::vector<std::uint8_t> small(sizeof(SCATTER_GATHER_LIST));
    ListGrant refused;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(
        adapter->DmaOperations->BuildScatterGatherList(adapter, &device, first, MmGetMdlVirtualAddress(first),
            length, &ListGrant::Run, &refused, TRUE, small.data(), static_cast<ULONG>(small.size())),
        STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(refused.calls, 0);

    // Four elements, one for each page touched, although merging leaves just one in use. This
    // buffer holds the list, so it must live until the list is put.
    std::vector<std::uint8_t> room(sizeof(SCATTER_GATHER_LIST) + 4 * sizeof(SCATTER_GATHER_ELEMENT));
    ListGrant grant;
    EXPECT_EQ(
        adapter->DmaOperations->BuildScatterGatherList(adapter, &device, first, MmGetMdlVirtualAddress(first),
            length, &ListGrant::Run, &grant, TRUE, room.data(), static_cast<ULONG>(room.size())),
        STATUS_SUCCESS);
    KeLowerIrql(old);
    ASSERT_EQ(grant.calls, 1);
    EXPECT_EQ(static_cast<void*>(grant.list), static_cast<void*>(room.data()));
    ASSERT_EQ(grant.elements.size(), 1u);
    EXPECT_EQ(grant.elements[0].first, start);
    EXPECT_EQ(grant.elements[0].second, length);

    std::memcpy(user.At(2 * PAGE_SIZE + 0x10), "\x0A\x0B\x0C\x0D", 4);
    // Taking 0x80 off start gives the beginning of the first page. Two pages and 0x10 further on
    // are the bytes written above.
    EXPECT_EQ(RunEngine(start - 0x80 + 2 * PAGE_SIZE + 0x10, 4, TB_DOORBELL_DMA_FROM_HOST), TB_DMA_DONE)
        << "the board reads the second MDL's bytes";
    EXPECT_EQ(board.Window(1)->Read(TB_RAM, 4), 0x0D0C0B0Au);

    Put(adapter, grant.list);
    // The MDLs are unlinked before they are freed, so neither still points at the other.
    first->Next = nullptr;
    MmUnlockPages(second);
    MmUnlockPages(first);
    IoFreeMdl(second);
    IoFreeMdl(first);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

// Lists take map registers from the adapter's one count: a list request that needs more
// than are left waits behind the holder and runs when it frees them.
TEST_F(ScatterGather, ListRequestWaitsForMapRegisters)
{
    PDMA_ADAPTER adapter = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetAdapterWithMapRegisters(4, &adapter));
    PageBuffer user(3);
    PMDL mdl = IoAllocateMdl(user.At(0), 3 * PAGE_SIZE, FALSE, FALSE, nullptr);
    ASSERT_EQ(MmProbeAndLockPagesSafe(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);

    BufferMapping holder;
    holder.adapter = adapter;
    holder.mdl = mdl;
    MapBuffer(holder, 2); // two registers kept
    ASSERT_EQ(holder.calls, 1);

    ListGrant grant;
    // Queued requests report success, as the channel requests do. The MDL may be shared with the
    // holder because both merely read its frames.
    EXPECT_EQ(Get(adapter, mdl, MmGetMdlVirtualAddress(mdl), 3 * PAGE_SIZE, grant), STATUS_SUCCESS);
    EXPECT_EQ(grant.calls, 0) << "three registers needed, two left: waits";
    ListGrant tooBig;
    PageBuffer large(5);
    PMDL big = IoAllocateMdl(large.At(0), 5 * PAGE_SIZE, FALSE, FALSE, nullptr);
    ASSERT_EQ(MmProbeAndLockPagesSafe(big, UserMode, IoWriteAccess), STATUS_SUCCESS);
    // Five pages need five registers and the adapter has four in all, so waiting couldn't help.
    EXPECT_EQ(
        Get(adapter, big, MmGetMdlVirtualAddress(big), 5 * PAGE_SIZE, tooBig), STATUS_INSUFFICIENT_RESOURCES)
        << "more registers than the adapter has";

    ReleaseBuffer(holder, 2);
    EXPECT_EQ(grant.calls, 1) << "ran once the holder gave its registers back";
    // The routine ran inside the holder's FreeMapRegisters call, which ReleaseBuffer makes at
    // DISPATCH_LEVEL.
    EXPECT_EQ(grant.irql, DISPATCH_LEVEL);
    EXPECT_EQ(BoardWrites(grant.elements[0].first, 16, 3), TB_DMA_DONE);
    Put(adapter, grant.list);

    MmUnlockPages(big);
    IoFreeMdl(big);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(ScatterGather, MisuseIsRefused)
{
    ULONG granted = 0;
    PDMA_ADAPTER adapter = GetAdapter(true, 0x10000, &granted);
    PageBuffer user(1);
    PMDL mdl = IoAllocateMdl(user.At(0), 64, FALSE, FALSE, nullptr);
    kernel::FaultRecorder recorder;

    ListGrant unlocked;
    EXPECT_EQ(Get(adapter, mdl, MmGetMdlVirtualAddress(mdl), 64, unlocked), STATUS_INVALID_PARAMETER)
        << "the MDL's pages are not locked";
    EXPECT_EQ(recorder.Count("dma-misuse"), 1u);
    ASSERT_EQ(MmProbeAndLockPagesSafe(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    // The 128 bytes would fit in the locked page, but the MDL describes 64, and that is the limit
    // that counts.
    EXPECT_EQ(Get(adapter, mdl, MmGetMdlVirtualAddress(mdl), 128, unlocked), STATUS_INVALID_PARAMETER)
        << "runs past the MDL";
    EXPECT_EQ(recorder.Count("dma-misuse"), 2u);
    EXPECT_EQ(unlocked.calls, 0);

    // A list that didn't come from this adapter is reported and otherwise left alone.
    SCATTER_GATHER_LIST stranger {};
    Put(adapter, &stranger);
    EXPECT_EQ(recorder.Count("dma-misuse"), 3u);

    ListGrant grant;
    ASSERT_EQ(Get(adapter, mdl, MmGetMdlVirtualAddress(mdl), 64, grant), STATUS_SUCCESS);
    // Called directly, because Put would raise the level first. The refused call leaves the list
    // out, which is what the next step relies on.
    adapter->DmaOperations->PutScatterGatherList(adapter, grant.list, FALSE);
    EXPECT_EQ(recorder.Count(kernel::rule::kBadArgument), 1u) << "put below DISPATCH_LEVEL";
    adapter->DmaOperations->PutDmaAdapter(adapter);
    EXPECT_EQ(recorder.Count(kernel::rule::kLeftAtUnload), 1u) << "the adapter put with a list out";
    EXPECT_EQ(BoardWrites(grant.elements[0].first, 8, 0), TB_DMA_DONE | TB_DMA_ERROR)
        << "the adapter took the list's mapping down with it";
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

TEST_F(DmaAdapter, MisuseIsRefused)
{
    ULONG granted = 0;
    PDMA_ADAPTER adapter = GetAdapter(true, 0x10000, &granted);
    kernel::FaultRecorder recorder;

    // A lambda that captures nothing converts to the plain function pointer the adapter expects.
    auto keep = [](PDEVICE_OBJECT, PIRP, PVOID, PVOID) { return KeepObject; };
    EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, &device, 1, keep, nullptr),
        STATUS_INVALID_PARAMETER)
        << "below DISPATCH_LEVEL";

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    int dummy = 0;
    // An address the adapter didn't give out as a register base, followed by the release of a
    // channel that nobody holds: one report for each.
    adapter->DmaOperations->FreeMapRegisters(adapter, &dummy, 1);
    adapter->DmaOperations->FreeAdapterChannel(adapter);
    EXPECT_EQ(recorder.Count("dma-misuse"), 2u);
    KeLowerIrql(old);

    PHYSICAL_ADDRESS logical;
    void* buffer = adapter->DmaOperations->AllocateCommonBuffer(adapter, 100, &logical, TRUE);
    ASSERT_NE(buffer, nullptr);
    adapter->DmaOperations->FreeCommonBuffer(adapter, 200, logical, buffer, TRUE); // wrong length
    EXPECT_EQ(recorder.Count("dma-misuse"), 3u);
    // The buffer is still out because the free with 200 bytes was refused for a buffer of 100.
    adapter->DmaOperations->PutDmaAdapter(adapter); // the common buffer is still out
    EXPECT_EQ(recorder.Count(kernel::rule::kLeftAtUnload), 1u);

    // Not bound to any board, unlike the fixture's own device object, so there is nothing to make
    // an adapter for and the answer is null.
    DEVICE_OBJECT stranger {};
    DEVICE_DESCRIPTION description {};
    description.Master = TRUE;
    EXPECT_EQ(IoGetDmaAdapter(&stranger, &description, &granted), nullptr);
}

} // namespace
