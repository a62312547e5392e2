// Building a program (0x80B) for a 4096 x 4096 Y8 frame on scattered locked pages: one
// descriptor a line, 4096 of them, priced against a memcpy of 64 KiB in the same run.
// Counter "per_memcpy_64k": kind B's target is at most 40 (per descriptor a range
// lookup near the cursor and a 16-byte store); kind A, written into the board's bank
// through the block-write engine, is measured beside it. The release (0xC02) between
// builds is not timed.
#include "DmaBench.h"

#include "../tests/ProgramRequestLayout.h"

#include <lumaproto/BoardProtocol.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace lumaproto;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSide = 4096;

void BuildProgram(benchmark::State& state)
{
    const bool hostPages = state.range(0) != 0;
    fx2gbench::DmaBoard driver;
    fxb2::test::Request request = fxb2::test::Plain(kSide, kSide, kSide);
    const std::int64_t buffer = driver.LockPages(std::size_t { kSide } * kSide / 4096);
    if (buffer < 0 || !driver.SelectKind(hostPages)) {
        state.SkipWithError("the buffer or the kind was refused");
        return;
    }
    request.bufferIndex[0] = static_cast<std::uint32_t>(buffer);

    std::uint32_t index = 0;
    auto build
        = [&] { return driver.Call(Code(kBuildDmaProgram), &request, sizeof request, &index, sizeof index); };
    auto release = [&] { driver.Call(Code(kReleaseDmaProgram), &index, sizeof index, nullptr, 0); };
    for (auto _ : state) {
        if (!build()) {
            state.SkipWithError("the build was refused");
            return;
        }
        state.PauseTiming();
        release();
        state.ResumeTiming();
    }

    // The best of a few runs of builds, each released untimed.
    constexpr int kRuns = 7;
    constexpr int kBuilds = 10;
    double buildNs = 0;
    for (int run = 0; run < kRuns; ++run) {
        Clock::duration spent {};
        for (int i = 0; i < kBuilds; ++i) {
            const auto start = Clock::now();
            build();
            spent += Clock::now() - start;
            release();
        }
        const double ns = std::chrono::duration<double, std::nano>(spent).count() / kBuilds;
        buildNs = run == 0 ? ns : std::min(buildNs, ns);
    }
    const double memcpyNs = fx2gbench::MemcpyNs(64 * 1024);
    state.counters["build_us"] = buildNs / 1000;
    state.counters["memcpy_64k_us"] = memcpyNs / 1000;
    state.counters["ns_per_descriptor"] = buildNs / kSide;
    // Kind B's target: at most 40.
    state.counters["per_memcpy_64k"] = buildNs / memcpyNs;
}
BENCHMARK(BuildProgram)->ArgName("kind_b")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
