// A 16 KiB PSoC image programmed through the board's firmware request (0x80E) on a
// simulated fxb2 board, the container's PSoC entry bit-banged over the ISSP pins,
// priced per register access against READ_/WRITE_REGISTER_ULONG on a test board's
// register in the same run (counter "per_register_access"). No user waits on this
// work, so the figure states no goal: it is there to show a change. The board's
// sleeps and pin timing run on a virtual clock: what is measured is the work, not
// the waiting.
#include "Fxb2Bench.h"

#include <ferrox2g/Ferrox2gRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simchips/KpxBuilder.h>
#include <simchips/PsocIssp.h>
#include <simferrox2g/FpgaShortcut.h>
#include <win32/Clock.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace lumaproto;
using simchips::KpxBuilder;

constexpr std::uint32_t kDesignId = 0x2B;
constexpr std::uint16_t kPsocId = 0x2345;
constexpr std::uint32_t kIds = fx2g::FX2G_DEVICE_ID | std::uint32_t { fx2g::FX2G_VENDOR_ID } << 16;
constexpr std::size_t kBlocks = 16 * 1024 / simchips::PsocIssp::kBlockBytes;

// The driver over a board on a virtual clock, installed before the driver loads and
// taken back after it unloads.
struct PsocBoard {
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    fx2gbench::DriverBoard driver;

    // A container of the board's FPGA (the PSoC's port sits in the window it brings up)
    // and a PSoC image of `blocks` blocks.
    std::vector<std::uint8_t> Container(std::size_t blocks)
    {
        std::uint32_t subsystem = 0;
        driver.Board().ReadConfig(0x2C, 4, subsystem);
        const std::uint32_t subsystemIds = (subsystem >> 16) | (subsystem & 0xFFFF) << 16;
        const KpxBuilder::Entry fpga = simfx2g::FpgaEntry(kDesignId, kDesignId, subsystemIds);
        KpxBuilder::Entry psoc;
        psoc.pciIds = kIds;
        psoc.subsystemIds = subsystemIds;
        psoc.kind = 4;
        psoc.doneValue = kPsocId;
        psoc.payload = simchips::BytesOf(simchips::MakePsocImage(kPsocId, blocks).Hex());
        return KpxBuilder().Add(fpga).Add(psoc).Build();
    }

    // A blank part and a device that has not applied firmware: the next load programs.
    void Blank()
    {
        driver.Board().WithPsoc(
            [](simchips::PsocIssp& part) { part.SetFlash(std::vector<std::uint8_t>(16 * 1024, 0)); });
        driver.Reopen();
    }

    bool Load(const std::vector<std::uint8_t>& container)
    {
        return driver.Call(Code(kLoadFirmware), container.data(), container.size(), nullptr, 0);
    }

    bool Programmed()
    {
        std::optional<std::uint32_t> id;
        driver.Board().WithPsoc([&](simchips::PsocIssp& part) { id = part.FirmwareId(); });
        return id == std::optional<std::uint32_t> { kPsocId };
    }

    // Register accesses one load of a `blocks`-block image makes on a blank part.
    std::size_t AccessesOf(std::size_t blocks)
    {
        const std::vector<std::uint8_t> container = Container(blocks);
        Blank();
        return driver.AccessesOf([&] { Load(container); });
    }
};

void PsocProgram16KiB(benchmark::State& state)
{
    PsocBoard psoc;
    // Counted on a whole load: the erase, checksum and polls do not follow the blocks.
    const auto accesses = static_cast<double>(psoc.AccessesOf(kBlocks));
    const std::vector<std::uint8_t> container = psoc.Container(kBlocks);
    for (auto _ : state) {
        state.PauseTiming();
        psoc.Blank();
        state.ResumeTiming();
        if (!psoc.Load(container) || !psoc.Programmed())
            state.SkipWithError("the part was not programmed");
    }
    // The best of three loads, each on a blank part.
    double requestNs = 0;
    for (int run = 0; run < 3; ++run) {
        psoc.Blank();
        const auto start = std::chrono::steady_clock::now();
        psoc.Load(container);
        const double ns
            = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        requestNs = run == 0 ? ns : std::min(requestNs, ns);
    }
    state.counters["register_accesses"] = accesses;
    state.counters["per_register_access"] = requestNs / accesses / fx2gbench::RegisterAccessNs();
}
BENCHMARK(PsocProgram16KiB)->Unit(benchmark::kMillisecond);

} // namespace
