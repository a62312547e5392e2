// Frames end to end on a simulated fxb2 board in threaded mode: the board's clock runs
// on while a client takes frames as consumer 1, so the DPC's restarts, the request
// engine's kind B starts and the client's requests meet as they fall. A frame the
// client is too slow for goes to the fallback; every surface it takes holds one whole
// frame, later than the one before.
#include "AcquisitionFixture.h"

#include <atomic>
#include <thread>

namespace fxb2::test {
namespace {

constexpr std::int64_t kFramePeriodNs = 400'000;
constexpr std::int64_t kTimeStepNs = 20'000;

// The board's clock runs on in a thread of its own.
class ClockedAcquisition : public AcquisitionTest {
protected:
    void SetUp() override
    {
        kernel::SetMode(kernel::Mode::Threaded);
        // Builds wait for the board's block writes, which complete on its clock.
        time = std::thread([this] {
            while (!stopTime.load()) {
                clock.AdvanceBy(kTimeStepNs);
                std::this_thread::yield();
            }
        });
        AcquisitionTest::SetUp();
    }
    void TearDown() override
    {
        AcquisitionTest::TearDown();
        stopTime = true;
        time.join();
        kernel::SetMode(kernel::Mode::Deterministic);
    }

    std::thread time;
    std::atomic<bool> stopTime { false };
};

class ThreadedAcquisition : public ClockedAcquisition, public ::testing::WithParamInterface<AcquisitionCase> {
protected:
    // The board frame surface `s` holds, newest first among those the channel ran;
    // -1 when it holds none of them whole.
    std::int64_t FrameHeldBy(std::uint32_t s)
    {
        const std::vector<std::uint32_t> frames = board->Channel(c.channel).taken;
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
            if (BadLines(s, *frame) == 0)
                return *frame;
        return -1;
    }
};

TEST_P(ThreadedAcquisition, TakenSurfacesHoldTheirFrames)
{
    Prepare(GetParam());
    ASSERT_TRUE(board->SetCamera(c.channel, simfx2g::Camera { shape, kFramePeriodNs }));
    for (int f = 0; f + 1 < c.frames; ++f)
        board->ScriptFrame(c.channel, {});
    board->ScriptFrame(c.channel, { .status = 0x8000 });
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);

    // A client that falls behind loses signals to the queue's limit of two pending:
    // each wake-up takes every filled surface there is, oldest first.
    bool ended = false;
    std::int64_t lastFrame = -1;
    while (!ended) {
        ASSERT_EQ(WaitForSingleObject(event, 10'000), WAIT_OBJECT_0)
            << "after " << surfacesTaken << " surfaces";
        for (const Signal& signal : PopAll())
            ended = ended || signal[0] == 2;
        for (Taken taken = TakeNext(lastStamp); taken.position >= 0; taken = TakeNext(lastStamp)) {
            const auto s = static_cast<std::uint32_t>(taken.position);
            const std::int64_t frame = FrameHeldBy(s);
            EXPECT_GT(frame, lastFrame) << "surface " << s << " holds a frame of its own, after the last one";
            lastFrame = frame;
            EXPECT_EQ(GiveBack(taken), ERROR_SUCCESS);
            lastStamp = taken.stamp;
            ++surfacesTaken;
        }
    }
    EXPECT_EQ(board->Channel(c.channel).frames, static_cast<std::uint32_t>(c.frames));
    EXPECT_GT(surfacesTaken, 0);
    SetupIn stop;
    stop.operation = 1;
    stop.channel = c.channel;
    EXPECT_EQ(Setup(stop), ERROR_SUCCESS);
    ExpectNoFault();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ThreadedAcquisition,
    ::testing::Values(AcquisitionCase { "KindA", false, 0, 0, 0, 1, 0, 1, 60 },
        AcquisitionCase { "KindB", true, 1, 2, 0, 1, 0, 1, 60 }),
    [](const ::testing::TestParamInfo<AcquisitionCase>& info) { return std::string(info.param.name); });

// An unpaced camera's frame starts and ends within one step of the board's clock, so
// both often reach one DPC. Each frame fills the one surface of the list and leaves the
// channel idle; the client frees the surface and selects it again, which must restart
// the channel at once every time.
TEST_F(ClockedAcquisition, ASelectAfterEachFrameRestartsTheChannel)
{
    Prepare({ "select", false, 0, 0, 0, 1, 0, 1, 0 });
    ASSERT_TRUE(board->SetCamera(c.channel, simfx2g::Camera { shape, 0 }));
    arm.count = 1;
    arm.fallback = -1;
    arm.bufferFlags = 0; // a filled surface stays filled until the client frees it
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);

    constexpr int kFrames = 3000;
    for (int frames = 0; frames < kFrames;) {
        ASSERT_EQ(WaitForSingleObject(event, 10'000), WAIT_OBJECT_0)
            << "stalled after " << frames << " frames";
        for (const Signal& signal : PopAll()) {
            if (signal[0] != 1)
                continue;
            ASSERT_EQ(signal[1], 0u) << "the one surface of the list completed";
            ++frames;
            const std::uint32_t free[4] = { 0, Surface(0), 0, 0 };
            ASSERT_EQ(Sync(Code(kSurfaceStatus), free, sizeof free, nullptr, 0), ERROR_SUCCESS);
            std::uint8_t select[32] = {};
            const std::uint32_t words[6] = { 0, c.channel, 0, 0, 0, 0 };
            std::memcpy(select + 8, words, sizeof words);
            ASSERT_EQ(Sync(Code(kChannelBuffers), select, sizeof select, nullptr, 0), ERROR_SUCCESS);
        }
    }
    SetupIn stop;
    stop.operation = 1;
    stop.channel = c.channel;
    EXPECT_EQ(Setup(stop), ERROR_SUCCESS);
    ExpectNoFault();
}

// Threaded, with the board's clock standing still: a kind B start waits for a fetch
// that never ends until the board is pulled out.
using FrozenBoard = Threaded<AcquisitionTest>;

TEST_F(FrozenBoard, SurpriseRemovalEndsAQueuedStartWithTheBoardGone)
{
    // Kind B builds write no board memory: they need no time to pass.
    Prepare({ "removal", true, 0, 0, 0, 1, 0, 1, 0 });
    const std::size_t waiters = clock.Waiters();
    DWORD result = ERROR_SUCCESS;
    std::thread client([&] { result = Setup(arm); });
    clock.WaitForWaiters(waiters + 1);
    board->SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    client.join();
    EXPECT_EQ(result, ErrorOf(STATUS_NO_SUCH_DEVICE));
    ExpectNoFault();
}

} // namespace
} // namespace fxb2::test
