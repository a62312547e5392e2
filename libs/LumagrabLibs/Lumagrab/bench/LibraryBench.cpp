// Costs the signal road pays inside the library: the parameter calls a handler makes
// for each frame (read the surface's context, hold it, give it back) and the frames
// themselves, produced and delivered to a raw callback as fast as the library can.
#include <benchmark/benchmark.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/LumagrabTesting.h"

namespace {

void Check(LUSTATUS status, const char* what)
{
    if (status != LU_OK)
        throw std::runtime_error(what);
}

struct OpenDriver {
    OpenDriver() { Check(LuOpenDriver(nullptr), "open"); }
    ~OpenDriver() { LuCloseDriver(); }
};

void BM_SurfaceHandlerCalls(benchmark::State& state)
{
    OpenDriver driver;
    LUHANDLE surface = 0;
    Check(LuCreate(LU_SURFACE_MODEL, &surface), "surface");
    int anchor = 0;
    Check(LuSetParamPtr(surface, LU_PARAM_SURFACE_CONTEXT, &anchor), "context");
    for (auto _ : state) {
        void* context = nullptr;
        LuGetParamPtr(surface, LU_PARAM_SURFACE_CONTEXT, &context);
        LuSetParamInt(surface, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
        LuSetParamInt(surface, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
        benchmark::DoNotOptimize(context);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurfaceHandlerCalls);

std::atomic<uint64_t> delivered{0};

void CountSignal(const LuSignalInfo*)
{
    delivered.fetch_add(1, std::memory_order_release);
}

void BM_FramesToRawCallback(benchmark::State& state)
{
    OpenDriver driver;
    LUHANDLE channel = 0;
    Check(LuCreate(LU_CHANNEL_MODEL, &channel), "channel");
    Check(LuSetParamInt(channel, LU_PARAM_WIDTH, 64), "width");
    Check(LuSetParamInt(channel, LU_PARAM_HEIGHT, 48), "height");
    Check(LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + 1, LU_SIGNAL_ENABLED), "enable");
    Check(LuRegisterCallback(channel, &CountSignal, nullptr), "callback");
    constexpr uint32_t kBatch = 256;
    for (auto _ : state) {
        const uint64_t target = delivered.load(std::memory_order_acquire) + kBatch;
        Check(LuTestProduceFrames(channel, kBatch), "produce");
        while (delivered.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_FramesToRawCallback)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
