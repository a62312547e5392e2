// The shading-correction page on a calibration board of the virtual boards.
#include "ToolPanelFixture.h"

#include "model/ShadingCalibrationSource.h"
#include "panels/ParameterCheckBox.h"
#include "panels/ParameterSpinCtrlFloat.h"
#include "panels/SHCCalibrationPanel.h"
#include "panels/SHCCalibrationWizard.h"
#include "panels/SHCPanel.h"

#include "Lumagrab/LumagrabParams.h"
#include "widgets/PlotWindow.h"

namespace {

using namespace PanelsTests;
using widgets_testing::Pump;

// Checks how the shading-correction page enables its controls and what it writes to the board when
// its wizard is finished or cancelled. The panel is opened on a virtual source, and the calibrate
// button then runs the wizard modally, with a WhenModal callback clicking through it. Afterwards
// the logged writes show what was installed, and AllOff and AllOn show whether the plot and the
// spins follow the enable box.
class SHCPanelTest : public ToolPanelTest {
protected:
    SHCPanel* Open(IFGSource* source)
    {
        auto* panel = new SHCPanel(frame, 10010, wxDefaultPosition, wxSize(400, 300), 0);
        panel->SetSource(source, persistence.get());
        Pump();
        return panel;
    }
    static bool Enabled(wxWindow& window)
    {
        // Enabling may be decided in update-UI handlers, which otherwise run at idle time; running
        // them now makes IsEnabled give the current state.
        window.GetParent()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        return window.IsEnabled();
    }
    static bool AllOff(SHCPanel& panel)
    {
        // Not the negation of AllOn: with some controls enabled and some not, both return false,
        // so a half-updated page fails either check.
        bool off = !Enabled(*panel.GetPlot());
        for (int i = 0; i < 6; ++i)
            off = off && !Enabled(*panel.GetSpin(i));
        return off;
    }
    static bool AllOn(SHCPanel& panel)
    {
        bool on = Enabled(*panel.GetPlot());
        for (int i = 0; i < 6; ++i)
            on = on && Enabled(*panel.GetSpin(i));
        return on;
    }
    void ClickEnable(SHCPanel& panel, bool checked)
    {
        panel.GetEnable()->SetValue(checked);
        wxCommandEvent clicked(wxEVT_CHECKBOX, SHCPanel::kEnableId);
        clicked.SetEventObject(panel.GetEnable());
        // A check box event reports its state through this integer, so it has to agree with the
        // value set on the box.
        clicked.SetInt(checked ? 1 : 0);
        panel.GetEnable()->GetEventHandler()->ProcessEvent(clicked);
        Pump();
    }
};

TEST_F(SHCPanelTest, ASourceOfAnotherKindLeavesThePanelUnboundWithoutABox)
{
    IndustrialCameraSource* camera = Camera("RGB24");
    ASSERT_NE(camera, nullptr);
    SHCPanel* panel = Open(camera);
    EXPECT_FALSE(panel->IsBound());
    EXPECT_FALSE(panel->FindWindow(SHCPanel::kCalibrateId)->IsEnabled());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(SHCPanelTest, AnUnsupportedFormatIsToldAndDisablesEverything)
{
    auto* source = Make<ShadingCalibrationSource>(Describe("CAL", "A"));
    ASSERT_NE(source, nullptr);
    // A format the panel cannot tell as its own: the read refused.
    ASSERT_EQ(LuTestFailCall("LuGetParamInt", Handle(*source), LU_PARAM_COLOR_FORMAT, LU_ERR_BUSY, 1), LU_OK);
    // The single refused read armed above is used up while the panel takes the source, which is
    // why the box is already there when Open returns.
    SHCPanel* panel = Open(source);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text,
        "Lumagrab Studio does not support shading correction with the selected color format!");
    EXPECT_FALSE(panel->FindWindow(SHCPanel::kCalibrateId)->IsEnabled());
    EXPECT_FALSE(panel->GetEnable()->IsEnabled());
    EXPECT_TRUE(AllOff(*panel));
}

TEST_F(SHCPanelTest, FinishingTheWizardInstallsTheProfilesAndEnablesTheCorrection)
{
    auto* source = Make<ShadingCalibrationSource>(Describe("CAL", "A"));
    ASSERT_NE(source, nullptr);
    SHCPanel* panel = Open(source);
    ASSERT_TRUE(panel->IsBound());
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(panel->FindWindow(SHCPanel::kCalibrateId)->IsEnabled());
    EXPECT_FALSE(panel->GetEnable()->GetValue());
    // Correction starts switched off, so the plot is disabled, yet it still has curves to show.
    EXPECT_TRUE(AllOff(*panel));
    EXPECT_TRUE(panel->GetPlot()->showCurves);

    ClearWrites();
    // Must be registered before the button is clicked, since that click returns only when the
    // wizard has closed.
    widgets_testing::WhenModal([&](wxDialog& dialog) {
        auto* wizard = dynamic_cast<SHCCalibrationWizard*>(&dialog);
        // Leaves only the callback, not the test, when the dialog is of another type.
        ASSERT_NE(wizard, nullptr);
        widgets_testing::Click(*wizard->GetLightPage(), SHCCalibrationPanel::kResetId);
        widgets_testing::Click(dialog, wxID_FORWARD);
        widgets_testing::Click(dialog, wxID_FORWARD);
    });
    widgets_testing::Click(*panel, SHCPanel::kCalibrateId);
    Pump();
    EXPECT_FALSE(Writes(LU_PARAM_SHC_LIGHT_SURFACE).empty());
    EXPECT_FALSE(Writes(LU_PARAM_SHC_DARK_SURFACE).empty());
    EXPECT_EQ(WrittenValues(LU_PARAM_SHC_USE_INDEX), (std::vector<std::string> { "1" }));
    // The store index goes to 0 for the calibration and back to 1 after it, with a single store of
    // the table.
    EXPECT_EQ(WrittenValues(LU_PARAM_LUT_STORE_INDEX), (std::vector<std::string> { "0", "1" }));
    EXPECT_EQ(WrittenValues(LU_PARAM_LUT_STORE), (std::vector<std::string> { "1" }));
    EXPECT_TRUE(panel->GetEnable()->GetValue());
    EXPECT_TRUE(AllOn(*panel));
    EXPECT_EQ(source->GetState(), kStateIdle);
    EXPECT_EQ(boxes.Count(), 0u);

    // Unchecking writes 0 and disables at once.
    ClearWrites();
    ClickEnable(*panel, false);
    // The same parameter that finishing the wizard set to 1.
    EXPECT_EQ(WrittenValues(LU_PARAM_SHC_USE_INDEX), (std::vector<std::string> { "0" }));
    // Asked directly, before AllOff runs the update-UI handlers, to show that the click itself
    // disabled the controls.
    EXPECT_FALSE(panel->GetSpin(0)->IsEnabled());
    EXPECT_FALSE(panel->GetPlot()->IsEnabled());
    EXPECT_TRUE(AllOff(*panel));
}

TEST_F(SHCPanelTest, CancellingStillStoresTheLookupTableAndInstallsNothing)
{
    auto* source = Make<ShadingCalibrationSource>(Describe("CAL", "A"));
    ASSERT_NE(source, nullptr);
    SHCPanel* panel = Open(source);
    ClearWrites();
    widgets_testing::WhenModal([](wxDialog& dialog) { widgets_testing::Click(dialog, wxID_CANCEL); });
    widgets_testing::Click(*panel, SHCPanel::kCalibrateId);
    Pump();
    // The same sequence as after finishing, so cancelling must not leave the table switched off.
    EXPECT_EQ(WrittenValues(LU_PARAM_LUT_STORE_INDEX), (std::vector<std::string> { "0", "1" }));
    EXPECT_EQ(WrittenValues(LU_PARAM_LUT_STORE), (std::vector<std::string> { "1" }));
    // Uses Writes, which includes refused ones, so this shows that no install was even attempted.
    EXPECT_TRUE(Writes(LU_PARAM_SHC_USE_INDEX).empty());
    EXPECT_TRUE(Writes(LU_PARAM_SHC_LIGHT_SURFACE).empty());
    EXPECT_FALSE(panel->GetEnable()->GetValue());
}

} // namespace
