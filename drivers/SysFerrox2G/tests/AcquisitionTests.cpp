// Frames end to end on a simulated fxb2 board, deterministic: one client thread whose
// waits move the virtual clock takes a paced camera's frames into locked user buffers
// through both program kinds, both channels and every line placement; the bytes are
// the camera's, the signals run 0, 6, 1 per frame with 2 after the last.
#include "AcquisitionFixture.h"

namespace fxb2::test {
namespace {

constexpr std::int64_t kFramePeriodNs = 1'000'000;
constexpr std::uint32_t kLastFrameStatus = 0x8000;

class Acquisition : public AcquisitionTest, public ::testing::WithParamInterface<AcquisitionCase> { };

TEST_P(Acquisition, FramesReachTheClientsBuffers)
{
    Prepare(GetParam());
    ASSERT_TRUE(board->SetCamera(c.channel, simfx2g::Camera { shape, kFramePeriodNs }));
    // The last frame the channel takes reports itself as the sequence's last.
    for (int f = 0; f + 1 < c.frames; ++f)
        board->ScriptFrame(c.channel, {});
    board->ScriptFrame(c.channel, { .status = kLastFrameStatus });
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);
    // The first program's list starts at the channel's first slot (kind A) or at index
    // 1 of the bank the fetch fills (kind B); list 1 only with the two-list order.
    const std::uint32_t first = kD + (c.kindB ? 16 : 0);
    EXPECT_EQ(
        board->RegisterWindow().Value(fx2g::FX2G_REG_LIST0 + c.channel * fx2g::FX2G_CHANNEL_STRIDE), first);
    const std::uint32_t second
        = board->RegisterWindow().Value(fx2g::FX2G_REG_LIST1 + c.channel * fx2g::FX2G_CHANNEL_STRIDE);
    if (c.lineOrder == 1)
        EXPECT_GT(second, first);
    else
        EXPECT_EQ(second, 0u);

    std::vector<Signal> signals;
    int completions = 0;
    bool ended = false;
    while (!ended) {
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0) << "after " << completions << " frames";
        for (const Signal& signal : PopAll()) {
            signals.push_back(signal);
            if (signal[0] != 1)
                continue;
            ASSERT_NE(signal[1], ~0u) << "a frame went to the fallback";
            ASSERT_NO_FATAL_FAILURE(TakeCompleted(signal, completions));
            ended = ++completions == c.frames;
        }
    }

    std::vector<Signal> expected;
    for (int f = 0; f < c.frames; ++f) {
        expected.push_back({ 0, 0, 0 });
        expected.push_back({ 6, 0, 0 });
        if (f + 1 == c.frames)
            expected.push_back({ 2, 0, 0 });
        // The counter over the bytes of a line: every line of the frame.
        expected.push_back({ 1, static_cast<std::uint32_t>(f % kSurfaces), kHeight });
    }
    EXPECT_EQ(signals, expected);
    EXPECT_EQ(board->Channel(c.channel).frames, static_cast<std::uint32_t>(c.frames))
        << "after the last frame nothing more ran";
    ExpectNoFault();
}

INSTANTIATE_TEST_SUITE_P(EveryPlacement, Acquisition,
    ::testing::Values(
        // name, kind B, channel, line order, bottom-up, fields, start field, planes, frames
        AcquisitionCase { "KindATopDown", false, 0, 0, 0, 1, 0, 1, 100 },
        AcquisitionCase { "KindBTopDown", true, 0, 0, 0, 1, 0, 1, 100 },
        AcquisitionCase { "KindAChannel1", false, 1, 0, 0, 1, 0, 1, 12 },
        AcquisitionCase { "KindBChannel1", true, 1, 0, 0, 1, 0, 1, 12 },
        AcquisitionCase { "KindATwoListsField0First", false, 0, 1, 0, 2, 0, 1, 12 },
        AcquisitionCase { "KindATwoListsField1First", false, 0, 1, 0, 2, 1, 1, 12 },
        AcquisitionCase { "KindBTwoListsField1First", true, 1, 1, 0, 2, 1, 1, 12 },
        AcquisitionCase { "KindAFromBothEnds", false, 0, 2, 0, 1, 0, 1, 12 },
        AcquisitionCase { "KindBFromBothEnds", true, 0, 2, 0, 1, 0, 1, 12 },
        AcquisitionCase { "KindABottomUp", false, 0, 0, 1, 1, 0, 1, 12 },
        AcquisitionCase { "KindBBottomUp", true, 1, 0, 1, 1, 0, 1, 12 },
        AcquisitionCase { "KindATwoPlanes", false, 0, 0, 0, 1, 0, 2, 12 },
        AcquisitionCase { "KindBTwoPlanes", true, 1, 0, 0, 1, 0, 2, 12 }),
    [](const ::testing::TestParamInfo<AcquisitionCase>& info) { return std::string(info.param.name); });

