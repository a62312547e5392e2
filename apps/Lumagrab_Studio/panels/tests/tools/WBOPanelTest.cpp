// The white-balance page on a colour camera of the virtual boards.
#include "ToolPanelFixture.h"

#include "panels/ParameterSpinCtrl.h"
#include "panels/WBOPanel.h"

#include "Lumagrab/LumagrabParams.h"

#include <gmock/gmock.h>

#include <wx/radiobut.h>

namespace {

using namespace PanelsTests;
using widgets_testing::Pump;

// Drives the white-balance page as a user would and compares it with the virtual board behind it.
// Each test opens an "RGB24" camera, puts a panel over it with Open, then changes either the board
// or a control. The outcome is read from four places: the panel's radios and spins, the writes
// recorded on the board, the elements stored by the persistence, and the recorded message boxes.
// Failures are armed per driver call and parameter, after Open where the panel must first read
// good values. No test deletes the panel, which is made with frame as its parent.
class WBOPanelTest : public ToolPanelTest {
protected:
    WBOPanel* Open(IndustrialCameraSource* source)
    {
        auto* panel = new WBOPanel(
            frame, 10004, "WhiteBalance", wxDefaultPosition, wxSize(400, 300), wxTAB_TRAVERSAL);
        panel->SetSource(source, persistence.get());
        Pump();
        return panel;
    }
    // SetValue changes a radio without sending an event, so the event a click would cause is built
    // by hand and processed at once. The value is set first, so that the handler finds the radio
    // already chosen.
    static void Choose(wxRadioButton* radio)
    {
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
        event.SetEventObject(radio);
        event.SetInt(1);
        radio->GetEventHandler()->ProcessEvent(event);
        Pump();
    }
    static bool Enabled(WBOPanel& panel, int id)
    {
        // Update-UI events normally wait for idle time; forcing them here, children included,
        // makes IsEnabled answer for the present state.
        panel.UpdateWindowUI(wxUPDATE_UI_RECURSE);
        return panel.FindWindow(id)->IsEnabled();
    }
    static LUHANDLE Channel(IFGSource& source) { return Handle(source); }
    // The board sets "Mode" by its item name.
    static LUSTATUS BoardSetsMode(IFGSource& source, int mode)
    {
        // The mode is the index, so the empty first name only fills place 0: mode 1 gives "NONE"
        // and mode 3 gives "CONTINUOUS". Only 1 to 4 may be passed.
        const char* const names[] = { "", "NONE", "MANUAL", "CONTINUOUS", "ONCE" };
        return LuTestBoardSetsValue(Handle(source), LU_PARAM_WB_MODE, names[mode]);
    }
};

TEST_F(WBOPanelTest, TheRadioFollowsTheDriversModeAndNoneStandsForAValueOutsideOneToFour)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    WBOPanel* panel = Open(source);
    for (int selected : { 1, 2, 3, 4 }) {
        SCOPED_TRACE(selected);
        ASSERT_EQ(BoardSetsMode(*source, selected), LU_OK);
        panel->RefreshMode();
        EXPECT_EQ(panel->SelectedMode(), selected);
        // Exactly the matching radio may be set: with 3 selected, the radios of 1, 2 and 4 must
        // read false.
        for (int mode : WBOPanel::kModes)
            EXPECT_EQ(panel->GetModeRadio(mode)->GetValue(), mode == selected);
    }
    // The parameter's range keeps 9 out of the board, so the read is what answers it.
    ASSERT_EQ(
        LuTestFailCall("LuGetParamInt", Channel(*source), LU_PARAM_WB_MODE, LU_ERR_OUT_OF_RANGE, 1), LU_OK);
    panel->RefreshMode();
    // The board still holds 4 from the last round, so 0 can only come from the failed read.
    EXPECT_EQ(panel->SelectedMode(), 0);
    for (int mode : WBOPanel::kModes)
        EXPECT_FALSE(panel->GetModeRadio(mode)->GetValue());
}

TEST_F(WBOPanelTest, ARadioWritesTheModeAndTheEntryStoresIt)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    WBOPanel* panel = Open(source);
    // Drops the writes recorded so far, so that the list compared below holds the radio's write
    // alone.
    ClearWrites();
    Choose(panel->GetModeRadio(3));
    EXPECT_EQ(WrittenValues(LU_PARAM_WB_MODE), (std::vector<std::string> { "3" }));
    EXPECT_EQ(Read(Channel(*source), LU_PARAM_WB_MODE), 3);
    EXPECT_FALSE(Stored(LU_PARAM_WB_MODE).empty()) << ModelTests::WriteXml(persistence->GetSourceElement());
    EXPECT_EQ(panel->SelectedMode(), 3) << "the broadcast keeps the driver's mode";
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(WBOPanelTest, ARefusedModeWriteIsShownAndTheRadioFollowsTheDriver)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    // The board starts at 2, which differs from the refused 4 and from the later 1, so each check
    // below can tell which mode the panel took.
    ASSERT_EQ(BoardSetsMode(*source, 2), LU_OK);
    WBOPanel* panel = Open(source);
    ASSERT_EQ(panel->SelectedMode(), 2);
    // Armed for a single call: the first choice is refused and the second goes through without
    // another box.
    ASSERT_EQ(LuTestFailCall("LuSetParamInt", Channel(*source), LU_PARAM_WB_MODE, LU_ERR_BUSY, 1), LU_OK);
    Choose(panel->GetModeRadio(4));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_THAT(boxes.Last().text, ::testing::EndsWith(ModelTests::DriverText(LU_ERR_BUSY)));
    EXPECT_EQ(panel->SelectedMode(), 2);
    // A refused value must not reach the persistence either.
    EXPECT_EQ(Stored(LU_PARAM_WB_MODE), "");
    // Still usable.
    Choose(panel->GetModeRadio(1));
    EXPECT_EQ(Read(Channel(*source), LU_PARAM_WB_MODE), 1);
    EXPECT_EQ(boxes.Count(), 1u);
}

