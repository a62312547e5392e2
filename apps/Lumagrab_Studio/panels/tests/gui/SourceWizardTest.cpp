// The source setup wizard in a real window on the virtual boards, with a registry and a
// camera folder of its own: what it describes, what it saves, its board and camera pages.
#include "VirtualBoards.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <htmlhelp/htmlhelp.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/MessageBox.h>
#include <win32/Registry.h>
#include <wx/frame.h>

#include "Lumagrab/LumagrabParams.h"
#include "model/BoardCatalog.h"
#include "panels/BoardSelectionPage.h"
#include "panels/CameraConfigurationPage.h"
#include "panels/CameraSelectionPage.h"
#include "panels/ChannelCreationWZ.h"
#include "panels/ParameterComboBox.h"
#include "panels/SourceTypePage.h"
#include "panels/StdCameraSelectionPage.h"
#include "panels/UserPrompts.h"
#include "shell_services/SettingsStore.h"
#include "widgets/AutoSizeListView.h"
#include "widgets/UpdateServer.h"
#include "widgets/dkrCHMHelpController.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Pump;

// Drives the source wizard through its own controls: a test hands RunWizard a lambda that presses
// buttons and picks items while the wizard is modal, then checks pages, the SourceDescription or
// the stored settings. The fixture first writes small camera files, whose header lines carry
// manufacturer, model, configuration and board families, and enumerates the board catalog.
// Choosers, message boxes and help calls go to recorders that the tests read back. Catalog,
// settings and driver state outlive a wizard, so TearDown resets them, and a test that swaps the
// boards must destroy and enumerate the catalog again.
void WriteCamera(const std::string& path, const std::string& manufacturer, const std::string& model,
    const std::string& configuration, const std::string& families)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // scan started right after sees it whole.
    std::ofstream(path) << "; Camera Manufacturer: " << manufacturer << "\n; Camera Model: " << model
                        << "\n; Camera Configuration: " << configuration << "\n; Board Family: " << families
                        << "\n;\nWidth = 640\n";
}

// Uses the wxWidgets run-time class name, so a failure message can say which page the wizard
// stopped on; a null page gives "none".
std::string Name(wxWindow* page)
{
    return page != nullptr ? wxString(page->GetClassInfo()->GetClassName()).utf8_string() : "none";
}

// The choosers as a test answers them: each request kept, the answer the test's.
struct ScriptedChoosers : UserPrompts {
    // One call to either chooser; the flag tells which one, and the wildcard stays empty for a
    // folder request.
    struct Request {
        bool folder = false;
        std::string message;
        std::string start; // the folder the chooser opens in
        std::string wildcard;
    };
    // Parent and style are ignored. The request is stored before the answer is given, so a
    // cancelled chooser is recorded too.
    wxString ChooseFolder(wxWindow*, const wxString& message, const wxString& start, long) override
    {
        asked.push_back({ true, message.utf8_string(), start.utf8_string(), "" });
        return wxString::FromUTF8(answer);
    }
    // Shares the answer with ChooseFolder, so a test sets it to a file or a folder depending on
    // the button it is about to press.
    wxString ChooseFile(
        wxWindow*, const wxString& message, const wxString& folder, const wxString& wildcard, long) override
    {
        asked.push_back({ false, message.utf8_string(), folder.utf8_string(), wildcard.utf8_string() });
        return wxString::FromUTF8(answer);
    }
    std::vector<Request> asked;
    std::string answer; // empty: Cancel
};

