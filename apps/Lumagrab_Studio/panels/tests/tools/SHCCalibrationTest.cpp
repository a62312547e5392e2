// The calibration wizard and its panels on a shading board of the virtual boards, the
// builds' waits on the virtual clock.
#include "ToolPanelFixture.h"

#include "model/ShadingCalibrationSource.h"
#include "panels/SHCCalibrationPanel.h"
#include "panels/SHCCalibrationWizard.h"

#include "Lumagrab/LumagrabParams.h"
#include "widgets/PlotWindow.h"

#include <atomic>
#include <thread>

namespace {

using namespace PanelsTests;
using widgets_testing::Pump;

// Runs the calibration wizard and its panels against a virtual shading board and checks the
// profiles, the message boxes and the source's state. A build blocks the GUI thread while it waits
// on the virtual clock, so Build runs it there and lets a second thread move the clock and, if
// asked, supply a frame. Pages that only reset or cancel need no such help and are clicked from a
// WhenModal callback. Profiles are read back from the source itself, not from the plot.
class SHCCalibrationTest : public ToolPanelTest {
protected:
    ShadingCalibrationSource* Shading() { return Make<ShadingCalibrationSource>(Describe("CAL", "A")); }
    // Runs the GUI-thread action while another thread moves the clock; with pixels, once
    // the build has started the channel, feeds it one frame of them and then the
    // trigger the build's own call could not give (only a triggered frame ends it).
    void Build(ShadingCalibrationSource& source, const std::function<void()>& action,
        const std::vector<uint8_t>& pixels = {})
    {
        const LUHANDLE channel = Handle(source);
        // Atomic because the GUI thread sets it while the clock thread polls it.
        std::atomic<bool> done { false };
        std::thread clock([&] {
            // Without pixels there is nothing to feed, so the thread only moves the clock and the
            // build runs into its timeout.
            bool fed = pixels.empty();
            while (!done) {
                int32_t state = 0;
                if (!fed && LuGetParamInt(channel, LU_PARAM_CHANNEL_STATE, &state) == LU_OK
                    && state == LU_CHANNEL_ACTIVE) {
                    // The trigger is sent only once the frame is accepted. If either call fails,
                    // fed stays false and both are tried again on the next pass.
                    fed = LuTestProduceFrameFrom(channel, pixels.data(), pixels.size()) == LU_OK
                        && LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1) == LU_OK;
                    // Skips the clock step, so virtual time stands still while the feeding is
                    // being tried and the build cannot time out meanwhile.
                    continue;
                }
                // 50 virtual milliseconds for about 1 real one, so long waits pass quickly.
                ModelTests::Clock().AdvanceBy(50 * win32::kNanosecondsPerMillisecond);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        action();
        done = true;
        // Joined before returning, as the thread uses this function's locals by reference.
        clock.join();
    }
    static std::vector<float> Profile(ShadingCalibrationSource& source, bool light)
    {
        float* planes[3] = {};
        source.GetProfiles(&planes[0], &planes[1], &planes[2], light);
        // Reads three planes as one block starting at the first, so column x of plane p is at p *
        // width + x.
        return std::vector<float>(planes[0], planes[0] + 3 * source.GetProfileWidth());
    }
};

TEST_F(SHCCalibrationTest, ResetOnTheLightPageThenFinishGivesAUniformLightAndKeepsTheDark)
{
    ShadingCalibrationSource* source = Shading();
    ASSERT_NE(source, nullptr);
    float* dark[3] = {};
    source->GetProfiles(&dark[0], &dark[1], &dark[2], false);
    ASSERT_NE(dark[0], nullptr);
    // Marks plane 1, column 3 of the dark profile; the check at the end finds it at width + 3.
    dark[1][3] = 0.25f;
    float* light[3] = {};
    source->GetProfiles(&light[0], &light[1], &light[2], true);
    light[0][0] = 0.5f;

    auto* wizard = new SHCCalibrationWizard(frame, 10020);
    EXPECT_FALSE(wizard->SetSource(nullptr));
    ASSERT_TRUE(wizard->SetSource(source));
    EXPECT_TRUE(wizard->GetLightPage()->GetPanel()->IsLight());
    EXPECT_FALSE(wizard->GetDarkPage()->GetPanel()->IsLight());
    // Registered before Run, which does not return until the dialog closes.
    widgets_testing::WhenModal([&](wxDialog& dialog) {
        widgets_testing::Click(*wizard->GetLightPage(), SHCCalibrationPanel::kResetId);
        widgets_testing::Click(dialog, wxID_FORWARD); // Next
        widgets_testing::Click(dialog, wxID_FORWARD); // Finish
    });
    EXPECT_TRUE(wizard->Run());
    wizard->Destroy();
    Pump();
    for (float value : Profile(*source, true))
        ASSERT_EQ(value, 1.0f);
    const std::vector<float> after = Profile(*source, false);
    EXPECT_EQ(after[source->GetProfileWidth() + 3], 0.25f) << "the dark profile is untouched";
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(SHCCalibrationTest, CancellingReturnsFalse)
{
    ShadingCalibrationSource* source = Shading();
    ASSERT_NE(source, nullptr);
    auto* wizard = new SHCCalibrationWizard(frame, 10020);
    ASSERT_TRUE(wizard->SetSource(source));
    widgets_testing::WhenModal([&](wxDialog& dialog) { widgets_testing::Click(dialog, wxID_CANCEL); });
    EXPECT_FALSE(wizard->Run());
    wizard->Destroy();
    Pump();
}

TEST_F(SHCCalibrationTest, ASaturatedColumnIsToldAndTheNewProfileShown)
{
    ShadingCalibrationSource* source = Shading();
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    auto* panel = new SHCCalibrationPanel(frame, LightBackgroundWizardPage::kPanelId);
    panel->SetSource(source, true);
    EXPECT_TRUE(panel->GetPlot()->showCurves);
    // The build's trigger is refused: the test's frame comes first, then its trigger.
    ASSERT_EQ(LuTestFailCall("LuSetParamInt", channel, LU_PARAM_SOFTWARE_TRIGGER, LU_ERR_REFUSED, 1), LU_OK);
    const int width = source->GetWidth();
    const int height = source->GetHeight();
    const int pitch = Read(channel, LU_PARAM_LINE_PITCH);
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height, 64);
    // Makes column 5 white on every line: its three bytes start at offset 15 of each line. Lines
    // are stepped by the pitch, which may exceed the visible width.
    for (int y = 0; y < height; ++y)
        for (int c = 0; c < 3; ++c)
            pixels[static_cast<size_t>(y) * pitch + 5 * 3 + c] = 255;
    Build(
        *source, [&] { widgets_testing::Click(*panel, SHCCalibrationPanel::kAcquireId); }, pixels);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "Saturation detected !");
    EXPECT_TRUE(panel->GetPlot()->showCurves);
    const std::vector<float> profile = Profile(*source, true);
    // Levels are divided by 256, not 255, so a saturated column gives 0.99609375 and the even
    // background of 64 gives 0.25.
    EXPECT_FLOAT_EQ(profile[5], 255.0f / 256);
    EXPECT_FLOAT_EQ(profile[0], 64.0f / 256);
    EXPECT_EQ(width, source->GetProfileWidth());
}

TEST_F(SHCCalibrationTest, ABuildThatTimesOutIsToldWhateverStateItLeaves)
{
    ShadingCalibrationSource* source = Shading();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(LuTestFailCall("LuSetParamInt", Handle(*source), LU_PARAM_SOFTWARE_TRIGGER, LU_ERR_REFUSED,
                  LU_TEST_ALWAYS),
        LU_OK);
    auto* panel = new SHCCalibrationPanel(frame, DarkBackgroundWizardPage::kPanelId);
    panel->SetSource(source, false);
    // No pixels are passed and every trigger is refused, so no frame can end the build and only
    // the moving clock does.
    Build(*source, [&] { widgets_testing::Click(*panel, SHCCalibrationPanel::kAcquireId); });
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "Timeout condition occurred while building background !");
    EXPECT_NE(source->GetState(), kStateLive);
    EXPECT_FALSE(panel->GetPlot()->showCurves);
}

} // namespace
