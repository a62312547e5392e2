// The board information dialog on virtual boards, in a real window.
#include "VirtualBoards.h"

#include "model/BoardCatalog.h"
#include "panels/BoardSetupDialog.h"
#include "panels/ParameterGridPanel.h"

#include "tools/ToolsException.h"
#include "widgets/AutoSizeListView.h"
#include "widgets_testing/Toolkit.h"

#include <win32/MessageBox.h>

#include <gtest/gtest.h>

#include <wx/frame.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using widgets_testing::Pump;

// Drives the real board dialog on virtual boards and checks its list, its information grid,
// renaming and its single instance. A test calls Open with a board list, acts on the dialog
// through list selections or EndEdit, then compares the widgets, the driver's write log and the
// recorded message boxes with what it expects. The catalogue has to be filled before the dialog is
// created and must outlive it, because the parameters shown point into the catalogue's refs.
class BoardSetupDialogTest : public ::testing::Test {
protected:
    void Open(const char* boards)
    {
        ModelTests::UseBoards(boards);
        BoardCatalog::Get().Enumerate();
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
        dialog = BoardSetupDialog::GetInstance(frame);
        dialog->Show();
        Pump();
    }
    // Order matters: the dialog goes before its parent frame, and Pump lets wxWidgets carry out
    // the frame's delayed deletion. Only then is the catalogue destroyed, which the dialog's
    // parameters refer to.
    void TearDown() override
    {
        BoardSetupDialog::DestroyInstance();
        if (frame != nullptr)
            frame->Destroy();
        Pump();
        BoardCatalog::Destroy();
        LuTestReset();
    }

    // Ends a label edit of row 0 as the list does; answers whether it was accepted.
    bool EndEdit(const wxString& label, bool cancelled)
    {
        AutoSizeListView* list = dialog->GetBoardList();
        wxListEvent event(wxEVT_LIST_END_LABEL_EDIT, BoardSetupDialog::BoardListId);
        event.SetEventObject(list);
        event.m_itemIndex = 0;
        event.m_item.SetId(0);
        event.m_item.SetText(label);
        event.SetEditCanceled(cancelled);
        // ProcessEvent runs the handlers before it returns, so a veto is already visible in
        // IsAllowed. A new event starts out allowed.
        list->GetEventHandler()->ProcessEvent(event);
        return event.IsAllowed();
    }

    std::vector<LuTestWrite> NameWrites()
    {
        // The first call, with no buffer, gives the number of entries to size the vector; the
        // second fills it. Writes to other parameters are then dropped.
        std::vector<LuTestWrite> log(LuTestWriteLog(0, nullptr, 0));
        LuTestWriteLog(0, log.data(), static_cast<uint32_t>(log.size()));
        std::erase_if(log, [](const LuTestWrite& w) { return w.id != LU_PARAM_BOARD_NEW_NAME; });
        return log;
    }

    wxFrame* frame = nullptr;
    BoardSetupDialog* dialog = nullptr;
    // Captures the message boxes, so the rename test can count them and read their text and
    // caption.
    win32::ScopedMessageBoxRecorder boxes;
};

TEST_F(BoardSetupDialogTest, ListsTheBoardsAndShowsTheFirstOnesInformation)
{
    Open("Ferrox FX-ONE\nQuarn QN-TWO\n");
    AutoSizeListView* list = dialog->GetBoardList();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetFirstSelected(), 0);
    EXPECT_EQ(list->GetItemText(0, 0).utf8_string(), BoardCatalog::Get().boards[0].boardName);
    EXPECT_EQ(list->GetItemText(1, 1).utf8_string(), "QUARN_Q3");
    EXPECT_EQ(dialog->GetTitle(), "Board Information");

    const std::vector<Parameter>& shown = dialog->GetInfoParameters();
    // Fatal on failure because front() is called further down, which is undefined on an empty
    // vector.
    ASSERT_FALSE(shown.empty());
    // The grid leaves out the board's name, new name and type; the list already shows name and
    // type in its first two columns.
    for (const Parameter& record : shown) {
        SCOPED_TRACE(record.GetName());
        EXPECT_EQ(record.GetCategory(), 16);
        EXPECT_TRUE(record.GetLevel() == 1 || record.GetLevel() == 2);
        EXPECT_NE(record.id, static_cast<uint32_t>(LU_PARAM_BOARD_NAME));
        EXPECT_NE(record.id, static_cast<uint32_t>(LU_PARAM_BOARD_NEW_NAME));
        EXPECT_NE(record.id, static_cast<uint32_t>(LU_PARAM_BOARD_TYPE));
    }
    EXPECT_EQ(dialog->GetInfoGrid()->GetControls().size(), shown.size());
    EXPECT_EQ(dialog->GetInfoGrid()->GetId(), BoardSetupDialog::InfoGridId);
    EXPECT_EQ(dialog->GetInfoGrid()->GetListener(), nullptr);
    EXPECT_TRUE(dialog->GetInfoGrid()->GetControls().front()->IsFixedEnable());

    list->Select(1);
    Pump();
    // Compares addresses: after the selection the records must refer to the second board's own
    // entry in the catalogue.
    EXPECT_EQ(dialog->GetInfoParameters().front().ref, &BoardCatalog::Get().refs[1]);
}

