// 64 KiB of SPI flash read through the board's request (0x81E) on a simulated fxb2
// board, priced per register access of the bit-banged bus against READ_/
// WRITE_REGISTER_ULONG on a test board's register in the same run: the request's
// own work must stay within 3 plain accesses (counter "per_register_access").
#include "Fxb2Bench.h"

#include <lumaproto/BoardProtocol.h>
#include <testsupport/BenchReferences.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace lumaproto;

constexpr std::uint32_t kCodeReadFlash = Code(kReadFlash, kMethodInDirect);
constexpr std::uint32_t kBytes = 64 * 1024;

bool Read(fx2gbench::DriverBoard& flash, std::uint32_t address, std::vector<std::uint8_t>& out)
{
    return flash.Call(kCodeReadFlash, &address, sizeof address, out.data(), out.size());
}

// Register accesses one read of `n` bytes makes.
std::size_t AccessesOf(fx2gbench::DriverBoard& flash, std::uint32_t n)
{
    std::vector<std::uint8_t> out(n);
    return flash.AccessesOf([&] { Read(flash, 0, out); });
}

void FlashRead64KiB(benchmark::State& state)
{
    fx2gbench::DriverBoard flash;
    // Accesses grow linearly with the length: two small reads give the line.
    const std::size_t one = AccessesOf(flash, 1);
    const std::size_t two = AccessesOf(flash, 2);
    const double accesses = static_cast<double>(one) + static_cast<double>(two - one) * (kBytes - 1);
    std::vector<std::uint8_t> out(kBytes);
    for (auto _ : state) {
        if (!Read(flash, 0, out))
            state.SkipWithError("the read failed");
    }
    const double requestNs = testsupport::bench::BestNanoseconds(
        1, [&] { Read(flash, 0, out); }, 3);
    state.counters["register_accesses"] = accesses;
    // The target: at most 3.
    state.counters["per_register_access"] = requestNs / accesses / fx2gbench::RegisterAccessNs();
}
BENCHMARK(FlashRead64KiB)->Unit(benchmark::kMillisecond);

} // namespace