// Gives each test its own registry root, camera folder, boards and parent frame. The members are
// built before SetUp runs, so registry.Path() can already be used there.
class SourceWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The earlier prompts are kept because this object's choosers die with the fixture and
        // must not stay installed after it.
        previousPrompts = SetUserPrompts(&choosers);
        ModelTests::UseBoards(nullptr);
        // The boards are chosen one line earlier because the catalog lists whatever is installed
        // when it enumerates.
        BoardCatalog::Get().Enumerate();
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
        // Two manufacturers, one of them spelled two ways in different files.
        cameras = registry.Path() + "/cameras";
        EXPECT_EQ(mkdir(cameras.c_str(), 0700), 0);
        // This file and the next share manufacturer and model and differ only in configuration, so
        // the tree shows one model and the configuration page lists two entries.
        WriteCamera(cameras + "/a_small.cam", "Corvane", "Small", "640 x 480", "Ferrox, Quarn");
        WriteCamera(cameras + "/b_small_fast.cam", "Corvane", "Small", "640 x 480 fast", "Ferrox, Quarn");
        WriteCamera(cameras + "/c_speed.cam", "CORVANE", "Speed", "2048 x 2048", "Ferrox, Quarn");
        // Supports Ferrox only, so Orlen is missing from the tree whenever the wizard is set to
        // Quarn boards.
        WriteCamera(cameras + "/d_line.cam", "Orlen", "Line", "4096 x 1", "Ferrox");
        // The folder is stored twice: as the installation's folder, which the default-folder
        // button goes back to, and as the setting the wizard opens with. Tests change the second
        // to tell them apart.
        SetInstallationCameras(cameras);
        SettingsStore::WriteString("", "CameraFolderPath", cameras, 0);
    }
    void TearDown() override
    {
        // Undone in dependency order: the prompts go back while choosers still exists, and the
        // frame goes before the catalog and the driver state.
        SetUserPrompts(previousPrompts);
        frame->Destroy();
        // Destroying a top-level window in wxWidgets only queues its deletion; running the event
        // loop here lets it finish before the catalog disappears.
        Pump();
        SettingsStore::Clear();
        BoardCatalog::Destroy();
        LuTestReset();
    }

    void SetInstallationCameras(const std::string& folder)
    {
        HKEY key = nullptr;
        // A fatal assertion leaves only this function, so SetUp would carry on after a failure
        // here, with the failure recorded.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // The size counts the terminating zero, as REG_SZ data requires: a folder name of 10
        // characters is stored as 11 bytes.
        RegSetValueExA(key, "CAMERAS", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
            static_cast<DWORD>(folder.size() + 1));
        RegCloseKey(key);
    }

    // Runs a wizard made now, with steps acting on it while it is shown modally.
    ChannelCreationWZ* RunWizard(const std::function<void(ChannelCreationWZ&)>& steps)
    {
        // Returned alive so that the caller can read its result after the modal loop; the caller
        // then calls Destroy on it.
        auto* wizard = new ChannelCreationWZ(frame);
        bool ran = false;
        // The hook has to be set before Run, which blocks until the dialog ends. If the wizard
        // never became modal, ran would stay false and the check after Run would fail.
        widgets_testing::WhenModal([&](wxDialog& dialog) {
            ran = true;
            // The cast is to a reference, so it throws if some other dialog turns up as the modal
            // one.
            steps(dynamic_cast<ChannelCreationWZ&>(dialog));
            // Steps that pressed Finish or Cancel have already ended the loop. Otherwise the
            // wizard is cancelled here, also when a fatal assertion returned early from the steps,
            // so Run cannot hang.
            if (dialog.IsModal())
                dialog.EndModal(wxID_CANCEL);
        });
        wizard->Run();
        EXPECT_TRUE(ran);
        return wizard;
    }

    // Next and Finish are the same button with the same id, so this serves on the last page as
    // well.
    static bool ForwardEnabled(ChannelCreationWZ& wizard)
    {
        return wizard.FindWindow(wxID_FORWARD)->IsEnabled();
    }

    // Next or Finish as a user presses it: only when enabled.
    static void Forward(ChannelCreationWZ& wizard)
    {
        // On failure only Forward returns; the steps that called it go on from the same page,
        // which is why the page name is printed.
        ASSERT_TRUE(ForwardEnabled(wizard)) << "on " << Name(wizard.GetCurrentPage());
        widgets_testing::Click(wizard, wxID_FORWARD);
    }
    // Does not check whether the button is enabled, unlike Forward.
    static void Back(ChannelCreationWZ& wizard) { widgets_testing::Click(wizard, wxID_BACKWARD); }

    static void ChooseKind(ChannelCreationWZ& wizard, int32_t kind)
    {
        SourceTypePage* page = wizard.GetSourceTypePage();
        // Relies on the radio ids being consecutive: kind 1 is ID_QUARN itself and kind 3 is
        // ID_QUARN + 2.
        auto* radio = dynamic_cast<wxRadioButton*>(page->FindWindow(SourceTypePage::ID_QUARN + kind - 1));
        radio->SetValue(true);
        // SetValue changes the button without sending an event, so the click is sent by hand for
        // the page to react.
        wxCommandEvent click(wxEVT_RADIOBUTTON, radio->GetId());
        click.SetEventObject(radio);
        radio->GetEventHandler()->ProcessEvent(click);
    }

    // The node of that text (a manufacturer, or a model below it).
    static wxTreeItemId Node(wxTreeCtrl& tree, const wxString& manufacturer, const wxString& model = "")
    {
        // Each level needs its own cookie, as the inner loop would otherwise disturb the position
        // of the outer one.
        wxTreeItemIdValue outer, inner;
        for (wxTreeItemId maker = tree.GetFirstChild(tree.GetRootItem(), outer); maker.IsOk();
             maker = tree.GetNextChild(tree.GetRootItem(), outer)) {
            // The text is compared exactly, so a manufacturer must be given in the spelling the
            // tree shows, "Corvane" and not "CORVANE".
            if (tree.GetItemText(maker) != manufacturer)
                continue;
            // Without a model the manufacturer's own node is the answer.
            if (model.empty())
                return maker;
            for (wxTreeItemId item = tree.GetFirstChild(maker, inner); item.IsOk();
                 item = tree.GetNextChild(maker, inner))
                if (tree.GetItemText(item) == model)
                    return item;
        }
        // Nothing matched: the id is invalid, and callers must test IsOk before using it.
        return wxTreeItemId();
    }

    // Gives "name:count" in tree order, counting direct children only. Corvane's three files hold
    // the models Small and Speed, so they read "Corvane:2".
    static std::vector<std::string> Manufacturers(wxTreeCtrl& tree)
    {
        std::vector<std::string> names;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId maker = tree.GetFirstChild(tree.GetRootItem(), cookie); maker.IsOk();
             maker = tree.GetNextChild(tree.GetRootItem(), cookie))
            names.push_back(tree.GetItemText(maker).utf8_string() + ":"
                + std::to_string(tree.GetChildrenCount(maker, false)));
        return names;
    }

    // Selecting a tree item sends its change event by itself, so no event is made by hand here as
    // it is for radio buttons and combo boxes.
    static void SelectModel(ChannelCreationWZ& wizard, const wxString& manufacturer, const wxString& model)
    {
        wxTreeCtrl* tree = wizard.GetCameraSelectionPage()->GetTree();
        const wxTreeItemId item = Node(*tree, manufacturer, model);
        ASSERT_TRUE(item.IsOk()) << model;
        tree->SelectItem(item);
    }

    // Copies the entries in display order, so a comparison checks their order as well as their
    // text.
    static std::vector<std::string> Items(wxComboBox& choice)
    {
        std::vector<std::string> items;
        for (unsigned i = 0; i < choice.GetCount(); ++i)
            items.push_back(choice.GetString(i).utf8_string());
        return items;
    }

    static void Choose(wxComboBox& choice, const wxString& item)
    {
        // Fails with the item's name when it is not offered, rather than sending an event for a
        // choice that was never made.
        ASSERT_NE(choice.FindString(item), wxNOT_FOUND) << item;
        choice.SetStringSelection(item);
        // SetStringSelection sends no event, so the page would not notice the choice without this
        // one.
        wxCommandEvent chosen(wxEVT_COMBOBOX, choice.GetId());
        chosen.SetEventObject(&choice);
        choice.GetEventHandler()->ProcessEvent(chosen);
    }

    // Sends only the notification, with the row in it; the list's own highlighted row is not
    // touched. The page has to take the row from the event.
    static void SelectRow(AutoSizeListView& list, long row, wxEventType type = wxEVT_LIST_ITEM_SELECTED)
    {
        wxListEvent event(type, list.GetId());
        event.SetEventObject(&list);
        event.m_itemIndex = row;
        list.GetEventHandler()->ProcessEvent(event);
    }

    static void Radio(wxWindow& page, int id)
    {
        auto* radio = dynamic_cast<wxRadioButton*>(page.FindWindow(id));
        // A wrong id, or a control that is not a radio button, ends the helper here instead of
        // dereferencing null.
        ASSERT_NE(radio, nullptr) << id;
        radio->SetValue(true);
        // As in ChooseKind, the event must follow SetValue by hand.
        wxCommandEvent click(wxEVT_RADIOBUTTON, id);
        click.SetEventObject(radio);
        radio->GetEventHandler()->ProcessEvent(click);
    }

    // Reads the settings store and not the wizard, so it tells what was really saved once a wizard
    // has ended.
    static std::string StoredCameraFolder()
    {
        std::string folder;
        SettingsStore::ReadString("", "CameraFolderPath", folder, 0);
        return folder;
    }

    // Declared first and therefore destroyed last; the camera files live below its path, so they
    // need it for the whole test.
    testsupport::TemporaryRegistryRoot registry;
    ScriptedChoosers choosers;
    // What SetUserPrompts returned in SetUp, handed back in TearDown.
    UserPrompts* previousPrompts = nullptr;
    std::string cameras;
    // Parent of each wizard. It is released with Destroy in TearDown, not with delete.
    wxFrame* frame = nullptr;
    // Collects message boxes for the whole test, so a test clears it just before the action whose
    // boxes it counts.
    win32::ScopedMessageBoxRecorder boxes;
};