// The fields accepted and written are separate because they can differ: an empty label passes the
// dialog's check and is written, but the driver refuses it and the edit is rejected.
struct RenameCase {
    const char* what;
    wxString label;
    bool cancelled;
    bool accepted;
    bool written;
    const char* box; // null: none; "": the driver's refusal
};

TEST_F(BoardSetupDialogTest, ARenameIsCheckedThenWrittenToTheBoard)
{
    Open("Ferrox FX-ONE\n");
    // Sixteen characters is the longest name accepted. The UTF-8 literal is split before its final
    // "e" because that letter is a hexadecimal digit and would otherwise be read as part of the
    // \x9f escape.
    const RenameCase cases[] = {
        { "sixteen characters", "ABCDEFGHIJKLMNOP", false, true, true, nullptr },
        { "seventeen characters", "ABCDEFGHIJKLMNOPQ", false, false, false, BoardSetupDialog::NameMessage },
        { "not ASCII",
            wxString::FromUTF8("Gr\xc3\xb6\xc3\x9f"
                               "e"),
            false, false, false, BoardSetupDialog::NameMessage },
        { "cancelled", "Other", true, false, false, nullptr },
        { "empty, refused by the driver", "", false, false, true, "" },
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both logs start empty for each row, so the counts below belong to that row alone.
        LuTestReset();
        boxes.Clear();
        EXPECT_EQ(EndEdit(c.label, c.cancelled), c.accepted);
        const std::vector<LuTestWrite> writes = NameWrites();
        // Fatal on failure, since writes[0] is read below for rows that expect a write.
        ASSERT_EQ(writes.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(std::string(writes[0].value), c.label.utf8_string());
        }
        ASSERT_EQ(boxes.Count(), c.box != nullptr ? 1u : 0u);
        if (c.box != nullptr && *c.box != '\0') {
            EXPECT_EQ(boxes.Last().text, c.box);
        }
        // A refused write still appears in the log, with its error status; the box must contain
        // the driver's text for that status, possibly among other words.
        if (c.box != nullptr && *c.box == '\0') {
            EXPECT_NE(writes[0].status, LU_OK);
            EXPECT_NE(boxes.Last().text.find(ModelTests::DriverText(writes[0].status)), std::string::npos)
                << boxes.Last().text;
        }
        if (c.box != nullptr) {
            EXPECT_EQ(boxes.Last().caption, "Lumagrab Studio");
        }
    }
    // The first row's name is still on the board: the later rows were stopped or refused, and
    // LuTestReset does not undo it.
    char name[64] = {};
    LuGetParamStr(LU_BOARD_HANDLE_BASE, LU_PARAM_BOARD_NAME, name, sizeof name);
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNOP");
    EXPECT_NE(BoardCatalog::Get().boards[0].boardName, "ABCDEFGHIJKLMNOP"); // the catalogue keeps its entry
}

// A parent is needed only to create the dialog. With no instance yet, null throws; once Open has
// made one, null and the frame both return the same dialog.
TEST_F(BoardSetupDialogTest, OneWindowWhateverTheParent)
{
    try {
        BoardSetupDialog::GetInstance(nullptr);
        ADD_FAILURE() << "nothing thrown";
    } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
        EXPECT_STREQ(error.What(), "NullParentWindow exception in BoardSetupDialog::GetInstance()");
        EXPECT_EQ(error.GetCode(), 0);
    }
    // With no boards, the dialog still opens, with nothing selected and an empty grid.
    Open("");
    EXPECT_EQ(BoardSetupDialog::GetInstance(nullptr), dialog);
    EXPECT_EQ(BoardSetupDialog::GetInstance(frame), dialog);
    EXPECT_TRUE(BoardSetupDialog::IsInstanceShown());
    EXPECT_EQ(dialog->GetBoardList()->GetItemCount(), 0);
    EXPECT_EQ(dialog->GetBoardList()->GetFirstSelected(), -1);
    EXPECT_TRUE(dialog->GetInfoGrid()->GetControls().empty());
    // TearDown calls this again, so destroying an instance that is already gone has to be allowed.
    BoardSetupDialog::DestroyInstance();
    Pump();
    EXPECT_FALSE(BoardSetupDialog::IsInstanceShown());
}

} // namespace
