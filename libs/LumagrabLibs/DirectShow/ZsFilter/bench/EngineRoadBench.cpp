// Frames from the driver's signal 1 to a pin's queue and back to the driver, two ways in
// one run over the same frames of the same board, batches alternating:
//   (a) the raw Lu road: a C callback that holds each surface (state 5) and frees it;
//   (b) the channel engine: its signal thread takes the record, holds and stamps the
//       surface and queues it to a pin double, whose streaming thread pops it and gives
//       it back, as an output pin does.
// Frames carry the bytes of a 720 x 576 YUY2 frame (a 1440 x 576 grey plane: the same
// size, filled the same way for both roads) or a single pixel, where the fill costs
// nothing and the ratio is the engine's own cost. Counters: frames per second of each
// road, their ratio, frames the driver dropped for want of a free surface, and the
// latency from a frame's time stamp to its callback or its queue (median, 99th
// percentile, microseconds).
#include <ZsFilter/LuChannel.h>

#include <Lumagrab/LumagrabTesting.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kFramesPerBatch = 256;
constexpr LONG kSurfaces = 16;

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t StampUs(uint32_t surface)
{
    int32_t low = 0;
    int32_t high = 0;
    LuGetParamInt(surface, LU_PARAM_TIMESTAMP_LOW, &low);
    LuGetParamInt(surface, LU_PARAM_TIMESTAMP_HIGH, &high);
    return static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
}

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// What one road delivered. Latencies are written on the delivering thread only and read
// after the batch is complete.
struct Road {
    std::atomic<uint32_t> delivered { 0 };
    std::vector<int64_t> latenciesUs;
};

