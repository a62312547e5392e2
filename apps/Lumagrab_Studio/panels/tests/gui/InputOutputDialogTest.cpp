// The input/output control window on boards with test line tables, in a real window:
// lines per connector, locked and borrowed lines, one selection per panel, writes that
// reach the board and come back, the automatic refresh and the focus, board changes.
#include "VirtualBoards.h"

#include <gtest/gtest.h>

#include <win32/MessageBox.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>

#include <string>
#include <vector>
#include <wxtreemulti/TreeMultiCtrl.h>

#include "driverapi/Board.h"
#include "model/BoardCatalog.h"
#include "model/IoLineModel.h"
#include "panels/InputOuputControlDLG.h"
#include "panels/InputOutputPanel.h"
#include "panels/ParameterComboBox.h"
#include "tools/ToolsException.h"
#include "widgets/AutoSizeListView.h"
#include "widgets_testing/Toolkit.h"

#include "Lumagrab/LumagrabParams.h"

namespace {

using widgets_testing::Pump;
using Control = InputOutputPanel::Control;

// Drives the input/output dialog through its lists, combo boxes and tick, then compares the
// widgets and the driver's write log with what the test boards hold. The fixture chooses the
// boards first, then creates the frame and the single dialog instance, and takes them down in the
// opposite order. Ticks are called directly, so no timer affects the result. The focus the panels
// see comes from a shared pointer that each fixture test starts with as null. The last two tests
// do without the fixture, as they need a missing parent or no boards.
constexpr LUHANDLE kLineBoard = LU_BOARD_HANDLE_BASE + ModelTests::LineBoard;

wxWindow* g_focused = nullptr;
// Replaces the toolkit's focus query, so a test can name the focused window without the desktop
// having to grant it the focus.
wxWindow* FocusedForTest()
{
    return g_focused;
}

class InputOutputDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The line boards have to be in place before the catalog enumerates, as the dialog offers
        // what the catalog found.
        ModelTests::UseLineBoards();
        BoardCatalog::Get().Enumerate();
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
        g_focused = nullptr;
        // Set before the dialog exists, so its panels never ask the real toolkit for the focus.
        InputOutputPanel::FindFocusedWindow = &FocusedForTest;
        dialog = InputOuputControlDLG::GetInstance(frame);
        dialog->Show();
        inputs = dialog->GetInputPanel();
        outputs = dialog->GetOutputPanel();
    }
    void TearDown() override
    {
        // The dialog goes before its parent frame; the frame would otherwise delete it as a child
        // and leave the single instance pointing at a dead window.
        InputOuputControlDLG::DestroyInstance();
        // The hook is static and outlives the test, so the toolkit's own query is put back.
        InputOutputPanel::FindFocusedWindow = &wxWindow::FindFocus;
        frame->Destroy();
        Pump();
        BoardCatalog::Destroy();
        LuTestReset();
    }

    // The rows of a list: index, pin name, function, state.
    static std::vector<std::vector<std::string>> Rows(AutoSizeListView& list)
    {
        std::vector<std::vector<std::string>> rows;
        for (long row = 0; row < list.GetItemCount(); ++row) {
            rows.emplace_back();
            for (int column = 0; column < 4; ++column)
                rows.back().push_back(list.GetItemText(row, column).utf8_string());
        }
        return rows;
    }

    static void Select(AutoSizeListView& list, long row)
    {
        // Pumping lets the selection event reach the panel before the test looks at its controls.
        list.Select(row);
        Pump();
    }

    static void Choose(wxComboBox& combo, const wxString& item)
    {
        const int index = combo.FindString(item, true);
        // A failed assertion leaves this helper only; the calling test goes on, with the failure
        // recorded.
        ASSERT_NE(index, wxNOT_FOUND) << item;
        Choose(combo, index);
    }

    // By position: the two Ferrox boards read alike.
    static void Choose(wxComboBox& combo, int index)
    {
        // Changing the selection in code sends no event, so the one a user's choice causes is
        // built and sent by hand.
        combo.SetSelection(index);
        wxCommandEvent chosen(wxEVT_COMBOBOX, combo.GetId());
        chosen.SetEventObject(&combo);
        chosen.SetInt(index);
        combo.GetEventHandler()->ProcessEvent(chosen);
    }

    // Asks every control, including those a panel hides, so a hidden but enabled one is found too.
    static bool AnyEnabled(InputOutputPanel& panel)
    {
        for (int c = 0; c < InputOutputPanel::ControlCount; ++c)
            if (panel.GetControl(static_cast<Control>(c))->IsEnabled())
                return true;
        return false;
    }

    static std::vector<LuTestWrite> Writes()
    {
        // The first call passes no buffer and serves only to learn the size; the second fills a
        // vector of that length.
        std::vector<LuTestWrite> log(LuTestWriteLog(0, nullptr, 0));
        LuTestWriteLog(0, log.data(), static_cast<uint32_t>(log.size()));
        return log;
    }

    wxFrame* frame = nullptr;
    InputOuputControlDLG* dialog = nullptr;
    InputOutputPanel* inputs = nullptr;
    InputOutputPanel* outputs = nullptr;
    win32::ScopedMessageBoxRecorder boxes;
};