class KindRuns : public AcquisitionTest, public ::testing::WithParamInterface<bool> { };

TEST_P(KindRuns, ReleasedProgramsRunOnUntilTheChannelLetsGo)
{
    // The work runs on a second handle, so that its close can be weighed.
    HANDLE keeper = device;
    device = CreateFileA("\\\\.\\fxb20", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    const PoolTotal baseline = Total(Pool());
    Prepare({ "lifetime", GetParam(), 0, 0, 0, 1, 0, 1, 0 });
    ASSERT_TRUE(board->SetCamera(0, simfx2g::Camera { shape, kFramePeriodNs }));
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(TakeFrames(3));

    // Every slot goes; the armed channel still lists the programs and runs them.
    for (std::uint32_t index : programs)
        EXPECT_EQ(Release(index), ERROR_SUCCESS);
    EXPECT_EQ(Release(static_cast<std::uint32_t>(arm.fallback)), ERROR_SUCCESS);
    EXPECT_EQ(Release(programs[0]), ErrorOf(STATUS_UNSUCCESSFUL)) << "the slot itself is free";
    ASSERT_NO_FATAL_FAILURE(TakeFrames(6));

    SetupIn stop;
    stop.operation = 1;
    ASSERT_EQ(Setup(stop), ERROR_SUCCESS);
    Close(device);
    device = keeper;
    // A kind B restart the stop overtook still holds its program: once the fetch ends,
    // it starts nothing and lets go.
    for (int round = 0; round < 4; ++round) {
        clock.AdvanceBy(1'000'000);
        kernel::Pump();
    }
    EXPECT_EQ(Total(Pool()), baseline) << "the close let go of the programs, their pages and buffers";
    ExpectNoFault();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, KindRuns, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "KindB" : "KindA"); });

TEST_P(KindRuns, ASelectRestartsTheChannelOnTheChosenSurface)
{
    Prepare({ "select", GetParam(), 1, 0, 0, 1, 0, 1, 0 });
    ASSERT_TRUE(board->SetCamera(1, simfx2g::Camera { shape, kFramePeriodNs }));
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(TakeFrames(2));

    // Between frames, with position 2 running: position 0 instead, at once.
    const lumaproto::ChannelBuffersIn select {
        .operation = lumaproto::kBufferSelect, .channel = 1, .position = 0, .consumer = 1
    };
    ASSERT_EQ(Sync(Code(kChannelBuffers), &select, sizeof select, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(SurfaceWord(2, Surface(2)), 0u) << "the program the stop ended gave its surface back";
    EXPECT_EQ(SurfaceWord(2, Surface(0)), 1u);

    std::vector<std::uint32_t> positions;
    while (positions.size() < 4) {
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
        for (const Signal& signal : PopAll()) {
            if (signal[0] != 1)
                continue;
            positions.push_back(signal[1]);
            ASSERT_NO_FATAL_FAILURE(TakeCompleted(signal, completions));
            ++completions;
        }
    }
    EXPECT_EQ(positions, (std::vector<std::uint32_t> { 0, 1, 2, 0 }));
    ExpectNoFault();
}

TEST_F(AcquisitionTest, AStartThatCannotRunLeavesTheChannelDisarmedAndItsSurfaceFree)
{
    c.channel = 1;
    const std::uint32_t buffer = LockPages(1);
    Request empty = Plain(64, 0, 64); // no line: no descriptor to start
    empty.surface = 33;
    empty.channel = 1;
    empty.bufferIndex[0] = buffer;
    std::uint32_t index = 0;
    ASSERT_EQ(Build(empty, &index), ERROR_SUCCESS);
    SetupIn in;
    in.channel = 1;
    in.queue = 0;
    in.list[0] = static_cast<std::int32_t>(index);
    EXPECT_EQ(Setup(in), ErrorOf(STATUS_INSUFFICIENT_RESOURCES));
    EXPECT_EQ(SurfaceWord(2, 33), 0u) << "the surface is free again";
    in.operation = 6;
    EXPECT_EQ(Setup(in), ERROR_SUCCESS) << "the channel is not armed";
    EXPECT_EQ(board->RegisterWindow().Value(fx2g::FX2G_REG_RUN_ENABLE) & (0x100u << 10), 0u);
    ExpectNoFault();
}

} // namespace
} // namespace fxb2::test