void RawCallback(const LuSignalInfo* record)
{
    auto& road = *static_cast<Road*>(record->context);
    road.latenciesUs.push_back(NowUs() - StampUs(record->info));
    LuSetParamInt(record->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
    LuSetParamInt(record->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
    road.delivered.fetch_add(1, std::memory_order_release);
}

// A pin double with a streaming thread of its own that gives every surface back.
class Pin final : public ISurfaceConsumer {
public:
    explicit Pin(Road& road)
        : m_road(road)
        , m_streaming([this] { Stream(); })
    {
    }
    ~Pin()
    {
        m_stop = true;
        m_streaming.join();
    }
    bool IsConnected() override { return true; }
    HRESULT QueueSurface(CLuSurface* surface) override
    {
        m_road.latenciesUs.push_back(NowUs() - StampUs(surface->GetHandle()));
        EnterCriticalSection(&surface->m_lockA);
        ++surface->m_captureHolds;
        LeaveCriticalSection(&surface->m_lockA);
        return m_queue.Push(surface);
    }
    BOOL ReleaseSurface(CLuSurface* surface) override
    {
        EnterCriticalSection(&surface->m_lockA);
        const bool last = --surface->m_captureHolds == 0;
        LeaveCriticalSection(&surface->m_lockA);
        if (last)
            surface->Free();
        return TRUE;
    }
    void WakeEndOfActivity() override { }
    IReferenceClock* Clock() override { return nullptr; }
    CLuSurfaceQueue* Queue() override { return &m_queue; }

private:
    void Stream()
    {
        while (!m_stop) {
            if (WaitForSingleObject(m_queue.NotEmptyEvent(), 10) != WAIT_OBJECT_0)
                continue;
            while (CLuSurface* surface = m_queue.Pop()) {
                ReleaseSurface(surface);
                m_road.delivered.fetch_add(1, std::memory_order_release);
            }
        }
    }

    Road& m_road;
    CLuSurfaceQueue m_queue { kSurfaces, this };
    std::atomic<bool> m_stop { false };
    std::thread m_streaming;
};

uint32_t Dropped(uint32_t channel)
{
    int32_t dropped = 0;
    LuGetParamInt(channel, LU_PARAM_FRAMES_DROPPED, &dropped);
    return static_cast<uint32_t>(dropped);
}

// The frames both roads carry, asked one batch at a time.
void ShapeFrames(uint32_t channel, int32_t width, int32_t height)
{
    Check(LuSetParamStr(channel, LU_PARAM_COLOR_FORMAT, "Y8") == LU_OK, "colour format");
    Check(LuSetParamInt(channel, LU_PARAM_WIDTH, width) == LU_OK, "width");
    Check(LuSetParamInt(channel, LU_PARAM_HEIGHT, height) == LU_OK, "height");
    Check(LuSetParamInt(channel, LU_PARAM_TRIGGER_MODE, LU_TRIGGER_SOFTWARE) == LU_OK, "trigger mode");
}

// One batch; returns its seconds. Frames the driver drops count as done (and are
// reported), so a road that cannot keep up shows as fewer frames per second.
double RunBatch(uint32_t channel, Road& road)
{
    const uint32_t before = road.delivered.load(std::memory_order_acquire) + Dropped(channel);
    const auto start = std::chrono::steady_clock::now();
    Check(LuTestProduceFrames(channel, kFramesPerBatch) == LU_OK, "produce");
    while (road.delivered.load(std::memory_order_acquire) + Dropped(channel) < before + kFramesPerBatch)
        std::this_thread::yield();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Percentile(std::vector<int64_t> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto at
        = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return static_cast<double>(*at);
}

void BM_EngineRoad(benchmark::State& state)
{
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));

    Road engineRoad;
    Pin pin(engineRoad);
    HRESULT hr = E_FAIL;
    CLuChannel* engine = new CLuChannel(&pin, &hr);
    Check(SUCCEEDED(hr), "engine");
    ALLOCATOR_PROPERTIES request { kSurfaces, 1, 1, 0 };
    while (engine->SetBufferRequest(&request) == VFW_E_BUFFER_OVERFLOW)
        request.cBuffers = kSurfaces;
    const uint32_t engineChannel = engine->DriverChannel()->GetHandle();
    ShapeFrames(engineChannel, width, height);
    Check(engine->Start() == S_OK, "start");

    // The raw channel on the same board.
    Road rawRoad;
    int32_t board = 0;
    Check(LuGetParamInt(engineChannel, LU_PARAM_INDEX, &board) == LU_OK, "board");
    LUHANDLE rawChannel = 0;
    Check(LuCreate(LU_CHANNEL_MODEL, &rawChannel) == LU_OK, "raw channel");
    Check(LuSetParamInt(rawChannel, LU_PARAM_INDEX, board) == LU_OK, "raw board");
    Check(LuSetParamInt(rawChannel, LU_PARAM_SURFACE_COUNT, kSurfaces) == LU_OK, "raw surfaces");
    ShapeFrames(rawChannel, width, height);
    Check(LuRegisterCallback(rawChannel, RawCallback, &rawRoad) == LU_OK, "raw callback");
    Check(LuSetParamInt(rawChannel, LU_PARAM_SIGNAL_ENABLE + LU_SIGNAL_SURFACE_FILLED, LU_SIGNAL_ENABLED)
            == LU_OK,
        "raw enable");
    Check(LuSetParamInt(rawChannel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE) == LU_OK, "raw state");

    double rawSeconds = 0;
    double engineSeconds = 0;
    for (auto _ : state) {
        rawSeconds += RunBatch(rawChannel, rawRoad);
        engineSeconds += RunBatch(engineChannel, engineRoad);
    }
    Check(LuTestWaitIdle(20000) == LU_OK, "idle");

    const double rawRate = rawRoad.delivered.load() / rawSeconds;
    const double engineRate = engineRoad.delivered.load() / engineSeconds;
    state.counters["frame_bytes"] = static_cast<double>(width) * height;
    state.counters["raw_frames_per_s"] = rawRate;
    state.counters["engine_frames_per_s"] = engineRate;
    state.counters["engine_to_raw_ratio"] = engineRate / rawRate;
    state.counters["raw_dropped"] = Dropped(rawChannel);
    state.counters["engine_dropped"] = Dropped(engineChannel);
    state.counters["raw_latency_median_us"] = Percentile(rawRoad.latenciesUs, 0.5);
    state.counters["raw_latency_p99_us"] = Percentile(rawRoad.latenciesUs, 0.99);
    state.counters["engine_latency_median_us"] = Percentile(engineRoad.latenciesUs, 0.5);
    state.counters["engine_latency_p99_us"] = Percentile(engineRoad.latenciesUs, 0.99);
    state.SetItemsProcessed(static_cast<int64_t>(rawRoad.delivered.load() + engineRoad.delivered.load()));

    LuSetParamInt(rawChannel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
    LuDelete(rawChannel);
    engine->Stop();
    engine->Release();
}

// 1440 x 576 grey bytes: a 720 x 576 YUY2 frame. 1 x 1: the engine's own cost.
BENCHMARK(BM_EngineRoad)
    ->Args({ 1440, 576 })
    ->Args({ 1, 1 })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
