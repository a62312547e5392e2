// Register access through MmMapIoSpace and READ_REGISTER_ULONG, against a plain
// virtual call: bit-banged serial buses make millions of such accesses, so one must
// stay within a small multiple (20x) of the call (counter "per_virtual_call").
#include <kernel/PhysicalMemory.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

#include <benchmark/benchmark.h>

#include <memory>

#include <testsupport/BenchReferences.h>

namespace {

using testsupport::bench::BM_VirtualCall;
BENCHMARK(BM_VirtualCall);

struct MappedBoard {
    MappedBoard()
    {
        bus.Plug(board, 1, 0, 5);
        PHYSICAL_ADDRESS address;
        address.QuadPart = static_cast<LONGLONG>(board.Bar(0).busAddress);
        registers = static_cast<PUCHAR>(MmMapIoSpace(address, testboard::TB_BAR0_SIZE, MmNonCached));
    }
    ~MappedBoard() { MmUnmapIoSpace(registers, testboard::TB_BAR0_SIZE); }
    simpci::Bus bus;
    simpci::TestBoard board;
    PUCHAR registers = nullptr;
};

void ReadRegisterUlong(benchmark::State& state)
{
    MappedBoard mapped;
    auto* scratch = reinterpret_cast<volatile ULONG*>(mapped.registers + testboard::TB_REG_SCRATCH);
    auto read = [&] { benchmark::DoNotOptimize(READ_REGISTER_ULONG(scratch)); };
    for (auto _ : state)
        read();
    // The target: at most 20 virtual calls.
    state.counters["per_virtual_call"]
        = testsupport::bench::BestNanoseconds(2'000'000, read) / testsupport::bench::VirtualCallNs();
}
BENCHMARK(ReadRegisterUlong);

void WriteRegisterUlong(benchmark::State& state)
{
    MappedBoard mapped;
    auto* scratch = reinterpret_cast<volatile ULONG*>(mapped.registers + testboard::TB_REG_SCRATCH);
    ULONG value = 0;
    for (auto _ : state)
        WRITE_REGISTER_ULONG(scratch, ++value);
}
BENCHMARK(WriteRegisterUlong);

// A 1 us stall on the virtual clock, as bit-banged pins make two per clock pulse: time
// moves and due device events run, with none due here. Priced against a register read
// (counter "per_register_access", target at most 8: one atomic advance of the clock).
void StallOneMicrosecondVirtual(benchmark::State& state)
{
    MappedBoard mapped;
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    auto* scratch = reinterpret_cast<volatile ULONG*>(mapped.registers + testboard::TB_REG_SCRATCH);
    auto stall = [] { KeStallExecutionProcessor(1); };
    for (auto _ : state)
        stall();
    auto read = [&] { benchmark::DoNotOptimize(READ_REGISTER_ULONG(scratch)); };
    state.counters["per_register_access"] = testsupport::bench::BestNanoseconds(2'000'000, stall)
        / testsupport::bench::BestNanoseconds(2'000'000, read);
}
BENCHMARK(StallOneMicrosecondVirtual);

// A board's DMA of one page into mapped host memory.
void BoardDmaPage(benchmark::State& state)
{
    simpci::Bus bus;
    simpci::TestBoard board;
    bus.Plug(board, 1, 0, 5);
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    std::uint64_t pfn = memory.AllocateFrames(1, 0, ~0ull).at(0);
    memory.MapForDevice(&board, pfn << kernel::kFrameShift, kernel::kFrameSize);
    std::uint8_t page[kernel::kFrameSize] = {};
    for (auto _ : state)
        benchmark::DoNotOptimize(memory.DmaWrite(&board, pfn << kernel::kFrameShift, page, sizeof page));
    memory.UnmapForDevice(&board, pfn << kernel::kFrameShift, kernel::kFrameSize);
    memory.FreeFrames(&pfn, 1);
}
BENCHMARK(BoardDmaPage);

} // namespace

BENCHMARK_MAIN();