// Runs the wizard to Finish once per row and compares the description, then checks that the
// browsed folder is stored by Finish alone.
TEST_F(SourceWizardTest, FinishDescribesTheSourceForEachKindAndCancelKeepsNothing)
{
    const BoardCatalog& catalog = BoardCatalog::Get();
    // Looks the board up by a part of its model name and takes the first match's driver index, so
    // the table does not depend on the order of the virtual boards; -1 means no such board.
    const auto boardOf = [&](const char* family) {
        for (const BoardInfo& board : catalog.boards)
            if (board.modelName.find(family) != std::string::npos)
                return board.driverIndex;
        return -1;
    };
    // Each row holds the choices to make, then the description expected. A file starting with a
    // slash lies in the camera folder, while "PAL.cam" is expected just as written.
    const struct {
        int32_t kind;
        bool mosaic;
        bool composite;
        const char* camFile; // below the camera folder, or as it stands
        const char* connector;
        int boardIndex;
    } cases[] = {
        { 1, false, false, "/a_small.cam", "VID1", boardOf("Quarn") },
        { 2, false, false, "/a_small.cam", "A", boardOf("Ferrox") },
        { 3, false, true, "PAL.cam", "COMPOSITE1", boardOf("Tavel") },
        { 3, true, true, "PAL.cam", "COMPOSITE1", boardOf("Tavel") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.mosaic ? " mosaic" : ""));
        ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
            ChooseKind(w, c.kind);
            Forward(w);
            // Kinds 1 and 2 pass through the model and configuration pages, kind 3 through the
            // standard camera page alone, so it needs one Next fewer to reach the boards.
            if (c.kind != 3) {
                SelectModel(w, "Corvane", "Small");
                Forward(w);
                // Both 640 x 480 files belong to Corvane Small, and the label shows that the first
                // is preselected without a click.
                EXPECT_EQ(w.GetCameraConfigurationPage()->GetList()->GetCount(), 2u);
                EXPECT_EQ(w.GetCameraConfigurationPage()->GetFileLabel()->GetLabel(), "a_small.cam");
            }
            Forward(w);
            EXPECT_EQ(w.GetCurrentPage(), w.GetBoardSelectionPage());
            if (c.mosaic) {
                wxCheckBox* mosaic = w.GetBoardSelectionPage()->GetMosaic();
                EXPECT_TRUE(mosaic->IsShown());
                mosaic->SetValue(true);
                // Ticking the box from code sends no event, so it is sent here before the
                // connector choice is checked.
                wxCommandEvent checked(wxEVT_CHECKBOX, mosaic->GetId());
                checked.SetEventObject(mosaic);
                mosaic->GetEventHandler()->ProcessEvent(checked);
                // With mosaic on, the connector cannot be chosen, yet the description is still
                // expected to name COMPOSITE1 beside the all-connectors flag.
                EXPECT_FALSE(w.GetBoardSelectionPage()->GetConnectorChoice()->IsEnabled());
            } else {
                // Without mosaic chosen, the box is offered for kind 3 and hidden for the other
                // two.
                EXPECT_EQ(w.GetBoardSelectionPage()->GetMosaic()->IsShown(), c.kind == 3);
            }
            Forward(w); // Finish
        });
        EXPECT_TRUE(wizard->IsFinished());
        SourceDescription& description = wizard->GetSourceDescription();
        EXPECT_EQ(description.IsComposite(), c.composite);
        EXPECT_EQ(description.IsAllConnectors(), c.mosaic);
        // "/a_small.cam" becomes the camera folder plus that name; "PAL.cam" has no leading slash
        // and stays as it is.
        const std::string camFile = c.camFile[0] == '/' ? cameras + c.camFile : c.camFile;
        EXPECT_EQ(description.GetCamFile(), camFile);
        EXPECT_EQ(description.GetColorFormat(), c.kind == 3 ? "RGB24" : "");
        EXPECT_EQ(description.GetBoardIndex(), c.boardIndex);
        EXPECT_EQ(description.GetConnector(), c.connector);
        wizard->Destroy();
    }

    // Finish saves the folder browsed to; Cancel, anywhere, does not.
    const std::string other = registry.Path() + "/other";
    // A second folder with a single Quarn camera. The wizards below start on the Quarn kind
    // although the last case used kind 3, so the model can be found without choosing a kind.
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    WriteCamera(other + "/x.cam", "Orlen", "Area", "1024 x 1024", "Quarn");
    choosers.answer = other;
    ChannelCreationWZ* cancelled = RunWizard([&](ChannelCreationWZ& w) {
        Forward(w);
        widgets_testing::Click(w, CameraSelectionPage::ID_BROWSE);
        SelectModel(w, "Orlen", "Area");
        Forward(w);
        Forward(w);
        // Pressed on the board page, one step before Finish, when the browsed folder is already in
        // use by the wizard.
        widgets_testing::Click(w, wxID_CANCEL);
    });
    EXPECT_FALSE(cancelled->IsFinished());
    cancelled->Destroy();
    // The setting still holds the folder from SetUp, so browsing by itself stores nothing.
    EXPECT_EQ(StoredCameraFolder(), cameras);
    ChannelCreationWZ* finished = RunWizard([&](ChannelCreationWZ& w) {
        Forward(w);
        widgets_testing::Click(w, CameraSelectionPage::ID_BROWSE);
        SelectModel(w, "Orlen", "Area");
        Forward(w);
        Forward(w);
        // The same path as the cancelled run except for this last press, which is Finish.
        Forward(w);
    });
    EXPECT_TRUE(finished->IsFinished());
    EXPECT_EQ(finished->GetSourceDescription().GetCamFile(), other + "/x.cam");
    finished->Destroy();
    EXPECT_EQ(StoredCameraFolder(), other);
}