TEST_F(InputOutputDialogTest, TheFirstBoardsLinesAreListedPerConnector)
{
    EXPECT_EQ(dialog->GetTitle(), "Input / Output Control");
    ASSERT_EQ(dialog->GetBoardChoice()->GetCount(), 3u);
    EXPECT_EQ(dialog->GetBoardChoice()->GetSelection(), 0);
    const BoardInfo& first = BoardCatalog::Get().boards[0];
    EXPECT_EQ(dialog->GetBoardChoice()->GetString(0).utf8_string(),
        first.boardName + "  -  " + first.GetBoardType());

    ASSERT_EQ(inputs->GetLists().size(), 2u);
    EXPECT_EQ(Rows(*inputs->GetLists()[0]),
        (std::vector<std::vector<std::string>> { { "1", "IN1", "TRIGGER", "LOW" },
            { "2", "IN2", "USER", "LOW" }, { "4", "IN4", "ENCODER", "LOW" } }));
    EXPECT_EQ(Rows(*inputs->GetLists()[1]),
        (std::vector<std::vector<std::string>> { { "5", "IN5", "STROBE", "LOW" } }));
    ASSERT_EQ(outputs->GetLists().size(), 3u);
    // An output used as an input shows no state.
    EXPECT_EQ(Rows(*outputs->GetLists()[2]),
        (std::vector<std::vector<std::string>> { { "7", "OUT7", "INPUT", "" } }));
    // One node per connector, collapsed; the lists are the tree's windows.
    EXPECT_EQ(inputs->GetTree()->GetItemCount(), 4u);
    // The count of four is two connector nodes plus their two list windows; a collapsed node hides
    // its list.
    EXPECT_FALSE(inputs->GetLists()[0]->IsShown());
    // The inputs have no state control and no signals; the outputs have all five.
    EXPECT_FALSE(inputs->GetControl(Control::State)->IsShown());
    EXPECT_FALSE(inputs->GetControl(Control::SetSignal)->IsShown());
    EXPECT_TRUE(outputs->GetControl(Control::ResetSignal)->IsShown());
    // Nothing is selected when the dialog opens, so no control has a line to act on and all stay
    // disabled.
    EXPECT_TRUE(inputs->HasNoLine());
    EXPECT_FALSE(AnyEnabled(*inputs));
    EXPECT_FALSE(AnyEnabled(*outputs));
}

