// 64 KiB of SPI flash read through the board's request (0x81E) on a simulated fxb2
// board, priced per register access of the bit-banged bus against READ_/
// WRITE_REGISTER_ULONG on a test board's register in the same run: the request's
// own work must stay within 3 plain accesses (counter "per_register_access").
#include <ferrox2g/Ferrox2gRegisters.h>
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/ntddk.h>
#include <lumaproto/BoardProtocol.h>
#include <simchips/SpiNorFlash.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <testsupport/BenchReferences.h>
#include <win32/Clock.h>
#include <win32/FileIo.h>
#include <win32/Library.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

using namespace lumaproto;

constexpr std::uint32_t kCodeReadFlash = Code(kReadFlash, kMethodInDirect);
constexpr std::uint32_t kBytes = 64 * 1024;

// A test board's scratch register, mapped as a driver maps it.
struct MappedTestBoard {
    MappedTestBoard()
    {
        bus.Plug(board, 1, 0, 5);
        PHYSICAL_ADDRESS address;
        address.QuadPart = static_cast<LONGLONG>(board.Bar(0).busAddress);
        registers = static_cast<PUCHAR>(MmMapIoSpace(address, simpci::TB_BAR0_SIZE, MmNonCached));
    }
    ~MappedTestBoard() { MmUnmapIoSpace(registers, simpci::TB_BAR0_SIZE); }
    simpci::Bus bus;
    simpci::TestBoard board;
    PUCHAR registers = nullptr;
};

// Nanoseconds of one register access: a read and a write, halved.
double RegisterAccessNs()
{
    MappedTestBoard mapped;
    auto* scratch = reinterpret_cast<volatile ULONG*>(mapped.registers + simpci::TB_REG_SCRATCH);
    ULONG value = 0;
    return testsupport::bench::BestNanoseconds(200'000, [&] {
        WRITE_REGISTER_ULONG(scratch, ++value);
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(scratch));
    }) / 2;
}

// The fxb2 driver over one simulated board with the flash on its bridge's pin port 1.
struct FlashBoard {
    FlashBoard()
    {
        // The driver modules sit in the build's bin folder, beside this one.
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        win32::SetLibrarySearchFolder((self.parent_path().parent_path() / "bin").string());
        bus.Plug(board, 1, 0, 3);
        std::uint32_t command = 0;
        board.ReadConfig(kernel::PCI_CFG_COMMAND, 2, command);
        board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, command | kernel::PCI_COMMAND_BUS_MASTER);
        kernel::PciMatch match;
        match.vendor = fx2g::FX2G_VENDOR_ID;
        match.device = fx2g::FX2G_DEVICE_ID;
        std::string error;
        if (host.Load("fxb2", { match }, &error) != STATUS_SUCCESS)
            throw std::runtime_error("fxb2 did not load: " + error);
        device = CreateFileA(
            "\\\\.\\fxb20", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE)
            throw std::runtime_error("fxb20 did not open");
    }
    ~FlashBoard()
    {
        CloseHandle(device);
        host.Unload("fxb2");
    }
    bool Read(std::uint32_t address, std::vector<std::uint8_t>& out)
    {
        DWORD returned = 0;
        return DeviceIoControl(device, kCodeReadFlash, &address, sizeof address, out.data(),
            static_cast<DWORD>(out.size()), &returned, nullptr);
    }
    // Bridge register accesses one read of `n` bytes makes, counted by the window's log.
    std::size_t AccessesOf(std::uint32_t n)
    {
        std::vector<std::uint8_t> out(n);
        board.BridgeWindow().EnableLog(true);
        board.BridgeWindow().ClearLog();
        Read(0, out);
        const std::size_t count = board.BridgeWindow().Log().size();
        board.BridgeWindow().EnableLog(false);
        return count;
    }

    kernel::DebugCapture debug;
    simfx2g::Ferrox2gBoard board;
    simpci::Bus bus;
    kernel::KernelHost host;
    HANDLE device = INVALID_HANDLE_VALUE;
};

void FlashRead64KiB(benchmark::State& state)
{
    FlashBoard flash;
    // Accesses grow linearly with the length: two small reads give the line.
    const std::size_t one = flash.AccessesOf(1);
    const std::size_t two = flash.AccessesOf(2);
    const double accesses = static_cast<double>(one) + static_cast<double>(two - one) * (kBytes - 1);
    std::vector<std::uint8_t> out(kBytes);
    for (auto _ : state) {
        if (!flash.Read(0, out))
            state.SkipWithError("the read failed");
    }
    const double requestNs = testsupport::bench::BestNanoseconds(
        1, [&] { flash.Read(0, out); }, 3);
    state.counters["register_accesses"] = accesses;
    // The target: at most 3.
    state.counters["per_register_access"] = requestNs / accesses / RegisterAccessNs();
}
BENCHMARK(FlashRead64KiB)->Unit(benchmark::kMillisecond);

void RegisterAccess(benchmark::State& state)
{
    MappedTestBoard mapped;
    auto* scratch = reinterpret_cast<volatile ULONG*>(mapped.registers + simpci::TB_REG_SCRATCH);
    ULONG value = 0;
    for (auto _ : state) {
        WRITE_REGISTER_ULONG(scratch, ++value);
        benchmark::DoNotOptimize(READ_REGISTER_ULONG(scratch));
    }
}
BENCHMARK(RegisterAccess);

} // namespace

BENCHMARK_MAIN();
