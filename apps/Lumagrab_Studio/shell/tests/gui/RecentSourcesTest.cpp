// The recent-sources dialog as a user reaches it: sources made with New, a restart, then
// Source > Recent in the main frame, over the virtual boards.
#include "DocumentFixture.h"

#include <wx/listctrl.h>
#include <wx/menu.h>

#include "model/BoardCatalog.h"
#include "model/UserSettings.h"
#include "panels/OpenChannelDLG.h"
#include "panels/UserPrompts.h"
#include "shell/CommandIds.h"
#include "shell/SourceOpening.h"
#include "shell_services/SettingsStore.h"

#include <testsupport/RegistryRoot.h>
#include <xercesc/dom/DOM.hpp>

#include <deque>

namespace {

using namespace ShellTests;
using widgets_testing::Pump;

// Answers the dialog's questions from a script: the texts typed, and for a pop-up menu
// the labels it offered and the command picked (none: the menu is dismissed).
struct ScriptedPrompts : UserPrompts {
    // Taken from the front, one per AskText call. Once they run out, a further question gets an
    // empty string, the same as a user confirming an empty field.
    std::deque<wxString> answers;
    // One element per menu shown, recorded before the pick is looked at, so a dismissed menu
    // counts too.
    std::vector<std::vector<std::string>> menus;
    // Stays set from one menu to the next until a test changes it, so several ContextMenu calls
    // can repeat one command.
    int pick = wxID_NONE;
    // Runs after the labels are recorded and before the command is sent, so a test can change the
    // settings while the menu counts as open.
    std::function<void()> beforePick;

    wxString AskText(wxWindow*, const wxString&, const wxString&, const wxString&) override
    {
        // Copied out before pop_front destroys the element. The emptiness check comes first
        // because front() on an empty deque is undefined.
        wxString answer = answers.empty() ? wxString() : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    void ShowPopupMenu(wxWindow& window, wxMenu& menu, const wxPoint&) override
    {
        std::vector<std::string> labels;
        // GetItemLabel keeps the mnemonic's ampersand, and a separator yields an empty string,
        // hence expected lists such as "&Open", "", "&Delete", "&Rename".
        for (wxMenuItem* item : menu.GetMenuItems())
            labels.push_back(item->GetItemLabel().utf8_string());
        menus.push_back(labels);
        if (pick == wxID_NONE)
            return;
        if (beforePick)
            beforePick();
        // No native menu opens, so nothing blocks. The pick goes as a menu event to the window
        // that asked, and ProcessEvent is synchronous: the command's handler has finished when
        // this method returns.
        wxCommandEvent command(wxEVT_MENU, pick);
        command.SetEventObject(&menu);
        window.GetEventHandler()->ProcessEvent(command);
    }
};

// Joins the settings file, the board catalogue and the scripted prompts. A test calls MakeSources,
// then Restart with the boards the next run finds, then Recent to drive the dialog. Settings and
// catalogue are process-wide singletons, so TearDown destroys them to keep one test's entries out
// of the next.
class RecentSourcesTest : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        BoardCatalog::Get().Enumerate();
        // Written before Load, and left alone by Restart, so both runs of a test use the same file
        // in the fixture's data folder.
        SettingsStore::WriteString("", "UserSettingsFile", dataFolder.Path() + "/LumagrabStudio.settings", 0);
        UserSettings::GetInstance()->Load();
        // The handler in place before is kept, because prompts is a member of this fixture and
        // must not stay installed once the fixture is destroyed.
        previousPrompts = SetUserPrompts(&prompts);
    }
    void TearDown() override
    {
        // The base TearDown runs while the settings and the catalogue still exist, so whatever it
        // closes can still reach them. They are destroyed only afterwards.
        SetUserPrompts(previousPrompts);
        DocumentTest::TearDown();
        UserSettings::DestroyInstance();
        SettingsStore::Clear();
        BoardCatalog::Destroy();
    }