TEST_F(InputOutputDialogTest, AConfigChangeReachesTheBoardAndBothPanelsShowIt)
{
    AutoSizeListView& connectorA = *inputs->GetLists()[0];
    Select(connectorA, 1); // line 2
    ASSERT_FALSE(inputs->HasNoLine());
    ParameterComboBox& config = *inputs->GetControl(Control::Config);
    EXPECT_TRUE(config.IsEnabled());
    EXPECT_EQ(config.GetStringSelection(), "TTL");
    EXPECT_EQ(inputs->GetControl(Control::Style)->GetStringSelection(), "PLAIN");
    // Taken after the selection, so the comparison counts only what the choice itself writes.
    const size_t before = Writes().size();
    Choose(config, "OPTO");
    const std::vector<LuTestWrite> writes = Writes();
    ASSERT_EQ(writes.size(), before + 1);
    EXPECT_EQ(writes.back().handle, kLineBoard);
    // The identifier is the base plus the line number, 2, and not the row index, 1.
    EXPECT_EQ(writes.back().id, LU_PARAM_INPUT_CONFIG + 2);
    EXPECT_EQ(writes.back().status, LU_OK);
    // The board moved line 2 to its third function; the row shows it at once.
    EXPECT_EQ(Rows(connectorA)[1][2], "STROBE");
    EXPECT_EQ(config.GetStringSelection(), "OPTO");
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(InputOutputDialogTest, LockedAndBorrowedLinesLeaveTheControlsEmpty)
{
    // A locked line counts as no line at all, although its row is selected.
    Select(*inputs->GetLists()[0], 2); // line 4: ENCODER, locked
    EXPECT_TRUE(inputs->HasNoLine());
    EXPECT_FALSE(AnyEnabled(*inputs));
    EXPECT_EQ(inputs->GetControl(Control::Config)->GetCount(), 0u);

    Select(*outputs->GetLists()[0], 0); // output 1: configurable, an output
    EXPECT_TRUE(outputs->GetControl(Control::Config)->IsEnabled());
    Select(*outputs->GetLists()[2], 0); // output 7: configurable, used as an input
    // Unlike the locked line, this one is accepted as the panel's line; its controls are
    // nevertheless empty, because the output serves as an input.
    EXPECT_FALSE(outputs->HasNoLine());
    for (int c = 0; c < InputOutputPanel::ControlCount; ++c) {
        const ParameterComboBox& control = *outputs->GetControl(static_cast<Control>(c));
        EXPECT_FALSE(control.IsEnabled()) << c;
        EXPECT_EQ(control.GetCount(), 0u) << c;
    }
    // One selection across a panel's lists.
    EXPECT_EQ(outputs->GetLists()[0]->GetSelectedItemCount(), 0);
    EXPECT_EQ(outputs->GetLists()[2]->GetSelectedItemCount(), 1);
    EXPECT_EQ(inputs->GetLists()[0]->GetSelectedItemCount(), 1) << "the other panel keeps its own";
}

TEST_F(InputOutputDialogTest, AutomaticRefreshesEachTickWhileShownAndLeavesTheFocusedControl)
{
    wxCheckBox& automatic = *dialog->GetAutomatic();
    AutoSizeListView& outputsA = *outputs->GetLists()[0];
    Select(outputsA, 0);
    ParameterComboBox& state = *outputs->GetControl(Control::State);
    ParameterComboBox& style = *outputs->GetControl(Control::Style);
    ASSERT_EQ(state.GetStringSelection(), "LOW");

    dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(dialog->GetRefreshButton()->IsEnabled());
    // Changed on the board behind the dialog's back, so only a refresh can bring it into the row.
    ASSERT_EQ(LuTestBoardSetsValue(kLineBoard, LU_PARAM_OUTPUT_STATE + 1, "HIGH"), LU_OK);
    dialog->OnTick();
    EXPECT_EQ(Rows(outputsA)[0][3], "LOW") << "no automatic refresh: the tick does nothing";

    automatic.SetValue(true);
    // The refresh button is enabled or disabled in the update event, which is sent here without
    // waiting for the toolkit to become idle.
    dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(dialog->GetRefreshButton()->IsEnabled());
    g_focused = &state;
    ASSERT_EQ(LuTestBoardSetsValue(kLineBoard, LU_PARAM_OUTPUT_STYLE + 1, "INVERTED"), LU_OK);
    dialog->OnTick();
    EXPECT_EQ(Rows(outputsA)[0][3], "HIGH");
    EXPECT_EQ(style.GetStringSelection(), "INVERTED");
    // The row already reads HIGH and the style combo has followed; only the focused combo is left
    // alone, so a choice in progress is not overwritten.
    EXPECT_EQ(state.GetStringSelection(), "LOW") << "the focused combo is the user's";
    g_focused = nullptr;
    // Once the focus has gone, one tick is enough to catch up with what was held back.
    dialog->OnTick();
    EXPECT_EQ(state.GetStringSelection(), "HIGH");

    // Hidden: no refresh.
    dialog->Hide();
    ASSERT_EQ(LuTestBoardSetsValue(kLineBoard, LU_PARAM_OUTPUT_STATE + 1, "LOW"), LU_OK);
    dialog->OnTick();
    EXPECT_EQ(Rows(outputsA)[0][3], "HIGH");
    dialog->Show();
    dialog->OnTick();
    EXPECT_EQ(Rows(outputsA)[0][3], "LOW");
}

TEST_F(InputOutputDialogTest, TicksReadAFewValuesPerLineAndRebuildNoList)
{
    dialog->GetAutomatic()->SetValue(true);
    Select(*outputs->GetLists()[0], 0);
    // A copy of the pointers; comparing them at the end shows that the same widgets are still in
    // use and were not made anew.
    const std::vector<AutoSizeListView*> lists = outputs->GetLists();
    const char* const reads[] = { "LuGetParamStr", "LuGetParamInt", "LuGetParamInfo", "LuGetParamFloat" };
    // Adds up all four kinds of read call, so moving work from one to another cannot hide an
    // increase.
    auto count = [&] {
        uint32_t total = 0;
        for (const char* entry : reads)
            total += LuTestCallCount(entry);
        return total;
    };
    const uint32_t start = count();
    dialog->OnTick();
    const uint32_t one = count() - start;
    for (int i = 1; i < 10; ++i)
        dialog->OnTick();
    // Ten ticks costing ten times the first means that nothing piles up from one tick to the next.
    EXPECT_EQ(count() - start, 10 * one) << "every tick reads the same";
    // 3 input and 6 output lines, four texts each; five bound controls, their
    // information, value and items.
    EXPECT_LE(one, 4u * 9u + 5u * 5u);
    EXPECT_EQ(outputs->GetLists(), lists);
    EXPECT_EQ(inputs->GetTree()->GetItemCount(), 4u);
}

TEST_F(InputOutputDialogTest, BoardChangesEmptyThePanelsFirst)
{
    wxComboBox& boards = *dialog->GetBoardChoice();
    Select(*outputs->GetLists()[0], 0);
    Select(*inputs->GetLists()[0], 0);
    // A board switch with lines selected, then a tick: nothing points at the old models.
    dialog->GetAutomatic()->SetValue(true);
    // The board constants double as positions in the choice, which picks the overload that takes
    // an index.
    Choose(boards, ModelTests::InputsOnlyBoard);
    dialog->OnTick();
    EXPECT_EQ(outputs->GetLists().size(), 0u);
    EXPECT_EQ(outputs->GetTree()->GetItemCount(), 0u) << "an inputs-only board: an empty output tree";
    ASSERT_EQ(inputs->GetLists().size(), 1u);
    EXPECT_EQ(Rows(*inputs->GetLists()[0]).size(), 2u);
    EXPECT_TRUE(inputs->HasNoLine());

    Choose(boards, ModelTests::NoLineBoard);
    dialog->OnTick();
    EXPECT_EQ(inputs->GetTree()->GetItemCount(), 0u);
    EXPECT_EQ(boxes.Count(), 0u);

    // The board cannot be had: the driver's text, both panels empty.
    Choose(boards, ModelTests::LineBoard);
    Select(*inputs->GetLists()[0], 0);
    // Drops the boards already held, so the next choice has to ask the driver and meets the
    // refusal set up below.
    Corvane::Lumagrab::BoardCollection::GetInstance().DeleteAll();
    LuTestFailCall("LuGetParamInt", LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, LU_ERR_REFUSED, 1);
    Choose(boards, ModelTests::InputsOnlyBoard);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Last().text.find(ModelTests::DriverText(LU_ERR_REFUSED)), std::string::npos)
        << boxes.Last().text;
    EXPECT_EQ(inputs->GetTree()->GetItemCount(), 0u);
    EXPECT_EQ(outputs->GetTree()->GetItemCount(), 0u);
    EXPECT_EQ(inputs->GetModel(), nullptr);
    EXPECT_FALSE(AnyEnabled(*inputs));
    // No check follows: with automatic refresh still on, the tick only has to get through panels
    // that have no model.
    dialog->OnTick();
}

