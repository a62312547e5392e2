// The boards' frame producers under load: channels of several boards running at once,
// channels deleted from their own callbacks, the driver closed while frames are being
// written, and a channel that falls behind its clock.
#include <win32/Clock.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own count (its header is not installed with the compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <atomic>
#include <future>
#include <map>
#include <memory>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// A channel of `board` making small frames at a high rate, signals 1 and 12 on.
LUHANDLE RunningChannel(int32_t board, double rate)
{
    LUHANDLE channel = 0;
    EXPECT_EQ(LuCreate(LU_CHANNEL_MODEL, &channel), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_INDEX, board), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 256), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_HEIGHT, 64), LU_OK);
    EXPECT_EQ(LuSetParamFloat(channel, LU_PARAM_RATE, rate), LU_OK);
    EXPECT_EQ(
        LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + LU_SIGNAL_SURFACE_FILLED, LU_SIGNAL_ENABLED), LU_OK);
    EXPECT_EQ(
        LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + LU_SIGNAL_END_OF_ACTIVITY, LU_SIGNAL_ENABLED), LU_OK);
    return channel;
}

uint64_t Stamp(LUHANDLE surface)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(GetInt(surface, LU_PARAM_TIMESTAMP_HIGH))) << 32
        | static_cast<uint32_t>(GetInt(surface, LU_PARAM_TIMESTAMP_LOW));
}

using Producers = DriverTest;

TEST_F(Producers, ChannelsOfEveryBoardRunAtOnceEachInItsOwnOrder)
{
    // Two channels on each default board, all active; each callback notes the frame
    // numbers of its channel's surfaces, whose order must hold per channel.
    struct Seen {
        LUHANDLE channel = 0;
        std::mutex mutex;
        std::vector<int32_t> frames;
        std::vector<int32_t> signals;
    };
    constexpr int kChannels = 6;
    constexpr size_t kFrames = 40;
    Seen seen[kChannels];
    for (int i = 0; i < kChannels; ++i) {
        seen[i].channel = RunningChannel(i % 3, 2000.0);
        ASSERT_EQ(LuRegisterCallback(
                      seen[i].channel,
                      [](const LuSignalInfo* r) {
                          auto* s = static_cast<Seen*>(r->context);
                          int32_t frame = -1;
                          if (r->signal == LU_SIGNAL_SURFACE_FILLED)
                              LuGetParamInt(r->info, LU_PARAM_SURFACE_FRAME, &frame);
                          std::lock_guard<std::mutex> lock(s->mutex);
                          s->signals.push_back(r->signal);
                          if (frame >= 0)
                              s->frames.push_back(frame);
                      },
                      &seen[i]),
            LU_OK);
    }
    for (Seen& s : seen)
        ASSERT_EQ(LuSetParamInt(s.channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    for (Seen& s : seen) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.frames.size() >= kFrames)
                    break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "a channel makes no frames";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (Seen& s : seen)
        ASSERT_EQ(LuSetParamInt(s.channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    for (Seen& s : seen) {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (size_t k = 1; k < s.frames.size(); ++k)
            EXPECT_LT(s.frames[k - 1], s.frames[k]) << "frames of one channel arrive in order";
        ASSERT_FALSE(s.signals.empty());
        EXPECT_EQ(s.signals.back(), LU_SIGNAL_END_OF_ACTIVITY) << "the end of activity follows every frame";
        EXPECT_EQ(std::count(s.signals.begin(), s.signals.end(), LU_SIGNAL_END_OF_ACTIVITY), 1);
        const int32_t made = GetInt(s.channel, LU_PARAM_FRAME_COUNT);
        EXPECT_EQ(static_cast<size_t>(made), s.frames.size()) << "every frame written is delivered";
    }
}

TEST_F(Producers, ChannelsDeletedFromTheirOwnCallbacksWhileOthersRun)
{
    // Every channel deletes itself from its callback after a few frames, while the other
    // channels of its board keep producing; no signal of a deleted channel follows.
    struct Self {
        LUHANDLE channel = 0;
        std::atomic<int> frames { 0 };
        std::atomic<int> after { 0 };
        std::atomic<bool> deleted { false };
        std::atomic<LUSTATUS> status { 1 };
    };
    constexpr int kChannels = 6;
    constexpr int kFramesBeforeDelete = 5;
    Self selves[kChannels];
    for (int i = 0; i < kChannels; ++i) {
        selves[i].channel = RunningChannel(i % 3, 1000.0 + 300.0 * i);
        ASSERT_EQ(LuRegisterCallback(
                      selves[i].channel,
                      [](const LuSignalInfo* r) {
                          auto* self = static_cast<Self*>(r->context);
                          if (self->deleted) {
                              self->after.fetch_add(1);
                              return;
                          }
                          if (self->frames.fetch_add(1) + 1 == kFramesBeforeDelete) {
                              self->status = LuDelete(self->channel);
                              self->deleted = true;
                          }
                      },
                      &selves[i]),
            LU_OK);
        ASSERT_EQ(LuSetParamInt(selves[i].channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    }
    for (Self& self : selves) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!self.deleted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(self.deleted);
    }
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    for (Self& self : selves) {
        EXPECT_EQ(self.status.load(), LU_OK);
        EXPECT_EQ(self.after.load(), 0) << "a deleted channel raises nothing more";
        int32_t state = 0;
        EXPECT_EQ(LuGetParamInt(self.channel, LU_PARAM_CHANNEL_STATE, &state), LU_ERR_INVALID_HANDLE);
    }
}

TEST_F(Producers, DeletingAChannelWaitsForTheFrameItWritesIntoCallersMemory)
{
    // A cluster surface in the caller's memory: once LuDelete of the channel returns, the
    // caller frees that memory at once (ASan reports a producer still writing it).
    for (int round = 0; round < 20; ++round) {
        const LUHANDLE channel = RunningChannel(round % 3, 5000.0);
        ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 1024), LU_OK);
        ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_HEIGHT, 512), LU_OK);
        const int32_t bytes = GetInt(channel, LU_PARAM_BUFFER_SIZE);
        auto memory = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
        LUHANDLE surface = 0;
        ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface), LU_OK);
        ASSERT_EQ(LuSetParamPtr(surface, LU_PARAM_PLANE_ADDRESS, memory.get()), LU_OK);
        ASSERT_EQ(LuSetParamInt(surface, LU_PARAM_PLANE_SIZE, bytes), LU_OK);
        ASSERT_EQ(LuSetParamInst(channel, LU_PARAM_CLUSTER_SURFACE, surface), LU_OK);
        ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
        ASSERT_EQ(LuTestProduceFrames(channel, 3), LU_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        ASSERT_EQ(LuDelete(channel), LU_OK);
        memory.reset();
        ASSERT_EQ(LuDelete(surface), LU_OK);
    }
}

