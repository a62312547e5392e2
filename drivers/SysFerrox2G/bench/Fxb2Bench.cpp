// The shared fixture of the fxb2 bit-banging benchmarks, the reference benchmark they
// are priced against, and the program's main.
#include "Fxb2Bench.h"

#include <drivertesting/Ferrox2gOnBoard.h>
#include <kernel/ntddk.h>
#include <simpci/TestBoard.h>
#include <testsupport/BenchReferences.h>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace fx2gbench {
namespace {

// A test board's scratch register, mapped as a driver maps it.
struct MappedTestBoard {
    MappedTestBoard()
    {
        // Plugged in before the mapping, since the next step reads the BAR's bus address.
        bus.Plug(board, 1, 0, 5);
        PHYSICAL_ADDRESS address;
        address.QuadPart = static_cast<LONGLONG>(board.Bar(0).busAddress);
        registers = static_cast<PUCHAR>(MmMapIoSpace(address, testboard::TB_BAR0_SIZE, MmNonCached));
    }
    // Runs before the members are destroyed, so the mapping goes while board and bus still exist.
    ~MappedTestBoard() { MmUnmapIoSpace(registers, testboard::TB_BAR0_SIZE); }
    volatile ULONG* Scratch()
    {
        // The offset is in bytes, so it is added to the byte pointer before the cast to ULONG.
        return reinterpret_cast<volatile ULONG*>(registers + testboard::TB_REG_SCRATCH);
    }

    simpci::Bus bus;
    simpci::TestBoard board;
    PUCHAR registers = nullptr;
};

// Reports the time of a write and a read together; RegisterAccessNs halves the same pair.
void RegisterAccess(benchmark::State& state)
{
    MappedTestBoard mapped;
    volatile ULONG* scratch = mapped.Scratch();
    ULONG value = 0;
    for (auto _ : state) {
        WRITE_REGISTER_ULONG(scratch, ++value);
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(scratch));
    }
}
BENCHMARK(RegisterAccess);

} // namespace

double RegisterAccessNs()
{
    MappedTestBoard mapped;
    volatile ULONG* scratch = mapped.Scratch();
    ULONG value = 0;
    // A pair that takes 80 ns gives 40 ns per access.
    return testsupport::bench::BestNanoseconds(200'000, [&] {
        WRITE_REGISTER_ULONG(scratch, ++value);
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(scratch));
    }) / 2;
}

// Throws when the load or the open fails, so a constructed fixture starts with a usable handle.
DriverBoard::DriverBoard()
{
    drivertesting::FindDriverModules();
    std::string error;
    if (drivertesting::PlugAndLoadFxb2(bus_, board_, host_, &error) != STATUS_SUCCESS)
        throw std::runtime_error("fxb2 did not load: " + error);
    Open();
}

DriverBoard::~DriverBoard()
{
    // Closed before the unload, so the driver is still there to handle the close.
    CloseHandle(device_);
    host_.Unload("fxb2");
}

void DriverBoard::Open()
{
    // Opened without FILE_FLAG_OVERLAPPED, which lets Call pass no OVERLAPPED and get the finished
    // result.
    device_
        = CreateFileA("\\\\.\\fxb20", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device_ == INVALID_HANDLE_VALUE)
        throw std::runtime_error("fxb20 did not open");
}

void DriverBoard::Reopen()
{
    CloseHandle(device_);
    Open();
}

bool DriverBoard::Call(
    std::uint32_t code, const void* in, std::size_t inLength, void* out, std::size_t outLength)
{
    DWORD returned = 0;
    // The returned byte count is dropped: callers learn only whether the request succeeded.
    return DeviceIoControl(device_, code, const_cast<void*>(in), static_cast<DWORD>(inLength), out,
        static_cast<DWORD>(outLength), &returned, nullptr);
}

std::vector<simpci::Window*> DriverBoard::Windows()
{
    return { &board_.BridgeWindow(), &board_.RegisterWindow(), &board_.DataWindow() };
}

void DriverBoard::Log(bool on)
{
    // Counted, not kept: a PSoC load makes millions of accesses.
    for (simpci::Window* window : Windows()) {
        window->EnableLog(on, false);
        // Clears on both switches, so counting starts from zero and AccessesOf must read Logged()
        // before Log(false).
        window->ClearLog();
    }
}

std::size_t DriverBoard::Logged()
{
    std::size_t count = 0;
    // Sums the three windows: 5, 10 and 2 accesses give 17.
    for (simpci::Window* window : Windows())
        count += window->LogCount();
    return count;
}

} // namespace fx2gbench

BENCHMARK_MAIN();