// The topology writes the board at once; the connectors then follow it.
TEST_F(SourceWizardTest, TheBoardPageWritesTheTopologyAndListsItsBoardsConnectors)
{
    ModelTests::UseBoards("Ferrox\nFerrox\n");
    // SetUp has already enumerated the default boards, so the catalog must be dropped before it
    // can list the two Ferrox boards.
    BoardCatalog::Destroy();
    BoardCatalog::Get().Enumerate();
    const auto writesOfTopology = [] {
        std::vector<std::string> values;
        // The first call, with no buffer, gives the number of entries and sizes the vector; the
        // second fills it.
        std::vector<LuTestWrite> log(LuTestWriteLog(0, nullptr, 0));
        LuTestWriteLog(0, log.data(), static_cast<uint32_t>(log.size()));
        // Keeps only writes that succeeded and turns the handle into a board number: MIXED written
        // to the first board reads "0:MIXED". A refused write never appears.
        for (const LuTestWrite& write : log)
            if (write.id == LU_PARAM_BOARD_TOPOLOGY && write.status == LU_OK)
                values.push_back(std::to_string(write.handle - LU_BOARD_HANDLE_BASE) + ":" + write.value);
        return values;
    };
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        ChooseKind(w, 2);
        Forward(w);
        SelectModel(w, "Orlen", "Line");
        Forward(w);
        Forward(w);
        BoardSelectionPage* page = w.GetBoardSelectionPage();
        // Fatal, because the steps below select the second row.
        ASSERT_EQ(page->GetList()->GetItemCount(), 2);
        EXPECT_TRUE(page->GetTopologyChoice()->IsShown());
        // Under the initial topology the board offers A and B; after MIXED is written only A is
        // left, so the list must be read again from the board.
        EXPECT_EQ(Items(*page->GetConnectorChoice()), (std::vector<std::string> { "A", "B" }));
        EXPECT_TRUE(writesOfTopology().empty()) << "showing the page writes nothing";

        Choose(*page->GetTopologyChoice(), "MIXED");
        // The write is already logged while the wizard is still open, long before Finish or
        // Cancel.
        EXPECT_EQ(writesOfTopology(), (std::vector<std::string> { "0:MIXED" }));
        EXPECT_EQ(Items(*page->GetConnectorChoice()), (std::vector<std::string> { "A" }));
        EXPECT_EQ(w.GetSourceDescription().GetConnector(), "A");

        // The second board: both choices bound to it, its own topology unchanged.
        SelectRow(*page->GetList(), 1);
        EXPECT_EQ(w.GetSourceDescription().GetBoardIndex(), 1);
        // The first board is now MIXED, so reading UNIFORM here proves the choice shows the
        // selected board's own value.
        EXPECT_EQ(page->GetTopologyChoice()->GetStringSelection(), "UNIFORM");
        EXPECT_EQ(Items(*page->GetConnectorChoice()), (std::vector<std::string> { "A", "B" }));
        Choose(*page->GetConnectorChoice(), "B");
        // B is picked because it is not the first entry: a needless refill of the list on the next
        // event would fall back to another connector and be noticed.
        EXPECT_EQ(w.GetSourceDescription().GetConnector(), "B");
        // The same row again changes nothing, the connector chosen included.
        SelectRow(*page->GetList(), 1);
        EXPECT_EQ(w.GetSourceDescription().GetConnector(), "B");

        // A refused write: the driver's text, the connectors as they were.
        ASSERT_EQ(
            LuTestFailCall("LuSetParamStr", LU_TEST_ANY, LU_PARAM_BOARD_TOPOLOGY, LU_ERR_BUSY, 1), LU_OK);
        // The failure is set for the integer setter as well as the string one, so the write is
        // refused whichever of them the page uses.
        ASSERT_EQ(
            LuTestFailCall("LuSetParamInt", LU_TEST_ANY, LU_PARAM_BOARD_TOPOLOGY, LU_ERR_BUSY, 1), LU_OK);
        boxes.Clear();
        Choose(*page->GetTopologyChoice(), "MIXED");
        // Checked before Last is read, which needs at least one recorded box.
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_NE(boxes.Last().text.find(ModelTests::DriverText(LU_ERR_BUSY)), std::string::npos)
            << boxes.Last().text;
        EXPECT_EQ(Items(*page->GetConnectorChoice()), (std::vector<std::string> { "A", "B" }));
        EXPECT_EQ(w.GetSourceDescription().GetConnector(), "B");
    });
    wizard->Destroy();
    // One entry although MIXED was chosen twice: the second choice was refused, and the log filter
    // drops it.
    EXPECT_EQ(writesOfTopology(), (std::vector<std::string> { "0:MIXED" }))
        << "the topology stays on the board though the wizard was cancelled";
}