TEST(ProducersClose, ClosingWhileEveryBoardProducesEndsCleanlyAndOpensAgain)
{
    LuTestReset();
    unsetenv("LUMAGRAB_BOARDS");
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
        std::atomic<int> frames { 0 };
        for (int board = 0; board < 3; ++board) {
            for (int k = 0; k < 2; ++k) {
                const LUHANDLE channel = RunningChannel(board, 3000.0);
                ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 1024), LU_OK);
                ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_HEIGHT, 768), LU_OK);
                ASSERT_EQ(LuRegisterCallback(
                              channel,
                              [](const LuSignalInfo* r) {
                                  // The surface goes back after a moment, as a consumer's would.
                                  LuSetParamInt(r->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
                                  static_cast<std::atomic<int>*>(r->context)->fetch_add(1);
                                  LuSetParamInt(r->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
                              },
                              &frames),
                    LU_OK);
                ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
                ASSERT_EQ(LuTestProduceFrames(channel, 2), LU_OK);
            }
        }
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (frames.load() < 6 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Closed from another thread while frames are being written and delivered.
        std::thread closer([] { EXPECT_EQ(LuCloseDriver(), LU_OK); });
        closer.join();
        const int after = frames.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(frames.load(), after) << "no callback runs once the driver closed";
        int32_t count = 0;
        EXPECT_EQ(LuGetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), LU_ERR_NOT_OPEN);
    }
    LuTestReset();
}

// Bytes the process has allocated now, from the sanitizer's allocator when there is one.
int64_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<int64_t>(mallinfo2().uordblks);
#endif
}