TEST_F(InputOutputDialogTest, ABoardGoneBetweenTicksKeepsTheRows)
{
    dialog->GetAutomatic()->SetValue(true);
    Select(*outputs->GetLists()[0], 0);
    // Any parameter on this board now fails, on every call, for texts, numbers and information
    // alike, as if the board had been pulled out.
    LuTestFailCall("LuGetParamStr", kLineBoard, LU_TEST_ANY, LU_ERR_INVALID_HANDLE, LU_TEST_ALWAYS);
    LuTestFailCall("LuGetParamInt", kLineBoard, LU_TEST_ANY, LU_ERR_INVALID_HANDLE, LU_TEST_ALWAYS);
    LuTestFailCall("LuGetParamInfo", kLineBoard, LU_TEST_ANY, LU_ERR_INVALID_HANDLE, LU_TEST_ALWAYS);
    dialog->OnTick();
    EXPECT_EQ(outputs->GetLists().size(), 3u);
    // The rows keep their last content, because failed reads during a tick neither empty the list
    // nor raise a message.
    EXPECT_EQ(outputs->GetLists()[0]->GetItemCount(), 4);
    EXPECT_EQ(boxes.Count(), 0u) << "a tick tells nothing";
}

TEST(InputOutputDialogInstance, WithoutInstanceOrParentTheStudioExceptionIsThrown)
{
    // Caught by hand, because the message is checked as well as the type.
    try {
        InputOuputControlDLG::GetInstance(nullptr);
        FAIL() << "no exception";
    } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
        EXPECT_STREQ(error.What(), "NullParentWindow exception in InputOuputControlDLG::GetInstance()");
    }
    // The failed request must not leave a half-made instance behind.
    EXPECT_FALSE(InputOuputControlDLG::IsInstanceShown());
}

} // namespace

