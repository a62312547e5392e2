// The main frame's own commands and the source-opening functions on virtual boards: the
// About box, failures reported once with the model's text, and the rebuild stand-in.
#include "VirtualBoards.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testsupport/RegistryRoot.h>
#include <win32/MessageBox.h>
#include <wx/docview.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "model/BoardCatalog.h"
#include "model/SourceDescription.h"
#include "model/UserSettings.h"
#include "panels/BoardSetupDialog.h"
#include "panels/CamFilesUpdateDialog.h"
#include "panels/InputOuputControlDLG.h"
#include "shell/AboutDlg.h"
#include "shell/CommandIds.h"
#include "shell/MainFrame.h"
#include "shell/SourceOpening.h"
#include "shell_services/SettingsStore.h"
#include "tools/ToolsException.h"
#include "widgets/UpdateServer.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Pump;

// Sends menu commands to a real main frame, or calls the source-opening functions directly, and
// checks the windows, documents and message texts that result. SetUp enumerates the boards and
// creates the frame; a recorder collects the message boxes, which Texts() lists in order. A
// command that opens a modal dialog blocks until it ends, so the code that inspects and ends the
// dialog is registered with WhenModal beforehand. TearDown removes the singletons, because they
// would carry one test's state into the next.
class CommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Xerces has to be initialised before any XML is handled. The matching Terminate comes
        // last in TearDown, after the objects that may still use it are gone.
        xercesc::XMLPlatformUtils::Initialize();
        ModelTests::UseBoards(nullptr);
        // Has to follow the choice of boards, since the catalogue is filled from what is present
        // at this moment.
        BoardCatalog::Get().Enumerate();
        manager = new wxDocManager;
        frame = new MainFrame;
        ASSERT_TRUE(frame->Create(manager, nullptr, "Lumagrab Studio", wxPoint(20, 20), wxSize(800, 600)));
        frame->Show();
        Pump();
    }
    void TearDown() override
    {
        // The tool windows are single instances that a test may have left open, so they go before
        // the frame does.
        BoardSetupDialog::DestroyInstance();
        InputOuputControlDLG::DestroyInstance();
        frame->Destroy();
        // The frame's deletion is only scheduled by Destroy(). It must be finished before the
        // document manager it was created with is deleted.
        Pump();
        delete manager;
        UserSettings::DestroyInstance();
        // Also throws away changes a test made to the catalogue, such as an erased color format;
        // the next SetUp enumerates afresh.
        BoardCatalog::Destroy();
        // The wizard read the test registry's settings: they go with it.
        SettingsStore::Clear();
        LuTestReset();
        xercesc::XMLPlatformUtils::Terminate();
    }

    void Command(int id)
    {
        wxCommandEvent click(wxEVT_MENU, id);
        frame->ProcessWindowEvent(click);
    }

    // A copy of what has been recorded so far, so it must be called again to see later boxes.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const win32::MessageBoxCall& call : boxes.Calls())
            texts.push_back(call.text);
        return texts;
    }

    testsupport::TemporaryRegistryRoot registry;
    // The user-settings file goes to a folder of the test's own.
    testsupport::TempFolder dataFolder;
    testsupport::ScopedEnv dataHome { "XDG_DATA_HOME", dataFolder.Path().c_str() };
    // The update's downloads go to a folder of the test's own.
    testsupport::TempFolder runtimeFolder;
    testsupport::ScopedEnv runtime { "XDG_RUNTIME_DIR", runtimeFolder.Path().c_str() };
    win32::ScopedMessageBoxRecorder boxes;
    wxDocManager* manager = nullptr;
    MainFrame* frame = nullptr;
};

TEST_F(CommandsTest, TheAboutBoxShowsPictureNameAndVersion)
{
    // Set at the end of the handler. Without it the test would pass even if no dialog had opened
    // and nothing had been compared.
    bool checked = false;
    widgets_testing::WhenModal([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "About Lumagrab Studio");
        std::vector<std::string> texts;
        wxStaticBitmap* picture = nullptr;
        // The children come in the order of their creation, so the comparison below fixes the
        // order of the texts as well as their wording.
        for (wxWindow* child : dialog.GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                texts.push_back(text->GetLabel().utf8_string());
            if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child))
                picture = bitmap;
        }
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetBitmap().GetSize(), wxSize(220, 266));
        EXPECT_EQ(texts,
            (std::vector<std::string> { "Lumagrab Studio", "Version", "6.8.0.1925", AboutDlg::LegalNotice }));
        checked = true;
        dialog.EndModal(wxID_OK);
    });
    Command(Cmd::About);
    EXPECT_TRUE(checked);
    // A name without a picture must give an invalid bitmap, not a failure.
    EXPECT_FALSE(AboutDlg::GetBitmapResource("Splashscreen").IsOk());
}

