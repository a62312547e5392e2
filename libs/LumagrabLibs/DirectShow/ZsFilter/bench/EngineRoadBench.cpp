// Frames from the driver's signal 1 to a pin's queue and back to the driver, two ways in
// one run over the same frames of the same video board, a batch of each in turn
// (testsupport's AlternatePair):
//   (a) the raw Lu road: a C callback that holds each surface (state 5) and frees it;
//   (b) the channel engine: its signal thread takes the record, holds and stamps the
//       surface and queues it to a pin double, whose streaming thread pops it and gives
//       it back, as an output pin does.
// Both channels lay their frames out by the board's output format, YUY2, at 720 x 576
// (the size the filter asks for) or at the smallest custom size, 16 x 16, where the fill
// costs almost nothing and the ratio is the engine's own cost. Counters: frames per
// second of each road (medians of the batches) and the engine's rate over the raw one
// (the goal: at least 0.9 at 720 x 576), frames the driver dropped for want of a free
// surface, and latencies in microseconds (median, 99th percentile): the engine's wake to
// queue, from the driver's delivery of a record (its event set, a callback on the
// engine's channel noting the time) to the pin's QueueSurface; and the raw road's
// delivery, from a frame's time stamp to its callback, with the engine's stamp to queue
// beside it.
#include <ZsFilter/LuChannel.h>

#include <Lumagrab/LumagrabTesting.h>
#include <benchmark/benchmark.h>
#include <testsupport/BenchPair.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kFramesPerBatch = 256;
constexpr LONG kSurfaces = 16;
// Frames asked and not yet carried: half the surfaces, the rest left free.
constexpr uint32_t kWindow = kSurfaces / 2;
constexpr int32_t kOutputFormat = 1; // YUY2
constexpr int32_t kCustomResolution = 5;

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

// The frames both roads carry: the board's output format at a custom size, asked one
// batch at a time. The engine is given the same settings through its own fields.
void ShapeFrames(uint32_t channel, int32_t width, int32_t height)
{
    Check(LuSetParamInt(channel, LU_PARAM_VIDEO_STANDARD, 1) == LU_OK, "standard");
    Check(LuSetParamInt(channel, LU_PARAM_OUTPUT_FORMAT, kOutputFormat) == LU_OK, "output format");
    Check(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, kCustomResolution) == LU_OK, "resolution mode");
    Check(LuSetParamInt(channel, LU_PARAM_CUSTOM_WIDTH, width) == LU_OK, "width");
    Check(LuSetParamInt(channel, LU_PARAM_CUSTOM_HEIGHT, height) == LU_OK, "height");
    Check(LuSetParamInt(channel, LU_PARAM_TRIGGER_MODE, LU_TRIGGER_SOFTWARE) == LU_OK, "trigger mode");
}

int32_t ReadInt(uint32_t handle, uint32_t id)
{
    int32_t value = 0;
    Check(LuGetParamInt(handle, id, &value) == LU_OK, "read");
    return value;
}

// One batch of frames, asked a few at a time so that neither road runs out of free
// surfaces: a frame the driver drops for want of one would count as done without being
// carried (it is counted, and reported). Drops are read now and then only: each read
// takes the driver's lock that both roads need.
void RunBatch(uint32_t channel, Road& road)
{
    const uint32_t before = road.delivered.load(std::memory_order_acquire);
    const uint32_t droppedBefore = Dropped(channel);
    uint32_t dropped = 0;
    uint32_t asked = 0;
    for (uint32_t spin = 0;; ++spin) {
        if (spin % 1024 == 1023)
            dropped = Dropped(channel) - droppedBefore;
        const uint32_t done = road.delivered.load(std::memory_order_acquire) - before + dropped;
        if (done >= kFramesPerBatch)
            return;
        const uint32_t outstanding = asked - done;
        if (asked < kFramesPerBatch && outstanding < kWindow) {
            const uint32_t more = std::min(kWindow - outstanding, kFramesPerBatch - asked);
            Check(LuTestProduceFrames(channel, more) == LU_OK, "produce");
            asked += more;
            continue;
        }
        std::this_thread::yield();
    }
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
    engine->m_videoStandard = 1;
    engine->m_outputFormat = kOutputFormat;
    engine->m_resolutionMode = kCustomResolution;
    engine->m_width = width;
    engine->m_height = height;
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
    // Both roads carry the same layout, whatever either channel was left with.
    for (uint32_t channel : { engineChannel, rawChannel }) {
        Check(ReadInt(channel, LU_PARAM_OUTPUT_FORMAT) == kOutputFormat, "layout");
        Check(
            ReadInt(channel, LU_PARAM_WIDTH) == width && ReadInt(channel, LU_PARAM_HEIGHT) == height, "size");
    }

    testsupport::bench::AlternatePair(
        state, nullptr, [&] { RunBatch(engineChannel, engineRoad); }, [&] { RunBatch(rawChannel, rawRoad); });
    Check(LuTestWaitIdle(20000) == LU_OK, "idle");

    // AlternatePair times each batch: frames per second from the medians.
    const double engineRate = kFramesPerBatch / (state.counters["ours_med_ms"].value / 1000.0);
    const double rawRate = kFramesPerBatch / (state.counters["ref_med_ms"].value / 1000.0);
    state.counters["frame_bytes"] = ReadInt(engineChannel, LU_PARAM_BUFFER_SIZE);
    state.counters["raw_frames_per_s"] = rawRate;
    state.counters["engine_frames_per_s"] = engineRate;
    state.counters["engine_to_raw_ratio"] = engineRate / rawRate;
    state.counters["raw_dropped"] = Dropped(rawChannel);
    state.counters["engine_dropped"] = Dropped(engineChannel);
    // Both latencies run from the same stamp through the same fill and delivery: what the
    // engine adds is its wake, its hold and stamp, and the queue.
    const double rawLatency = Percentile(rawRoad.latenciesUs, 0.5);
    const double engineLatency = Percentile(engineRoad.latenciesUs, 0.5);
    state.counters["raw_stamp_to_callback_median_us"] = rawLatency;
    state.counters["raw_stamp_to_callback_p99_us"] = Percentile(rawRoad.latenciesUs, 0.99);
    state.counters["engine_stamp_to_queue_median_us"] = engineLatency;
    state.counters["engine_stamp_to_queue_p99_us"] = Percentile(engineRoad.latenciesUs, 0.99);
    state.counters["engine_wake_to_queue_median_us"] = engineLatency - rawLatency;
    state.SetItemsProcessed(static_cast<int64_t>(rawRoad.delivered.load() + engineRoad.delivered.load()));

    LuSetParamInt(rawChannel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
    LuDelete(rawChannel);
    engine->Stop();
    engine->Release();
}

// A 720 x 576 YUY2 frame; 16 x 16, the smallest custom size: the engine's own cost.
BENCHMARK(BM_EngineRoad)
    ->Args({ 720, 576 })
    ->Args({ 16, 16 })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