    // Entries 0 and 1 on the video board (single, group), 2 and 3 on the camera board.
    void MakeSources()
    {
        for (const bool composite : { true, false }) {
            for (const bool group : { false, true }) {
                SourceDescription description;
                description.SetBoardIdentifier(composite ? "VID" : "CAM");
                description.SetComposite(composite);
                description.SetConnector(composite ? "COMPOSITE1" : "A");
                if (composite)
                    description.SetColorFormat("RGB24");
                description.SetAllConnectors(group);
                description.SetCamFile(camFile);
                // At least 1 rather than exactly 1, as a group description covers all connectors
                // and may yield several sources.
                ASSERT_GE(NewSources(*manager, frame, description, true), 1);
                Pump();
            }
        }
        // The streamed front() is evaluated only when the assertion fails, which means the list
        // holds a text, so it is not called on an empty list.
        ASSERT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    }
    // The run ends (windows closed, the settings written); the next one finds the boards
    // of the boards file.
    void Restart(const char* boards)
    {
        // The order matters: documents close while the settings are still alive, and the settings
        // are closed before their instance goes. The old catalogue is destroyed before UseBoards,
        // so that Enumerate fills a new one from the new boards, and Load runs last, with that
        // catalogue in place.
        manager->CloseDocuments(true);
        Pump();
        UserSettings::GetInstance()->Close();
        UserSettings::DestroyInstance();
        BoardCatalog::Destroy();
        ModelTests::UseBoards(boards);
        BoardCatalog::Get().Enumerate();
        UserSettings::GetInstance()->Load();
    }
    // Source > Recent in the main frame; steps run in the shown dialog, which they must end.
    void Recent(const std::function<void(OpenChannelDLG&)>& steps)
    {
        // Set inside the callback, so a command that brings up no dialog fails below instead of
        // passing with its steps never run.
        bool shown = false;
        // Registered before the command is sent, because a modal dialog holds up ProcessEvent
        // until it ends.
        widgets_testing::WhenModal([&](wxDialog& dialog) {
            shown = true;
            auto* recent = dynamic_cast<OpenChannelDLG*>(&dialog);
            ASSERT_NE(recent, nullptr);
            steps(*recent);
            // An accepted open or a Cancel in the steps has already ended the dialog, so only one
            // still modal is ended here. An ASSERT that fails in the steps returns from the steps
            // alone, and this then keeps the run from hanging.
            if (recent->IsModal())
                recent->EndModal(wxID_CANCEL);
        });
        wxCommandEvent command(wxEVT_MENU, Cmd::SourceRecent);
        frame->GetEventHandler()->ProcessEvent(command);
        Pump();
        EXPECT_TRUE(shown);
    }
    // Selection and focus are separate states of a list control. A user's click sets both, so both
    // are set here.
    static void Select(OpenChannelDLG& dialog, long row)
    {
        dialog.GetList()->Select(row);
        dialog.GetList()->Focus(row);
    }
    // The event carries no position, as when the menu is asked for from the keyboard. A menu shown
    // in response goes through ScriptedPrompts, so the picked command has already run on return.
    static void ContextMenu(OpenChannelDLG& dialog)
    {
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, dialog.GetList()->GetId());
        event.SetEventObject(dialog.GetList());
        dialog.GetList()->GetEventHandler()->ProcessEvent(event);
    }
    static std::vector<std::string> Rows(const OpenChannelDLG& dialog)
    {
        std::vector<std::string> rows;
        for (long row = 0; row < dialog.GetList()->GetItemCount(); ++row)
            rows.push_back(dialog.GetList()->GetItemText(row).utf8_string());
        return rows;
    }
    // Asks for entries from 0 upwards until GetSourceSummary returns false. Only the name is kept;
    // the three flags are there to satisfy the call.
    static std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        std::string name;
        bool group = false, present = false, opened = false;
        for (int entry = 0;
             UserSettings::GetInstance()->GetSourceSummary(entry, name, group, present, opened); ++entry)
            names.push_back(name);
        return names;
    }
    size_t DocumentCount() const { return manager->GetDocumentsVector().size(); }

    testsupport::TemporaryRegistryRoot registry;
    ScriptedPrompts prompts;
    UserPrompts* previousPrompts = nullptr;
};

// Covers all eight combinations of the flags. The picture is 2 for a group plus 1 for an absent
// board, whatever the opened flag says. For the refusal, opened outranks absent: a single source
// that is both gets the "already opened" text. An empty text means the source may be opened.
TEST(RecentSourceRules, ThePictureAndTheRefusalFollowGroupBoardAndOpened)
{
    const struct {
        bool group, present, opened;
        int image;
        const char* refusal;
    } cases[] = {
        { false, true, false, 0, "" },
        { false, false, false, 1, "The board corresponding to this source is not present in the computer !" },
        { true, true, false, 2, "" },
        { true, false, false, 3, "The board corresponding to this source is not present in the computer !" },
        { false, true, true, 0, "This source is already opened !" },
        { false, false, true, 1, "This source is already opened !" },
        { true, true, true, 2,
            "One or more of these sources are opened.\nPlease, close all sources in the group before trying "
            "to "
            "reopen them." },
        { true, false, true, 3,
            "One or more of these sources are opened.\nPlease, close all sources in the group before trying "
            "to "
            "reopen them." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.group << c.present << c.opened);
        EXPECT_EQ(RecentSourceImage(c.group, c.present), c.image);
        EXPECT_EQ(RecentSourceRefusal(c.group, c.present, c.opened), c.refusal);
    }
}