// Covers two separate set-ups, first boards that report no topology parameter, then a system
// without a board of the chosen kind.
TEST_F(SourceWizardTest, ABoardWithoutTopologyHidesItAndNoBoardOfTheKindRefusesFinish)
{
    // Every board's topology is withdrawn: label and choice hidden, connectors still offered.
    ASSERT_EQ(LuTestFailCall(
                  "LuGetParamInfo", LU_TEST_ANY, LU_PARAM_BOARD_TOPOLOGY, LU_ERR_NOT_FOUND, LU_TEST_ALWAYS),
        LU_OK);
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        Forward(w);
        SelectModel(w, "Corvane", "Small");
        Forward(w);
        Forward(w);
        BoardSelectionPage* page = w.GetBoardSelectionPage();
        // The page has to take a missing parameter as normal: the topology controls go, while the
        // connectors and Finish keep working.
        EXPECT_FALSE(page->GetTopologyChoice()->IsShown());
        EXPECT_FALSE(page->GetTopologyLabel()->IsShown());
        EXPECT_EQ(Items(*page->GetConnectorChoice()),
            (std::vector<std::string> { "VID1", "VID2", "VID3", "VID4" }));
        EXPECT_TRUE(ForwardEnabled(w));
    });
    wizard->Destroy();
    // Lifts the standing failure on the topology parameter so that the second half starts from a
    // normal driver.
    LuTestReset();

    ModelTests::UseBoards("Ferrox\n");
    BoardCatalog::Destroy();
    BoardCatalog::Get().Enumerate();
    wizard = RunWizard([&](ChannelCreationWZ& w) {
        Forward(w); // kind 1, the Quarn boards: none installed
        SelectModel(w, "Corvane", "Small");
        Forward(w);
        Forward(w);
        BoardSelectionPage* page = w.GetBoardSelectionPage();
        // The list holds one row even now, the message checked below, so its row count cannot tell
        // whether there is a board.
        EXPECT_TRUE(page->HasNoBoard());
        ASSERT_EQ(page->GetList()->GetItemCount(), 1);
        EXPECT_EQ(page->GetList()->GetItemText(0), "There is no suitable frame-grabber in the system.");
        EXPECT_FALSE(ForwardEnabled(w));
        EXPECT_FALSE(page->GetMosaic()->IsShown());
        // Click is used because Forward would fail on the disabled button; the page itself must
        // refuse as well.
        widgets_testing::Click(w, wxID_FORWARD); // forced anyway
        EXPECT_EQ(w.GetCurrentPage(), page) << "vetoed";
        EXPECT_FALSE(w.IsFinished());
        Back(w);
        EXPECT_EQ(w.GetCurrentPage(), w.GetCameraConfigurationPage());
        // The disabled state belongs to the board page and must not stay on the button after
        // leaving it.
        EXPECT_TRUE(ForwardEnabled(w)) << "Back gives Next again";
    });
    EXPECT_FALSE(wizard->IsFinished());
    wizard->Destroy();
}

