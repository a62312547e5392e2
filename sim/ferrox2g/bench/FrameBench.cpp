// One 2048 x 2048 Y8 frame through a simulated board's channel engine, run bit to run
// drop (a kind A list of page-sized descriptors on scattered host pages, unpaced
// camera), against memcpy of the same bytes in the same run: the engine's share of any
// driver's frame bench. Counter "memcpy_ratio": the engine's rate over memcpy's.
#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <kernel/Hardware.h>
#include <kernel/PhysicalMemory.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simpci/Bus.h>
#include <testsupport/BenchReferences.h>
#include <win32/Clock.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace fx2g;

constexpr simfx2g::CameraShape kShape { 2048, 2048, 1 };
// The pages must add up to exactly the frame's bytes, or FrameBurst counts a length mismatch for
// the frame.
constexpr std::size_t kPages = 2048 * 2048 / kernel::kFrameSize;

// The constructor does the untimed setup: mapped pages, a configured FPGA, a camera and a list in
// bank 0. The engine only reads that list, so Frame can run it again and again.
class EngineFrame {
public:
    EngineFrame()
    {
        bus_.Plug(board_, 4, 0, 9);
        // Set before the frames are allocated, as it governs their layout. PhysicalMemory is a
        // shared instance, so the destructor puts the default policy back.
        memory_.SetPolicy(kernel::MemoryPolicy { kernel::FrameLayout::Scattered, 7, true });
        pfns_ = memory_.AllocateFrames(kPages, 0, ~0ull);
        for (std::uint64_t pfn : pfns_)
            memory_.MapForDevice(&board_, pfn << kernel::kFrameShift, kernel::kFrameSize);
        Configure();
        board_.SetCamera(0, simfx2g::Camera { kShape });
        const std::uint32_t d = board_.Model().descriptorBase;
        Write(1, bwe::BWE_REG_ADDRESS, d);
        Write(1, bwe::BWE_REG_LENGTH, static_cast<std::uint32_t>(FX2G_DESCRIPTOR_BYTES * kPages));
        for (std::size_t i = 0; i < kPages; ++i) {
            const bool last = i + 1 == kPages;
            const std::uint64_t bus = pfns_[i] << kernel::kFrameShift;
            // WalkList reads these as address high, address low, count with flags, and link: bus
            // 0x123456000 gives 0x1 and 0x23456000. It returns at the last flag, so the final link
            // is not followed.
            const std::uint32_t words[4]
                = { static_cast<std::uint32_t>(bus >> 32), static_cast<std::uint32_t>(bus),
                      static_cast<std::uint32_t>(kernel::kFrameSize) | (last ? FX2G_DESCRIPTOR_LAST : 0),
                      last ? d + FX2G_DESCRIPTOR_LAST_LINK
                           : (d + FX2G_DESCRIPTOR_BYTES * static_cast<std::uint32_t>(i + 1))
                              | FX2G_DESCRIPTOR_LINK_VALID };
            for (std::uint32_t word : words)
                Write(2, bwe::BWE_DATA_PORT, word);
        }
        // The block writes take simulated time, which has to pass before a run walks the
        // descriptors.
        Advance(bwe::BWE_TRANSFER_TIME_NS);
        Write(1, FX2G_REG_LIST0, d);
    }
    ~EngineFrame()
    {
        for (std::uint64_t pfn : pfns_)
            memory_.UnmapForDevice(&board_, pfn << kernel::kFrameShift, kernel::kFrameSize);
        memory_.FreeFrames(pfns_.data(), pfns_.size());
        memory_.SetPolicy(kernel::MemoryPolicy {});
        bus_.Unplug(board_);
    }
    // Run bit to run drop; false when the frame did not end.
    bool Frame()
    {
        Write(1, FX2G_REG_RUN_ENABLE, FX2G_RUN_RUNNING);
        // With the run bit set at T, the start of frame is due at T + 1000 ns; it walks the list
        // and schedules the single burst for T + 2000, which writes the bytes and drops the run
        // bit. Each call lets one step come due, so neither may be shorter than the unpaced gap.
        Advance(1'000);
        Advance(1'000);
        return (Read(1, FX2G_REG_RUN_ENABLE) & FX2G_RUN_RUNNING) == 0;
    }
    // The counters add up over the board's life, so one look after the loop covers its frames.
    bool Clean() { return board_.Channel(0).dmaFailures + board_.Channel(0).lengthMismatches == 0; }

private:
    void Write(unsigned window, std::uint64_t offset, std::uint32_t value)
    {
        board_.Window(window)->Write(offset, 4, value);
    }
    std::uint32_t Read(unsigned window, std::uint64_t offset)
    {
        return board_.Window(window)->Read(offset, 4).value_or(0);
    }
    void Advance(std::int64_t ns)
    {
        clock_.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock_.Now());
    }
    void Configure()
    {
        using namespace pcibridge;
        // Same order as ConfigureFpgaDirectly, but through bridge registers: the end line stays
        // low while the bytes go in, and window 1 is live only afterwards.
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_START_PULSE);
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_START_RELEASE);
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_END_LOW);
        for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(0xB2, { 1 }))
            Write(0, PB_REG_CONFIG_DATA, byte);
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_END_HIGH);
    }

    // Declared before the board so that the virtual clock outlives it.
    win32::VirtualClock clock_ { 1'000'000 };
    win32::ScopedClock useClock_ { clock_ };
    kernel::PhysicalMemory& memory_ = kernel::PhysicalMemory::Instance();
    simpci::Bus bus_;
    simfx2g::Ferrox2gBoard board_;
    std::vector<std::uint64_t> pfns_;
};

void EngineFrame2048(benchmark::State& state)
{
    EngineFrame engine;
    for (auto _ : state)
        if (!engine.Frame())
            state.SkipWithError("the frame did not end");
    if (!engine.Clean())
        state.SkipWithError("writes refused or lengths wrong");
    const std::size_t bytes = kShape.FrameBytes();
    // Filling both buffers touches their pages now, keeping first-use page faults out of the
    // memcpy time.
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    const double memcpyNs = testsupport::bench::BestNanoseconds(
        1, [&] { std::memcpy(to.data(), from.data(), bytes); }, 5);
    const double frameNs = testsupport::bench::BestNanoseconds(
        1, [&] { engine.Frame(); }, 5);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // Both times cover the same bytes, so the rates' ratio is the times' inverse: memcpy at 1 ms
    // against a frame at 2 ms gives 0.5.
    state.counters["memcpy_ratio"] = memcpyNs / frameNs;
}
BENCHMARK(EngineFrame2048)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