TEST_F(CommandsTest, ToolWindowCommandsShowAHiddenWindowAndHideAShownOne)
{
    // Pairs a command with the static function that tells whether its window is visible, so both
    // windows go through the same steps.
    struct Case {
        int id;
        bool (*shown)();
    };
    for (const Case& c : { Case { Cmd::BoardInformation, &BoardSetupDialog::IsInstanceShown },
             Case { Cmd::InputOutputControl, &InputOuputControlDLG::IsInstanceShown } }) {
        // The same command is sent twice per case: the first shows the window, the second hides
        // it.
        Command(c.id);
        EXPECT_TRUE(c.shown()) << c.id;
        // Menu check marks are normally refreshed in idle time, so the update is forced before the
        // mark is read.
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        EXPECT_TRUE(frame->GetMenuBar()->IsChecked(c.id)) << c.id;
        Command(c.id);
        EXPECT_FALSE(c.shown()) << c.id;
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        EXPECT_FALSE(frame->GetMenuBar()->IsChecked(c.id)) << c.id;
    }
}

TEST_F(CommandsTest, UpdateCamFilesOpensTheUpdateDialogWhichReportsAnUnreachableServer)
{
    // A server that answers no request: the check fails, is shown, and the dialog closes.
    SetUpdateServerRootForTests("http://127.0.0.1:1/");
    Command(Cmd::UpdateCamFiles);
    SetUpdateServerRootForTests("");
    // The command has returned without any handler ending the dialog, so the dialog closed itself
    // after its single box.
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(
        Texts()[0], "Download failed: check network connections!\n\nDownload error(7): Could not connect");
    // Lets pending deletions finish, so a dialog that is only waiting to be deleted is not found
    // by the loop.
    Pump();
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<CamFilesUpdateDialog*>(window), nullptr);
}

TEST_F(CommandsTest, ACancelledWizardOrRecentDialogOpensNothing)
{
    // Each command blocks in a dialog of its own, so a handler is registered before each of the
    // two.
    widgets_testing::WhenModal([](wxDialog& dialog) { dialog.EndModal(wxID_CANCEL); });
    Command(Cmd::SourceNew);
    widgets_testing::WhenModal([](wxDialog& dialog) { dialog.EndModal(wxID_CANCEL); });
    Command(Cmd::SourceRecent);
    Pump();
    EXPECT_TRUE(manager->GetDocumentsVector().empty());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CommandsTest, ASourceThatCannotBeMadeIsReportedWithTheModelsText)
{
    SourceDescription description;
    description.SetBoardIdentifier("NO-SUCH-BOARD");
    EXPECT_EQ(CreateSourceOrReport(description), nullptr);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_FALSE(description.GetLastError().empty());
    EXPECT_EQ(Texts()[0], description.GetLastError());
    // The result is the number of sources opened. The call makes its own attempt with the same
    // description and reports it again, hence the second box.
    EXPECT_EQ(NewSources(*manager, frame, description, true), 0);
    EXPECT_EQ(Texts().size(), 2u) << "one box per creation";
}

TEST_F(CommandsTest, AColourFormatTheCatalogueLacksIsNamedAndDropsTheSources)
{
    SourceDescription description;
    // Takes the first enumerated board, so the catalogue must not be empty here.
    description.SetBoardIdentifier(BoardCatalog::Get().boards[0].boardIdentifier);
    description.SetConnector("A");
    std::unique_ptr<IFGSource> source = CreateSourceOrReport(description);
    ASSERT_NE(source, nullptr) << description.GetLastError();
    EXPECT_TRUE(CheckColorFormat(*source));
    // Closed before the same board and connector are used again below.
    source->Close();
    EXPECT_TRUE(Texts().empty());

    // The description has just worked and stays the same, so the missing catalogue entry is the
    // only cause of what follows.
    BoardCatalog::Get().colorFormats.erase("Y8");
    SourceList sources = CreateSources(description);
    EXPECT_TRUE(sources.empty());
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "The Y8 color format is not supported!");
}

TEST_F(CommandsTest, RebuildingWithoutAnEntryCannotRetrieveTheSource)
{
    try {
        // Without an entry there is nothing to rebuild from, so the call must throw; FAIL()
        // catches a normal return.
        RecreateSourceFromSettings(nullptr, nullptr);
        FAIL() << "must throw";
    } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
        EXPECT_STREQ(error.What(), "Could not retrieve source information!");
        EXPECT_EQ(error.GetCode(), 0);
    }
}

} // namespace