// The tree is rebuilt on entering from the previous page or after Browse, but kept on coming back,
// so that the user's selection survives.
TEST_F(SourceWizardTest, TheCameraTreeGroupsManufacturersAndRescansOnlyWhenEnteredForwards)
{
    const std::vector<ScriptedChoosers::Request>& asked = choosers.asked;
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        ChooseKind(w, 2);
        Forward(w);
        wxTreeCtrl* tree = w.GetCameraSelectionPage()->GetTree();
        EXPECT_EQ(Manufacturers(*tree), (std::vector<std::string> { "Corvane:2", "Orlen:1" }))
            << "one node per manufacturer whatever its letter case";
        EXPECT_FALSE(ForwardEnabled(w)) << "a model first";
        // A manufacturer node is a real selection but names no camera, so Next has to stay off.
        tree->SelectItem(Node(*tree, "Orlen"));
        EXPECT_FALSE(ForwardEnabled(w));
        boxes.Clear();
        // Goes past the disabled button to reach the page's own check, which warns and keeps the
        // wizard where it is.
        widgets_testing::Click(w, wxID_FORWARD);
        EXPECT_EQ(w.GetCurrentPage(), w.GetCameraSelectionPage());
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Last().text, "Please, select a camera first.");
        EXPECT_EQ(boxes.Last().caption, "Camera Selection");
        // Masked to the button and icon bits, so other flags of the box do not matter.
        EXPECT_EQ(boxes.Last().flags & (MB_TYPEMASK | MB_ICONMASK), MB_OK | MB_ICONWARNING);
        SelectModel(w, "Orlen", "Line");
        EXPECT_TRUE(ForwardEnabled(w));

        // A file added now shows only after a rescan: Back does not rescan, Next does.
        WriteCamera(cameras + "/e_area.cam", "Orlen", "Area", "1024 x 1024", "Ferrox");
        Forward(w);
        Back(w);
        // Orlen would read 2 if going back had scanned the folder again.
        EXPECT_EQ(Manufacturers(*tree), (std::vector<std::string> { "Corvane:2", "Orlen:1" }));
        EXPECT_TRUE(ForwardEnabled(w)) << "the selection kept";
        EXPECT_EQ(w.GetSelectedModel()->GetCamera(), "Line");
        // Back to the first page and Next again: this time the page is entered forwards and finds
        // the added file.
        Back(w);
        Forward(w);
        EXPECT_EQ(Manufacturers(*tree), (std::vector<std::string> { "Corvane:2", "Orlen:2" }));
        // The rescan rebuilt the tree, so the earlier choice is gone and no camera is selected.
        EXPECT_EQ(w.GetSelectedCamera(), -1);

        // A cancelled chooser still rescans, from the wizard's folder.
        WriteCamera(cameras + "/f_tiny.cam", "Pellor", "Tiny", "64 x 64", "Ferrox");
        // The scripted answer is still empty, which the wizard takes as Cancel; the folder stays,
        // and the new Pellor file shows that it was scanned all the same.
        widgets_testing::Click(w, CameraSelectionPage::ID_BROWSE);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].folder);
        EXPECT_EQ(asked[0].start, cameras);
        EXPECT_EQ(asked[0].message, "Choose a camera folder");
        EXPECT_EQ(Manufacturers(*tree), (std::vector<std::string> { "Corvane:2", "Orlen:2", "Pellor:1" }));
    });
    wizard->Destroy();
}

// Opens a wizard on three stored folders; the button is enabled only when the folder really
// differs from the installation's.
TEST_F(SourceWizardTest, TheDefaultFolderButtonIsOffForTheSameFolderInAnotherCase)
{
    // This spelling is only compared with the installation's folder; the test creates no folder
    // under it.
    std::string upper = cameras;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An empty folder, so any camera in the tree after the button is pressed must come from the
    // installation's folder.
    const std::string elsewhere = registry.Path() + "/empty";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const struct {
        std::string shown;
        bool enabled;
    } cases[] = { { cameras, false }, { upper, false }, { elsewhere, true } };
    for (const auto& c : cases) {
        // Stored before the wizard is made, since each wizard starts from the saved folder.
        SettingsStore::WriteString("", "CameraFolderPath", c.shown, 0);
        ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
            Forward(w);
            wxWindow* button = w.FindWindow(CameraSelectionPage::ID_DEFAULT_FOLDER);
            // wxWidgets normally refreshes enabled states when idle; asking for it here makes the
            // state current before it is read.
            w.UpdateWindowUI(wxUPDATE_UI_RECURSE);
            EXPECT_EQ(button->IsEnabled(), c.enabled) << c.shown;
            if (c.enabled) {
                widgets_testing::Click(w, CameraSelectionPage::ID_DEFAULT_FOLDER);
                EXPECT_EQ(w.GetCameraFolder(), cameras);
                // Orlen is absent because its only camera is for Ferrox, and the wizard stands on
                // the Quarn kind.
                EXPECT_EQ(Manufacturers(*w.GetCameraSelectionPage()->GetTree()),
                    (std::vector<std::string> { "Corvane:2" }));
            }
        });
        wizard->Destroy();
    }
}

