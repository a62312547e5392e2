// Costs the signal road pays inside the library: the parameter calls a handler makes
// for each frame (read the surface's context, hold it, give it back), the frames
// themselves, produced and delivered to a raw callback as fast as the library can,
// large frames against a memcpy of the same bytes in the same run, four channels on four
// boards against one channel in the same run, the latency of paced frames on the real
// clock, and the CPU an open driver with no active channel uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/LumagrabTesting.h"

namespace {

// Throws, so that a failed setup call stops the benchmark instead of letting it time calls that do
// nothing.
void Check(LUSTATUS status, const char* what)
{
    if (status != LU_OK)
        throw std::runtime_error(what);
}

// Declared ahead of the other locals that use the library, so the driver closes after they are
// gone, also when a Check throws. If opening itself fails, the destructor does not run and no
// close is made.
struct OpenDriver {
    OpenDriver() { Check(LuOpenDriver(nullptr), "open"); }
    ~OpenDriver() { LuCloseDriver(); }
};

void BM_SurfaceHandlerCalls(benchmark::State& state)
{
    OpenDriver driver;
    LUHANDLE surface = 0;
    Check(LuCreate(LU_SURFACE_MODEL, &surface), "surface");
    // Its address serves as a context pointer that is not null; the value is not read.
    int anchor = 0;
    Check(LuSetParamPtr(surface, LU_PARAM_SURFACE_CONTEXT, &anchor), "context");
    // Statuses are not checked here, to keep the loop down to the cost of the calls. The surface
    // ends each round free, as the next round expects.
    for (auto _ : state) {
        void* context = nullptr;
        LuGetParamPtr(surface, LU_PARAM_SURFACE_CONTEXT, &context);
        LuSetParamInt(surface, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
        LuSetParamInt(surface, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
        benchmark::DoNotOptimize(context);
    }
    // One item is a whole handler round of three calls, not a single call.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurfaceHandlerCalls);

// Shared by all runs of the benchmark and not reset, so waiters compare it with a target taken
// relative to its current value.
std::atomic<uint64_t> delivered { 0 };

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
        // The target is taken before the frames are asked for, so a callback that runs at once
        // still counts. With 512 delivered so far, the loop waits for 768.
        const uint64_t target = delivered.load(std::memory_order_acquire) + kBatch;
        Check(LuTestProduceFrames(channel, kBatch), "produce");
        // The wait relies on one callback for each frame produced: a batch ends when all 256 have
        // been counted.
        while (delivered.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// Wall time is the measure, because this thread mostly waits while the callbacks are made
// elsewhere.
BENCHMARK(BM_FramesToRawCallback)->UseRealTime();

// 2048 x 2048 Y8 frames through the C interface (signal 1; the callback holds the
// surface and gives it back), against memcpy of as many bytes, timed in the same run.
void BM_LargeFramesAgainstMemcpy(benchmark::State& state)
{
    constexpr int32_t kSide = 2048;
    // The cast comes first so that the product is formed in size_t: 4,194,304 bytes a frame at one
    // byte a pixel, or 128 MiB for a batch of 32.
    constexpr size_t kBytes = static_cast<size_t>(kSide) * kSide;
    constexpr uint32_t kBatch = 32;
    OpenDriver driver;
    LUHANDLE channel = 0;
    Check(LuCreate(LU_CHANNEL_MODEL, &channel), "channel");
    Check(LuSetParamInt(channel, LU_PARAM_WIDTH, kSide), "width");
    Check(LuSetParamInt(channel, LU_PARAM_HEIGHT, kSide), "height");
    Check(LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + 1, LU_SIGNAL_ENABLED), "enable");
    // Static, so the lambda can reach it without a capture; a lambda with captures would not
    // convert to the C callback pointer.
    static std::atomic<uint64_t> frames { 0 };
    Check(LuRegisterCallback(
              channel,
              [](const LuSignalInfo* record) {
                  LuSetParamInt(record->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
                  LuSetParamInt(record->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
                  // Counted after the surface is free again, so when the batch's target is reached
                  // its surfaces have been given back.
                  frames.fetch_add(1, std::memory_order_release);
              },
              nullptr),
        "callback");
    // Both vectors are written when constructed, which keeps first-touch page faults out of the
    // timed copies.
    std::vector<uint8_t> from(kBytes, 1), to(kBytes);
    double librarySeconds = 0.0, copySeconds = 0.0;
    uint64_t produced = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t target = frames.load(std::memory_order_acquire) + kBatch;
        Check(LuTestProduceFrames(channel, kBatch), "produce");
        while (frames.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
        // This one reading ends the library's share and starts the memcpy share, so the two follow
        // each other in every iteration and meet much the same machine load.
        const auto middle = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < kBatch; ++i) {
            // Changes a source byte for each copy, so no copy merely repeats the one before.
            from[i] = static_cast<uint8_t>(i);
            std::memcpy(to.data(), from.data(), kBytes);
            benchmark::DoNotOptimize(to.data());
        }
        const auto end = std::chrono::steady_clock::now();
        librarySeconds += std::chrono::duration<double>(middle - start).count();
        copySeconds += std::chrono::duration<double>(end - middle).count();
        produced += kBatch;
    }
    int32_t dropped = 0;
    LuGetParamInt(channel, LU_PARAM_FRAMES_DROPPED, &dropped);
    state.counters["frames_per_s"] = static_cast<double>(produced) / librarySeconds;
    state.counters["memcpy_per_s"] = static_cast<double>(produced) / copySeconds;
    // Both sides move the same number of frames, so the ratio of times is also the ratio of rates:
    // 0.5 s of copying against 1.0 s in the library gives 0.5, half of memcpy's speed.
    state.counters["ratio_to_memcpy"] = copySeconds / librarySeconds;
    state.counters["dropped"] = dropped;
}
BENCHMARK(BM_LargeFramesAgainstMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Four 2048 x 2048 Y8 channels, each on a board of its own, against one such channel,
// in the same run: every channel is asked for a batch at once and the callbacks hold and
// give back each surface, as above. The boards come from a boards file of four boards.
// The machine's own four-to-one for memcpy of as many bytes is the reference: frames
// this size go to memory, so its bandwidth bounds both.
void BM_FourBoardsAgainstOne(benchmark::State& state)
{
    constexpr int32_t kSide = 2048;
    constexpr uint32_t kBatch = 32;
    constexpr int kBoards = 4;
    // A writable array, because mkstemp puts the chosen name in place of the X characters.
    char path[] = "/tmp/lubenchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("boards file");
    const std::string boards = "Ferrox\nFerrox\nFerrox\nFerrox\n";
    // A short write counts as a failure too, since it would leave a file with fewer boards than
    // the channels below ask for.
    if (write(fd, boards.data(), boards.size()) != static_cast<ssize_t>(boards.size()))
        throw std::runtime_error("boards file");
    close(fd);
    const char* previous = std::getenv("LUMAGRAB_BOARDS");
    // Copied now because setenv may invalidate the text getenv returned. Afterwards the old
    // pointer is only tested for null.
    const std::string kept = previous ? previous : "";
    // Set before the driver opens in the block below, so that the boards file is in place by then.
    setenv("LUMAGRAB_BOARDS", path, 1);
    {
        // The block closes the driver before the variable is restored and the file removed.
        OpenDriver driver;
        // One counter for all four channels, so a run waits for the sum of their frames and not
        // for each channel in turn.
        static std::atomic<uint64_t> frames { 0 };
        LUHANDLE channels[kBoards] = {};
        for (int b = 0; b < kBoards; ++b) {
            Check(LuCreate(LU_CHANNEL_MODEL, &channels[b]), "channel");
            Check(LuSetParamInt(channels[b], LU_PARAM_INDEX, b), "board");
            Check(LuSetParamInt(channels[b], LU_PARAM_WIDTH, kSide), "width");
            Check(LuSetParamInt(channels[b], LU_PARAM_HEIGHT, kSide), "height");
            Check(LuSetParamInt(channels[b], LU_PARAM_SIGNAL_ENABLE + 1, LU_SIGNAL_ENABLED), "enable");
            Check(LuRegisterCallback(
                      channels[b],
                      [](const LuSignalInfo* record) {
                          LuSetParamInt(record->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
                          LuSetParamInt(record->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
                          frames.fetch_add(1, std::memory_order_release);
                      },
                      nullptr),
                "callback");
        }
        // Asks every channel for its batch before waiting, so the batches can overlap. With count
        // 4 the target is 128 frames above the current count, with count 1 it is 32.
        const auto run = [&](int count) {
            const auto start = std::chrono::steady_clock::now();
            const uint64_t target
                = frames.load(std::memory_order_acquire) + kBatch * static_cast<uint64_t>(count);
            for (int b = 0; b < count; ++b)
                Check(LuTestProduceFrames(channels[b], kBatch), "produce");
            while (frames.load(std::memory_order_acquire) < target)
                std::this_thread::yield();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // The machine's own scaling for as many bytes: threads that memcpy frames into
        // four buffers each, one thread against four.
        constexpr size_t kBytes = static_cast<size_t>(kSide) * kSide;
        std::vector<std::vector<uint8_t>> from(kBoards, std::vector<uint8_t>(kBytes, 1));
        // Four destinations for each possible thread, 16 in all, so no two threads write to the
        // same buffer.
        std::vector<std::vector<uint8_t>> to(kBoards * 4, std::vector<uint8_t>(kBytes));
        // The time includes starting and joining the threads, for one thread as for four.
        const auto copy = [&](int count) {
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::thread> threads;
            for (int t = 0; t < count; ++t) {
                // The index is captured by value, because the loop goes on changing its own while
                // the thread runs.
                threads.emplace_back([&, t] {
                    for (uint32_t i = 0; i < kBatch; ++i) {
                        // Thread 2 in round 5 writes buffer 2 * 4 + 5 % 4 = 9; its buffers are 8
                        // to 11.
                        std::memcpy(to[static_cast<size_t>(t * 4) + i % 4].data(), from[t].data(), kBytes);
                        benchmark::DoNotOptimize(to[static_cast<size_t>(t * 4) + i % 4].data());
                    }
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double oneSeconds = 0.0, fourSeconds = 0.0, oneCopySeconds = 0.0, fourCopySeconds = 0.0;
        uint64_t batches = 0;
        for (auto _ : state) {
            // The four measurements take turns within each iteration, so a slow drift of the
            // machine touches them all alike.
            oneSeconds += run(1);
            fourSeconds += run(kBoards);
            oneCopySeconds += copy(1);
            fourCopySeconds += copy(kBoards);
            ++batches;
        }
        int32_t dropped = 0;
        for (LUHANDLE channel : channels) {
            int32_t d = 0;
            LuGetParamInt(channel, LU_PARAM_FRAMES_DROPPED, &d);
            dropped += d;
        }
        const double one = static_cast<double>(batches * kBatch) / oneSeconds;
        // Four channels deliver four batches in each timed run, hence the extra factor.
        const double four = static_cast<double>(batches * kBatch * kBoards) / fourSeconds;
        state.counters["one_channel_frames_per_s"] = one;
        state.counters["four_channels_frames_per_s"] = four;
        state.counters["four_to_one"] = four / one;
        // Four threads copy four times the bytes, so the ratio of times is scaled by four. If one
        // thread needs 1.0 s and four need 2.0 s, the result is 2, to be read beside four_to_one.
        state.counters["memcpy_four_to_one"] = oneCopySeconds / fourCopySeconds * kBoards;
        state.counters["dropped"] = dropped;
    }
    // A variable that was set but empty is put back as empty; one that was not set is removed
    // again.
    if (previous)
        setenv("LUMAGRAB_BOARDS", kept.c_str(), 1);
    else
        unsetenv("LUMAGRAB_BOARDS");
    std::remove(path);
}
BENCHMARK(BM_FourBoardsAgainstOne)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Frames paced by the real clock: latency from a frame's time stamp (wall time) to its
// callback.
void BM_PacedFrameLatency(benchmark::State& state)
{
    OpenDriver driver;
    LUHANDLE channel = 0;
    Check(LuCreate(LU_CHANNEL_MODEL, &channel), "channel");
    Check(LuSetParamInt(channel, LU_PARAM_WIDTH, 640), "width");
    Check(LuSetParamInt(channel, LU_PARAM_HEIGHT, 480), "height");
    Check(LuSetParamFloat(channel, LU_PARAM_RATE, 500.0), "rate");
    Check(LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + 1, LU_SIGNAL_ENABLED), "enable");
    // Handed to the callback as its context. The mutex guards the vector between the callbacks and
    // the copy made at the end.
    struct Latencies {
        std::mutex mutex;
        std::vector<double> us;
    } latencies;
    Check(LuRegisterCallback(
              channel,
              [](const LuSignalInfo* record) {
                  // The system clock in microseconds, because the stamp is wall time; a steady
                  // clock has another origin and the difference would mean nothing.
                  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                  int32_t low = 0, high = 0;
                  LuGetParamInt(record->info, LU_PARAM_TIMESTAMP_LOW, &low);
                  LuGetParamInt(record->info, LU_PARAM_TIMESTAMP_HIGH, &high);
                  // Each half passes through uint32_t so that a negative low half does not spread
                  // its sign over the high bits. High 1 and low -1 give 8589934591, not -1.
                  const int64_t stamp = static_cast<int64_t>(
                      static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low));
                  auto* self = static_cast<Latencies*>(record->context);
                  std::lock_guard<std::mutex> lock(self->mutex);
                  self->us.push_back(static_cast<double>(now - stamp));
              },
              &latencies),
        "callback");
    // Activated after the callback is registered, so the first frames are measured too.
    Check(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), "active");
    // The loop only lets time pass while frames arrive: 20 iterations of 100 ms make two seconds
    // of samples.
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The channel is stopped and waited for before the results are read. This also matters for
    // lifetime: latencies is destroyed before the driver closes, and a callback still running then
    // would write into it.
    Check(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), "idle");
    LuTestWaitIdle(20000);
    std::vector<double> us;
    {
        std::lock_guard<std::mutex> lock(latencies.mutex);
        us = latencies.us;
    }
    // Without a sample the indexing below would run past the end, so no counters are reported.
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["frames"] = static_cast<double>(us.size());
    state.counters["latency_median_us"] = us[us.size() / 2];
    // The index stays below the size: 1000 samples give element 990, a single sample gives element
    // 0.
    state.counters["latency_p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_PacedFrameLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// An open driver whose channels all stopped: the process's CPU time while the benchmark
// thread sleeps, against the time slept. Producers and the signal thread sleep untimed.
void BM_IdleDriverCpu(benchmark::State& state)
{
    OpenDriver driver;
    LUHANDLE channels[3] = {};
    for (int32_t b = 0; b < 3; ++b) {
        Check(LuCreate(LU_CHANNEL_MODEL, &channels[b]), "channel");
        Check(LuSetParamInt(channels[b], LU_PARAM_INDEX, b), "board");
        Check(LuSetParamInt(channels[b], LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), "active");
        // Each channel delivers some work first, so what is measured is a driver that has run and
        // stopped, not one still unused.
        Check(LuTestProduceFrames(channels[b], 4), "produce");
    }
    Check(LuStopAcq(), "stop");
    // Work left over from these frames must be finished before the first CPU reading, or it would
    // be counted as idle cost.
    Check(LuTestWaitIdle(20000), "idle");
    // The process clock adds up the CPU time of all threads, so the library's own threads are
    // included and not just this one.
    const auto cpu = [] {
        timespec now {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    double cpuSeconds = 0.0, wallSeconds = 0.0;
    for (auto _ : state) {
        // The CPU readings enclose the wall-clock ones, so the small cost of reading the clocks is
        // counted as CPU time too.
        const double before = cpu();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSeconds += cpu() - before;
    }
    // Five sleeps of 200 ms make about one second, so 2 ms of CPU time in total would show as 0.2
    // percent.
    state.counters["idle_cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
}
BENCHMARK(BM_IdleDriverCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

// Stands outside the unnamed namespace because it defines main, which has to be in the global one.
BENCHMARK_MAIN();
