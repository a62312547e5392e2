// The signal road from the driver library's thread to a handler, measured two
// ways in one run over 1 x 1 Y8 frames that the library makes as fast as it
// can, so that no frame's fill hides the layer's own cost:
//   (a) a raw C callback registered with LuRegisterCallback;
//   (b) the object layer: trampoline, DispatchSignal, MemberCallback and a
//       handler that reads the frame's time stamp through its surface wrapper.
// Both read the time stamp, so the ratio (b)/(a) is the layer's own cost.
// Counters: signals per second of each road, their ratio, and the latency from
// a frame's time stamp to its callback (median and 99th percentile, µs).
#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "driverapi/Surface.h"

#include "Lumagrab/LumagrabTesting.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Corvane::Lumagrab;

constexpr uint32_t FramesPerBatch = 256;

// What a callback records. Written on the library's thread only; read by the
// benchmark thread after `delivered` (release/acquire) says the batch is done.
struct Road {
    std::atomic<uint32_t> delivered { 0 };
    std::vector<int64_t> latenciesUs;
};

// Surface time stamps are wall time, microseconds since the Unix epoch.
int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Record(Road& road, uint32_t low, uint32_t high)
{
    int64_t stamp = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    road.latenciesUs.push_back(NowUs() - stamp);
    road.delivered.fetch_add(1, std::memory_order_release);
}

void RawCallback(const LuSignalInfo* record)
{
    auto& road = *static_cast<Road*>(record->context);
    int32_t low = 0;
    int32_t high = 0;
    LuGetParamInt(record->info, LU_PARAM_TIMESTAMP_LOW, &low);
    LuGetParamInt(record->info, LU_PARAM_TIMESTAMP_HIGH, &high);
    Record(road, static_cast<uint32_t>(low), static_cast<uint32_t>(high));
}

class LayerHandler {
public:
    explicit LayerHandler(Road& road)
        : m_road(road)
    {
    }
    void OnSignal(LumagrabObjectWithSignaling&, SignalInfo& info)
    {
        int32_t low = 0;
        int32_t high = 0;
        info.surface->GetParamInt(LU_PARAM_TIMESTAMP_LOW, low);
        info.surface->GetParamInt(LU_PARAM_TIMESTAMP_HIGH, high);
        Record(m_road, static_cast<uint32_t>(low), static_cast<uint32_t>(high));
    }

private:
    Road& m_road;
};

void Check(int32_t status, const char* what)
{
    if (status != LU_OK)
        throw std::runtime_error(what);
}

// A channel on board 0 set up for 1 x 1 gray frames, no timed frames, signal 1 on.
void Configure(uint32_t channel)
{
    Check(LuSetParamStr(channel, LU_PARAM_COLOR_FORMAT, "Y8"), "colour format");
    Check(LuSetParamInt(channel, LU_PARAM_WIDTH, 1), "width");
    Check(LuSetParamInt(channel, LU_PARAM_HEIGHT, 1), "height");
    Check(LuSetParamFloat(channel, LU_PARAM_RATE, 0.001), "rate");
    Check(LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + LU_SIGNAL_SURFACE_FILLED, LU_SIGNAL_ENABLED),
        "enable");
    Check(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), "state");
}

// Produces one batch and waits for its last callback; returns the seconds taken.
double RunBatch(uint32_t channel, Road& road)
{
    uint32_t target = road.delivered.load(std::memory_order_acquire) + FramesPerBatch;
    auto start = std::chrono::steady_clock::now();
    Check(LuTestProduceFrames(channel, FramesPerBatch), "produce");
    while (road.delivered.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Percentile(std::vector<int64_t> values, double fraction)
{
    if (values.empty())
        return 0.0;
    auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return static_cast<double>(*at);
}

void BM_SignalRoad(benchmark::State& state)
{
    BoardCollection boards;
    Board* board = boards.GetBoard(0); // loads the library through the layer

    Road raw;
    LUHANDLE rawChannel = 0;
    Check(LuCreate(LU_CHANNEL_MODEL, &rawChannel), "raw channel");
    Check(LuRegisterCallback(rawChannel, RawCallback, &raw), "raw callback");
    Configure(rawChannel);

    Road layer;
    LayerHandler handler(layer);
    auto channel = std::make_unique<Channel>(*board, "A");
    channel->RegisterCallback(&handler, &LayerHandler::OnSignal, LU_SIGNAL_SURFACE_FILLED);
    Configure(channel->GetHandle());

    double rawSeconds = 0;
    double layerSeconds = 0;
    for (auto _ : state) {
        rawSeconds += RunBatch(rawChannel, raw);
        layerSeconds += RunBatch(channel->GetHandle(), layer);
    }

    double rawRate = raw.delivered.load() / rawSeconds;
    double layerRate = layer.delivered.load() / layerSeconds;
    state.counters["raw_signals_per_s"] = rawRate;
    state.counters["layer_signals_per_s"] = layerRate;
    state.counters["layer_to_raw_ratio"] = layerRate / rawRate;
    state.counters["raw_latency_median_us"] = Percentile(raw.latenciesUs, 0.5);
    state.counters["raw_latency_p99_us"] = Percentile(raw.latenciesUs, 0.99);
    state.counters["layer_latency_median_us"] = Percentile(layer.latenciesUs, 0.5);
    state.counters["layer_latency_p99_us"] = Percentile(layer.latenciesUs, 0.99);
    state.SetItemsProcessed(static_cast<int64_t>(raw.delivered.load() + layer.delivered.load()));

    channel->SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
    channel.reset();
    LuSetParamInt(rawChannel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
    LuDelete(rawChannel);
}

BENCHMARK(BM_SignalRoad)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