namespace {

TEST(InputOutputDialogWithoutBoards, TheChoiceIsEmptyAndNothingElseHappens)
{
    ModelTests::UseBoards("");
    BoardCatalog::Get().Enumerate();
    win32::ScopedMessageBoxRecorder boxes;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
    InputOuputControlDLG* dialog = InputOuputControlDLG::GetInstance(frame);
    dialog->Show();
    dialog->GetAutomatic()->SetValue(true);
    // With automatic refresh on and no board chosen, the tick has no model to read and must do
    // nothing.
    dialog->OnTick();
    EXPECT_EQ(dialog->GetBoardChoice()->GetCount(), 0u);
    EXPECT_EQ(dialog->GetInputPanel()->GetModel(), nullptr);
    EXPECT_EQ(dialog->GetOutputPanel()->GetTree()->GetItemCount(), 0u);
    EXPECT_EQ(boxes.Count(), 0u);
    // Without the fixture the test cleans up itself, again with the dialog before its frame.
    InputOuputControlDLG::DestroyInstance();
    frame->Destroy();
    widgets_testing::Pump();
    BoardCatalog::Destroy();
    // The choice of boards outlasts the test, so this one does not leave its own behind for the
    // next.
    ModelTests::UseBoards(nullptr);
}

} // namespace