// Frames a test asks for cost no memory each, and a channel takes at most 65536 of them
// at a time: a larger count is refused with its status and queues nothing.
TEST_F(Producers, AskedForFramesAreBoundedAndCostNoMemoryEach)
{
    constexpr uint32_t kMost = 1u << 16;
    const LUHANDLE channel = RunningChannel(0, 25.0);
    const int64_t before = AllocatedBytes();
    ASSERT_EQ(LuTestProduceFrames(channel, kMost), LU_OK);
    ASSERT_LT(AllocatedBytes() - before, 512 * 1024) << "memory grows with the frames asked for";
    EXPECT_EQ(LuTestProduceFrames(channel, UINT32_MAX), LU_ERR_OUT_OF_RANGE);
    EXPECT_EQ(LuDelete(channel), LU_OK);

    const LUHANDLE fresh = RunningChannel(0, 25.0);
    EXPECT_EQ(LuTestProduceFrames(fresh, kMost + 1), LU_ERR_OUT_OF_RANGE);
    EXPECT_EQ(LuTestProduceFrames(fresh, UINT32_MAX), LU_ERR_OUT_OF_RANGE);
    // The refusals queued nothing: the channel makes the frames asked for since, no more.
    EXPECT_EQ(LuTestProduceFrames(fresh, 3), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(GetInt(fresh, LU_PARAM_FRAME_COUNT), 3);
    EXPECT_EQ(LuDelete(fresh), LU_OK);
}

class FallingBehind : public DriverTest {
protected:
    win32::VirtualClock clock_;
    win32::ScopedClock scoped_ { clock_ };
};

TEST_F(FallingBehind, AChannelBehindItsClockDropsWhatItMissedAndStaysOnTheClock)
{
    // The first callback blocks while the clock runs three seconds on: the channel's
    // second surface takes one frame, the one after waits for a surface, and once it
    // is more than a second late the frames it missed are dropped and counted.
    constexpr int64_t kPeriod = 10 * 1000 * 1000; // 100 frames per second
    const LUHANDLE channel = RunningChannel(0, 100.0);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SURFACE_COUNT, 2), LU_OK);
    struct Blocked {
        std::promise<void> entered;
        std::shared_future<void> release;
        std::atomic<int> calls { 0 };
        std::mutex mutex;
        std::vector<uint64_t> stamps;
    } blocked;
    std::promise<void> release;
    blocked.release = release.get_future().share();
    ASSERT_EQ(LuRegisterCallback(
                  channel,
                  [](const LuSignalInfo* r) {
                      auto* b = static_cast<Blocked*>(r->context);
                      if (r->signal != LU_SIGNAL_SURFACE_FILLED)
                          return;
                      {
                          std::lock_guard<std::mutex> lock(b->mutex);
                          b->stamps.push_back(Stamp(r->info));
                      }
                      if (b->calls.fetch_add(1) == 0) {
                          b->entered.set_value();
                          b->release.wait();
                      }
                  },
                  &blocked),
        LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceBy(kPeriod);
    blocked.entered.get_future().wait();
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceBy(kPeriod); // frame 1, into the second surface, delivered later
    ASSERT_EQ(LuTestWaitIdle(0), LU_ERR_BUSY) << "the callback still runs";
    clock_.AdvanceBy(3000 * 1000 * 1000ll - 2 * kPeriod);
    // Frame 2 waits for a surface; at three seconds it is more than a second late.
    clock_.AdvanceBy(kPeriod);
    release.set_value();
    clock_.WaitForTimedWaiters(1);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    const int32_t dropped = GetInt(channel, LU_PARAM_FRAMES_DROPPED);
    EXPECT_GT(dropped, 150) << "the missed frames are counted";
    const int32_t made = GetInt(channel, LU_PARAM_FRAME_COUNT);
    EXPECT_EQ(made + dropped, 301) << "every period of the three seconds is a frame, made or dropped";
    std::vector<uint64_t> stamps;
    {
        std::lock_guard<std::mutex> lock(blocked.mutex);
        stamps = blocked.stamps;
    }
    ASSERT_EQ(static_cast<int32_t>(stamps.size()), made);
    // The newest frame is stamped on the period grid, at most a period before the clock.
    const uint64_t first = stamps.front();
    const uint64_t last = stamps.back();
    EXPECT_EQ((last - first) % static_cast<uint64_t>(kPeriod / 1000), 0u);
    EXPECT_GE(last - first, static_cast<uint64_t>(3000 * 1000 - kPeriod / 1000));
}

} // namespace
} // namespace lutest
