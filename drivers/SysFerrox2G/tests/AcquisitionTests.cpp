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

} // namespace
} // namespace fxb2::test