// Only the camera board survives the restart, so video entries 0 and 1 show the absent pictures 1
// and 3, and camera entries 2 and 3 show 0 and 2.
TEST_F(RecentSourcesTest, AfterARestartEachEntryShowsWhetherItIsAGroupAndItsBoardIsThere)
{
    MakeSources();
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 4u);
    Restart("Ferrox CAM\n");
    Recent([&](OpenChannelDLG& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Recently Used Image Sources");
        EXPECT_EQ(Rows(dialog), names);
        std::vector<int> images;
        for (long row = 0; row < dialog.GetList()->GetItemCount(); ++row) {
            wxListItem item;
            item.SetId(row);
            // GetItem fills in only the fields named in the mask, so the image has to be
            // requested.
            item.SetMask(wxLIST_MASK_IMAGE);
            dialog.GetList()->GetItem(item);
            images.push_back(item.GetImage());
        }
        EXPECT_EQ(images, (std::vector<int> { 1, 3, 0, 2 })) << "the video board is gone";
        EXPECT_EQ(dialog.GetList()->GetFirstSelected(), 0);
    });
}

TEST_F(RecentSourcesTest, OpenRefusesAnAbsentOrOpenedSourceAndOpensAClosedOne)
{
    MakeSources();
    Restart("Ferrox CAM\n");
    Recent([&](OpenChannelDLG& dialog) {
        Select(dialog, 0);
        widgets_testing::Click(dialog, wxID_OK);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "The board corresponding to this source is not present in the computer !");
        EXPECT_TRUE(dialog.IsModal()) << "the dialog stays";
        Select(dialog, 2);
        widgets_testing::Click(dialog, wxID_OK);
        EXPECT_EQ(boxes.texts.size(), 1u);
    });
    EXPECT_EQ(DocumentCount(), 1u) << "the main frame opened entry 2";

    Recent([&](OpenChannelDLG& dialog) {
        Select(dialog, 2);
        widgets_testing::Click(dialog, wxID_OK);
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[1], "This source is already opened !");
        EXPECT_TRUE(dialog.IsModal());
        // Delete is armed although no menu is expected: a menu shown by mistake would also cost a
        // row, which the count of 4 would reveal.
        prompts.pick = OpenChannelDLG::kDeleteCommand;
        ContextMenu(dialog);
        EXPECT_TRUE(prompts.menus.empty()) << "no menu for an opened source";
        EXPECT_EQ(dialog.GetList()->GetItemCount(), 4);
        widgets_testing::Click(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(DocumentCount(), 1u) << "Cancel opens nothing";
}

// Rows renumber after the first deletion: row r then shows the old names[r + 1], so row 1 is
// compared with names[2] and row 2 with names[3].
TEST_F(RecentSourcesTest, DeleteShiftsTheRowsAndAnEmptyOrRefusedRenameKeepsTheRow)
{
    MakeSources();
    Restart("Ferrox CAM\n");
    const std::vector<std::string> names = Names();
    Recent([&](OpenChannelDLG& dialog) {
        // An absent source is still offered the menu: delete it.
        Select(dialog, 0);
        prompts.pick = OpenChannelDLG::kDeleteCommand;
        ContextMenu(dialog);
        ASSERT_EQ(prompts.menus.size(), 1u);
        EXPECT_EQ(prompts.menus[0], (std::vector<std::string> { "&Open", "", "&Delete", "&Rename" }));
        EXPECT_EQ(Rows(dialog), std::vector<std::string>(names.begin() + 1, names.end()));
        EXPECT_EQ(Names(), Rows(dialog)) << "rows keep the settings' indexes";

        prompts.pick = OpenChannelDLG::kRenameCommand;
        // Two answers for the two ContextMenu calls that follow: the empty one is used up first.
        prompts.answers = { "", "Left camera" };
        Select(dialog, 1);
        ContextMenu(dialog);
        EXPECT_EQ(Rows(dialog)[1], names[2]) << "an empty name changes nothing";
        ContextMenu(dialog);
        EXPECT_EQ(Rows(dialog)[1], "Left camera");
        EXPECT_EQ(Names()[1], "Left camera");

        // The entry loses its configuration while the menu is up: the settings refuse the
        // new name, and the row keeps the old one.
        prompts.answers = { "Refused" };
        prompts.beforePick = [] {
            // Empties the element behind row 2. removeChild only detaches a node and hands it
            // back, so release() is needed to free it.
            xercesc::DOMElement* entry = UserSettings::GetInstance()->GetSourceElement(2, -1);
            while (xercesc::DOMNode* child = entry->getFirstChild())
                entry->removeChild(child)->release();
        };
        Select(dialog, 2);
        ContextMenu(dialog);
        // One menu for the delete, two for the renames and one here, so the refusal came after the
        // menu was offered.
        ASSERT_EQ(prompts.menus.size(), 4u);
        EXPECT_EQ(Rows(dialog)[2], names[3]);
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        widgets_testing::Click(dialog, wxID_CANCEL);
    });
}

} // namespace
