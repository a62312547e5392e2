// A channel driven the way the studio's frame-grabber source drives it: one
// handler for the signals 1, 7, 12, 11 and 10, frames taken as wrappers, held,
// and given back when the next one comes; stopping ends with signal 12.
#include "LiveLibrary.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "driverapi/EntryPoints.h"
#include "driverapi/Surface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace Corvane::Lumagrab;
using namespace DriverApiTests;

// Bound of every wait: generous, only a hang reaches it.
constexpr auto WaitBound = std::chrono::seconds(30);

// Holds the latest filled surface and gives the previous one back, on the
// driver library's thread, under its own lock.
class FrameSource {
public:
    void OnSignal(LumagrabObjectWithSignaling& object, SignalInfo& info)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        signals.push_back(info.signal);
        if (info.signal == LU_SIGNAL_SURFACE_FILLED) {
            if (held)
                held->Free();
            held = info.surface;
            held->Reserve();
            int32_t state = 0;
            held->GetParamInt(LU_PARAM_SURFACE_STATE, state);
            heldStates.push_back(state);
            seen.insert(held);
            // The channel maps the handle back to the same wrapper.
            sameWrapper = sameWrapper && object.GetSurfaceByHandle(held->GetHandle()) == held;
        }
        m_changed.notify_all();
    }

    // Waits until pred holds (under the lock); false when the bound passed.
    template <typename Predicate> bool WaitFor(Predicate pred)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, WaitBound, [&] { return pred(); });
    }

    std::vector<int32_t> signals;
    std::vector<int32_t> heldStates;
    std::set<Surface*> seen;
    Surface* held = nullptr;
    bool sameWrapper = true;

    std::mutex m_mutex;

private:
    std::condition_variable m_changed;
};

TEST(DriverApiEndToEnd, FramesComeAsWrappersAreHeldAndGivenBackAndStoppingEndsWithSignal12)
{
    LuTestReset();
    BoardCollection boards;
    FrameSource source;
    {
        Channel channel(*boards.GetBoard(0), "A");
        // No timed frames during the test: the test makes them.
        channel.SetParamFloat(LU_PARAM_RATE, 0.001);
        for (int32_t signal : { 1, 7, 12, 11, 10 })
            channel.RegisterCallback(&source, &FrameSource::OnSignal, signal);
        for (int32_t signal : { 1, 7, 12, 11, 10 })
            channel.SetParamInt(LU_PARAM_SIGNAL_ENABLE + static_cast<uint32_t>(signal), LU_SIGNAL_ENABLED);
        channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE);

        constexpr uint32_t Frames = 4;
        ASSERT_EQ(LuTestProduceFrames(channel.GetHandle(), Frames), LU_OK);
        ASSERT_TRUE(source.WaitFor([&] { return source.heldStates.size() == Frames; }));
        ASSERT_EQ(LuTestFireSignal(channel.GetHandle(), 7, 0), LU_OK);
        ASSERT_EQ(LuTestFireSignal(channel.GetHandle(), 11, 0), LU_OK);
        ASSERT_EQ(LuTestFireSignal(channel.GetHandle(), 10, 0), LU_OK);
        ASSERT_TRUE(source.WaitFor([&] { return source.signals.size() == Frames + 3; }));

        channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
        ASSERT_TRUE(source.WaitFor([&] { return source.signals.back() == 12; }));

        std::lock_guard<std::mutex> lock(source.m_mutex);
        EXPECT_EQ(source.signals, (std::vector<int32_t> { 1, 1, 1, 1, 7, 11, 10, 12 }));
        EXPECT_EQ(source.heldStates, (std::vector<int32_t>(Frames, LU_SURFACE_HELD)));
        EXPECT_TRUE(source.sameWrapper);
        // Every surface but the one held now was given back.
        for (Surface* surface : source.seen) {
            int32_t state = 0;
            surface->GetParamInt(LU_PARAM_SURFACE_STATE, state);
            EXPECT_EQ(state, surface == source.held ? LU_SURFACE_HELD : LU_SURFACE_FREE);
        }
        EXPECT_EQ(channel.GetSurfaceCount(), static_cast<int32_t>(source.seen.size()));
        // The channel's destruction waits for its callbacks and frees the wrappers.
    }
    EXPECT_GE(LuTestCallCount("LuDelete"), 1u);
}

// Takes each frame and gives the previous one back, as a source does.
struct Taker {
    void OnSignal(LumagrabObjectWithSignaling&, SignalInfo& info)
    {
        if (!info.surface)
            return;
        if (held)
            held->Free();
        held = info.surface;
        held->Reserve();
    }
    Surface* held = nullptr;
};

TEST(DriverApiEndToEnd, AChannelDestroyedWhileItsFramesFlowTakesNoCallbackWithIt)
{
    LuTestReset();
    BoardCollection boards;
    for (int round = 0; round < 20; ++round) {
        Taker taker;
        auto channel = std::make_unique<Channel>(*boards.GetBoard(0), "A");
        channel->SetParamStr(LU_PARAM_COLOR_FORMAT, "Y8");
        channel->SetParamInt(LU_PARAM_WIDTH, 64);
        channel->SetParamInt(LU_PARAM_HEIGHT, 48);
        channel->SetParamFloat(LU_PARAM_RATE, 0.001);
        channel->RegisterCallback(&taker, &Taker::OnSignal, 1);
        channel->SetParamInt(LU_PARAM_SIGNAL_ENABLE + 1, LU_SIGNAL_ENABLED);
        channel->SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE);
        ASSERT_EQ(LuTestProduceFrames(channel->GetHandle(), 200), LU_OK);
        // Gone mid-stream: the handler and the wrappers it holds go with it.
        channel.reset();
    }
    EXPECT_EQ(LuTestWaitIdle(30000), LU_OK);
}

} // namespace