// Uses a clock moved by hand, so the half-second limit is tested with exact times and no waiting.
TEST_F(SourceWizardTest, TwoActivationsWithinHalfASecondAdvanceOnePage)
{
    // Starts at 1000 ms. The advances below put the two activations at 1600 and 1800 ms and the
    // later double-click at 2400 ms.
    win32::VirtualClock clock(1000 * win32::kNanosecondsPerMillisecond);
    win32::ScopedClock installed(clock);
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        Forward(w);
        clock.AdvanceBy(600 * win32::kNanosecondsPerMillisecond);
        wxTreeCtrl* tree = w.GetCameraSelectionPage()->GetTree();
        const wxTreeItemId small = Node(*tree, "Corvane", "Small");
        tree->SelectItem(small);
        for (int i = 0; i < 2; ++i) {
            // Both events name the same item, 200 ms apart, so the second falls inside the half
            // second and must not turn another page.
            wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, tree, small);
            tree->GetEventHandler()->ProcessEvent(activated);
            clock.AdvanceBy(200 * win32::kNanosecondsPerMillisecond);
        }
        // Lets queued events run before the page is read, so a late second step would be caught.
        Pump();
        EXPECT_EQ(w.GetCurrentPage(), w.GetCameraConfigurationPage()) << Name(w.GetCurrentPage());
        // Later, a double-click on a configuration advances again.
        clock.AdvanceBy(400 * win32::kNanosecondsPerMillisecond);
        // It is now 600 ms since the last activation, past the limit, so this one must count.
        wxListBox* list = w.GetCameraConfigurationPage()->GetList();
        wxCommandEvent doubleClick(wxEVT_LISTBOX_DCLICK, list->GetId());
        doubleClick.SetEventObject(list);
        doubleClick.SetInt(0);
        list->GetEventHandler()->ProcessEvent(doubleClick);
        Pump();
        EXPECT_EQ(w.GetCurrentPage(), w.GetBoardSelectionPage()) << Name(w.GetCurrentPage());
    });
    wizard->Destroy();
}

// The path differs by kind, and the board page's way back has to follow the kind chosen last.
TEST_F(SourceWizardTest, SwitchingFromStandardBackToAFileCameraRelinksTheBoardPage)
{
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        ChooseKind(w, 3);
        Forward(w);
        EXPECT_EQ(w.GetCurrentPage(), w.GetStdCameraSelectionPage());
        Back(w);
        ChooseKind(w, 1);
        // Changing the kind must also clear the composite flag that kind 3 had set in the
        // description.
        EXPECT_FALSE(w.GetSourceDescription().IsComposite());
        Forward(w);
        EXPECT_EQ(w.GetCurrentPage(), w.GetCameraSelectionPage());
        SelectModel(w, "Corvane", "Small");
        Forward(w);
        Forward(w);
        Back(w);
        // Had the link from the first pass stayed, Back would lead to the standard camera page.
        EXPECT_EQ(w.GetCurrentPage(), w.GetCameraConfigurationPage());
    });
    wizard->Destroy();
}

// Two memories are checked: the video standard, which outlives the wizard, and a chosen file,
// which must survive moving between pages of one wizard.
TEST_F(SourceWizardTest, TheStandardCameraKeepsNtscAcrossWizardsAndAChosenFileOverBackAndNext)
{
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        ChooseKind(w, 3);
        Forward(w);
        EXPECT_EQ(w.GetStdCameraSelectionPage()->GetFileText()->GetValue(), "PAL.cam");
        EXPECT_EQ(w.GetStdCameraSelectionPage()->GetColorFormatChoice()->GetStringSelection(), "RGB24");
        // The steps end here, so RunWizard cancels the wizard; the choice must be remembered
        // without Finish.
        Radio(*w.GetStdCameraSelectionPage(), StdCameraSelectionPage::ID_NTSC);
    });
    wizard->Destroy();

    // No such file is written. The path is only the chooser's answer and is expected back
    // unchanged.
    const std::string chosen = cameras + "/composite.cam";
    const std::vector<ScriptedChoosers::Request>& asked = choosers.asked;
    choosers.answer = chosen;
    wizard = RunWizard([&](ChannelCreationWZ& w) {
        ChooseKind(w, 3);
        Forward(w);
        StdCameraSelectionPage* page = w.GetStdCameraSelectionPage();
        EXPECT_EQ(page->GetFileText()->GetValue(), "NTSC.cam") << "the standard of the wizard before";
        // The text can be edited only with Other selected; for a named standard it just shows the
        // file.
        EXPECT_FALSE(page->GetFileText()->IsEnabled());
        Radio(*page, StdCameraSelectionPage::ID_OTHER);
        EXPECT_EQ(page->GetFileText()->GetValue(), "NTSC.cam") << "Other keeps the text";
        widgets_testing::Click(*page, StdCameraSelectionPage::ID_BROWSE);
        ASSERT_EQ(asked.size(), 1u);
        // Confirms that this Browse button opens the file chooser and not the folder chooser of
        // the camera page.
        EXPECT_FALSE(asked[0].folder);
        EXPECT_EQ(asked[0].message, "Choose a CAM file");
        EXPECT_EQ(asked[0].wildcard, "CAM files (*.cam)|*.cam");
        EXPECT_EQ(asked[0].start, cameras) << "the stored camera folder";
        EXPECT_EQ(page->GetFileText()->GetValue(), chosen);
        Forward(w);
        EXPECT_EQ(w.GetSourceDescription().GetCamFile(), chosen);
        Back(w);
        // Entering the page again must not put a standard's file name over the chosen path.
        EXPECT_EQ(page->GetFileText()->GetValue(), chosen);
        EXPECT_TRUE(page->GetFileText()->IsEnabled());
        Forward(w);
        EXPECT_EQ(w.GetSourceDescription().GetCamFile(), chosen);
        Back(w);
        // Going back to a named standard has to replace the chosen path in the description.
        Radio(*page, StdCameraSelectionPage::ID_PAL);
        Forward(w);
        EXPECT_EQ(w.GetSourceDescription().GetCamFile(), "PAL.cam");
    });
    wizard->Destroy();
    // The standard is held by the catalog, not the wizard, which is why it can still be read after
    // Destroy.
    EXPECT_EQ(BoardCatalog::Get().videoStandard, 119) << "PAL remembered";
}