TEST_F(WBOPanelTest, DefaultSetsTheSearchAreaToTheWholeImage)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    WBOPanel* panel = Open(source);
    ClearWrites();
    widgets_testing::Click(*panel, WBOPanel::kDefaultId);
    Pump();
    const std::pair<uint32_t, const char*> expected[] = {
        { LU_PARAM_WBO_ORG_X, "0" },
        { LU_PARAM_WBO_ORG_Y, "0" },
        { LU_PARAM_WBO_WIDTH, "32" },
        { LU_PARAM_WBO_HEIGHT, "4" },
    };
    for (const auto& [id, value] : expected) {
        SCOPED_TRACE(id);
        // Comparing the whole list also proves that each parameter is written once, not just that
        // its last value is right.
        EXPECT_EQ(WrittenValues(id), (std::vector<std::string> { value }));
        EXPECT_EQ(Stored(id), value);
    }
    EXPECT_EQ(panel->GetSpin(WBOPanel::kWidthId)->GetValue(), 32);
    EXPECT_EQ(boxes.Count(), 0u);

    // An unreadable size ends it silently, before anything is written.
    ClearWrites();
    ASSERT_EQ(LuTestFailCall("LuGetParamInt", Channel(*source), LU_PARAM_HEIGHT, LU_ERR_BUSY, 1), LU_OK);
    widgets_testing::Click(*panel, WBOPanel::kDefaultId);
    Pump();
    // The origin does not depend on the height, yet it must stay unwritten too: a half-set search
    // area is not allowed.
    EXPECT_TRUE(WrittenValues(LU_PARAM_WBO_ORG_X).empty());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(WBOPanelTest, TheTickRereadsTheGainsOnlyWhileAnAutomaticModeRuns)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    WBOPanel* panel = Open(source);
    int gain = 100;
    for (int mode : { 1, 2, 3, 4 }) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(BoardSetsMode(*source, mode), LU_OK);
        // Taken from the red spin alone but compared with all three, so the three gains must start
        // out equal.
        const int before = panel->GetSpin(WBOPanel::kGainRedId)->GetValue();
        // A new value each round, 101 to 104, tells a reread spin from a stale one: in mode 2 the
        // board has 102 and the spins keep their old value, in mode 3 they show 103.
        ++gain;
        for (uint32_t id : { LU_PARAM_WBO_GAIN_R, LU_PARAM_WBO_GAIN_G, LU_PARAM_WBO_GAIN_B })
            ASSERT_EQ(LuTestBoardSetsValue(Channel(*source), id, std::to_string(gain).c_str()), LU_OK);
        panel->OnTick();
        const bool running = mode >= 3;
        for (int id : { WBOPanel::kGainRedId, WBOPanel::kGainGreenId, WBOPanel::kGainBlueId })
            EXPECT_EQ(panel->GetSpin(id)->GetValue(), running ? gain : before) << id;
    }
}

TEST_F(WBOPanelTest, TheRadiosAreDisabledWhileTheModeCannotBeChanged)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    WBOPanel* panel = Open(source);
    // Shows that the radio is enabled to begin with, so the disabled state below is due to the
    // failing read.
    EXPECT_TRUE(Enabled(*panel, WBOPanel::kOnceId));
    // An unreadable channel state counts as "not editable now".
    ASSERT_EQ(LuTestFailCall(
                  "LuGetParamInt", Channel(*source), LU_PARAM_CHANNEL_STATE, LU_ERR_BUSY, LU_TEST_ALWAYS),
        LU_OK);
    for (int id : { WBOPanel::kOnceId, WBOPanel::kContinuousId, WBOPanel::kManualId, WBOPanel::kNoneId })
        EXPECT_FALSE(Enabled(*panel, id)) << id;
    // The failure was armed for every call, so it has to be lifted before the radios can come
    // back.
    LuTestReset();
    EXPECT_TRUE(Enabled(*panel, WBOPanel::kNoneId));
}

TEST_F(WBOPanelTest, DetachStopsTheBroadcastsReachingThePanel)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    WBOPanel* panel = Open(source);
    ASSERT_EQ(BoardSetsMode(*source, 3), LU_OK);
    // This first broadcast proves that the panel listens; without it the check after Detach would
    // pass for a panel that never did.
    persistence->listeners.NotifyAll();
    EXPECT_EQ(panel->SelectedMode(), 3);
    panel->Detach();
    ASSERT_EQ(BoardSetsMode(*source, 2), LU_OK);
    persistence->listeners.NotifyAll();
    // The board is at 2 by now, so the 3 still shown means the second broadcast did not arrive.
    EXPECT_EQ(panel->SelectedMode(), 3);
}

} // namespace