// Shows that the folder is scanned again after the update dialog closes, even when the download
// has failed.
TEST_F(SourceWizardTest, TheDownloadButtonOpensTheUpdateDialogThenRescans)
{
    // Set to a local address that is not expected to answer, so the dialog fails without any
    // outside network.
    SetUpdateServerRootForTests("http://127.0.0.1:1/");
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        Forward(w);
        wxTreeCtrl* tree = w.GetCameraSelectionPage()->GetTree();
        EXPECT_EQ(Manufacturers(*tree), (std::vector<std::string> { "Corvane:2" }));
        // Written while the page is open, so it can appear only through the rescan that follows
        // the dialog.
        WriteCamera(cameras + "/g_new.cam", "Pellor", "New", "64 x 64", "Quarn");
        boxes.Clear();
        widgets_testing::Click(w, CameraSelectionPage::ID_UPDATE);
        ASSERT_EQ(boxes.Count(), 1u) << "the update dialog reports the server it cannot reach";
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(boxes.Last().text.rfind("Download failed", 0), 0u) << boxes.Last().text;
        EXPECT_EQ(Manufacturers(*tree), (std::vector<std::string> { "Corvane:2", "Pellor:1" }));
    });
    // The root is held outside the fixture and would otherwise carry over into later tests.
    SetUpdateServerRootForTests("");
    wizard->Destroy();
}

// Adds a help folder in the registry and a recorder for help calls to the wizard fixture.
class SourceWizardHelp : public SourceWizardTest {
protected:
    void SetUp() override
    {
        // The base comes first, as it prepares the settings, boards and frame that the wizard
        // needs.
        SourceWizardTest::SetUp();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
        const char folder[] = "/opt/doc";
        // The array's size includes its terminating zero, so 9 bytes are stored for the 8
        // characters.
        RegSetValueExA(key, "doc", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder);
        RegCloseKey(key);
        // A fixed work area keeps the help window's placement independent of the display the test
        // runs on.
        dkrCHMHelpController::Get()->SetWorkAreaProvider([] { return wxRect(0, 0, 1280, 1024); });
    }
    void TearDown() override
    {
        // Released before the base clears the settings and the catalog; the next test then gets a
        // new controller.
        dkrCHMHelpController::DestroyInstance();
        SourceWizardTest::TearDown();
    }

    // What the Help button shows on the current page, then what F1 shows.
    std::vector<std::string> HelpShown(ChannelCreationWZ& wizard)
    {
        std::vector<std::string> shown;
        // Drops calls left from earlier pages, so the result belongs to this page alone.
        viewer.Clear();
        widgets_testing::Click(wizard, wxID_HELP);
        // Keeps only calls that open a topic or look up a keyword and carry text; other help
        // commands are passed over.
        for (const htmlhelp::HelpCall& call : viewer.Calls())
            if ((call.command == HH_DISPLAY_TOPIC || call.command == HH_KEYWORD_LOOKUP) && !call.data.empty())
                shown.push_back(call.data);
        viewer.Clear();
        // F1 is imitated by a help menu command sent to the current page, a different way in from
        // the button on the wizard.
        wxCommandEvent f1(wxEVT_MENU, wxID_HELP);
        f1.SetEventObject(wizard.GetCurrentPage());
        wizard.GetCurrentPage()->GetEventHandler()->ProcessEvent(f1);
        std::vector<std::string> again;
        for (const htmlhelp::HelpCall& call : viewer.Calls())
            if ((call.command == HH_DISPLAY_TOPIC || call.command == HH_KEYWORD_LOOKUP) && !call.data.empty())
                again.push_back(call.data);
        EXPECT_EQ(again, shown) << "F1 shows what the Help button shows";
        return shown;
    }

    // Looks for a part of the text, so a topic is found whatever path or help file name stands
    // before it.
    static bool Holds(const std::vector<std::string>& shown, const std::string& topic)
    {
        for (const std::string& data : shown)
            if (data.find(topic) != std::string::npos)
                return true;
        return false;
    }

    // Records help calls from construction on; HelpShown clears it before each of its two
    // readings.
    htmlhelp::HelpCallRecorder viewer;
};

TEST_F(SourceWizardHelp, EachPageShowsItsTopic)
{
    ChannelCreationWZ* wizard = RunWizard([&](ChannelCreationWZ& w) {
        EXPECT_TRUE(Holds(HelpShown(w), "36982.htm"));
        ChooseKind(w, 2);
        Forward(w);
        EXPECT_TRUE(Holds(HelpShown(w), "35932.htm"));
        SelectModel(w, "Corvane", "Small");
        Forward(w);
        // The configuration page has no fixed topic here: its help depends on the model selected
        // on the page before.
        EXPECT_TRUE(Holds(HelpShown(w), "Small")) << "the model's keyword";
        Forward(w);
        EXPECT_TRUE(Holds(HelpShown(w), "27308.htm"));
        Back(w);
        Back(w);
        // Three steps back, from the boards over the configuration and camera pages to the source
        // type.
        Back(w);
        ChooseKind(w, 3);
        Forward(w);
        Forward(w);
        // This is the board page again, but for kind 3 it shows another topic than the one it
        // showed for kind 2.
        EXPECT_TRUE(Holds(HelpShown(w), "27306.htm"));
    });
    wizard->Destroy();
}

} // namespace
