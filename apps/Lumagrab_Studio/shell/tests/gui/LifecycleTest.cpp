// Start-up and exit of the studio's services over a registry of the test's own: refusals
// end in one box and no frame with everything stopped again; a good start shows the
// maximised frame, asks for the camera files once, and its settings survive a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/MessageBox.h>
#include <win32/Registry.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>

#include "Lumagrab/LumagrabTesting.h"
#include "TestHttpServer.h"
#include "ZipMaker.h"
#include "driverapi/Configuration.h"
#include "model/BoardCatalog.h"
#include "panels/BoardSetupDialog.h"
#include "panels/CamFilesUpdate.h"
#include "panels/InputOuputControlDLG.h"
#include "panels/InputOutputPanel.h"
#include "panels/ParameterComboBox.h"
#include "shell/CommandIds.h"
#include "shell/MainFrame.h"
#include "shell/StudioLifecycle.h"
#include "shell_services/AppFlags.h"
#include "widgets/AutoSizeListView.h"
#include "widgets/Ticker.h"
#include "widgets/UpdateServer.h"
#include "widgets/dkrCHMHelpController.h"
#include "widgets_testing/Toolkit.h"

namespace {

// The tests compare the whole text, so it has to match the box word for word.
constexpr const char* kQuestion = "Do you want to download the latest Ferrox and Quarn CamFiles?";

// Stores the text and caption of each box and gives the same answer to all of them. A test sets
// the answer before Start, since the boxes come up while Start is running.
struct BoxRecorder : win32::MessageBoxPresenter {
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    int answer = IDOK;
    int Present(HWND, const std::string& text, const std::string& caption, UINT) override
    {
        texts.push_back(text);
        captions.push_back(caption);
        return answer;
    }
};

// A value of the studio's own key as the registry holds it; "<missing>" when absent.
std::string UserValue(const char* name)
{
    HKEY key = nullptr;
    // The key is opened for reading and is not created, so a key that was never written and a
    // value that is absent give the same result.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Lumagrab Studio", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return "<missing>";
    BYTE data[512] = {};
    // One byte less than the zeroed buffer is offered, so a string stored without its terminator
    // still ends in a zero. A value longer than 511 bytes makes the query fail and reads as
    // missing.
    DWORD type = 0, size = sizeof data - 1;
    const LONG read = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return "<missing>";
    // Numbers become decimal text so that a test compares strings in either case: a DWORD of 0
    // reads as "0".
    if (type == REG_DWORD)
        return std::to_string(*reinterpret_cast<const DWORD*>(data));
    return reinterpret_cast<const char*>(data);
}

void Reply(int connection, const std::string& body)
{
    // The length is taken from the string's size and not from a terminator, so a zip body with
    // zero bytes in it is announced correctly.
    widgets_test::TestHttpServer::Send(connection,
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
            + body);
}

std::string LogFileParameter()
{
    // The buffer starts zeroed, so the result is an empty string if the call writes nothing.
    char buffer[1024] = {};
    Corvane::Lumagrab::Configuration::GetInstance().GetParamStr(LU_PARAM_LOG_FILE, buffer, sizeof buffer);
    return buffer;
}

// Gives each test its own registry and settings folder, so that what one studio stores is seen
// only by a later studio in the same test. The tests create the StudioLifecycle themselves,
// because several need two in a row.
class LifecycleTest : public testing::Test {
protected:
    void SetUp() override { previous = win32::SetMessageBoxPresenter(&boxes); }
    void TearDown() override
    {
        // These settings belong to the process and not to the fixture. A refusal or a flag left
        // set would reach the next test; after an orderly exit, for example, both flags are true.
        win32::SetMessageBoxPresenter(previous);
        LuTestRefuseOpen(LU_OK);
        LuTestReset();
        gStartingUp = false;
        gAppClosing = false;
    }

    // Closes the frame the way the user does, then stops the services.
    static void Exit(StudioLifecycle& studio)
    {
        ASSERT_NE(studio.GetMainFrame(), nullptr);
        // Closing only begins the frame's end. Pumping lets the event loop destroy it, and the
        // services are stopped after that, while no window can still use them.
        studio.GetMainFrame()->Close();
        widgets_testing::Pump();
        studio.Stop();
    }

    // Checks a start that must fail with exactly this text. The cause of the failure has to be set
    // up before the call, as the studio is made and started here.
    void ExpectRefusedStart(const std::string& text)
    {
        StudioLifecycle studio;
        EXPECT_FALSE(studio.Start(false));
        // This is an ASSERT because the lines below index the first box.
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], text);
        EXPECT_EQ(boxes.captions[0], "Lumagrab Studio");
        EXPECT_EQ(studio.GetMainFrame(), nullptr);
        EXPECT_EQ(studio.GetDocManager(), nullptr) << "a failed start stops what it started";
        // A top-level window is deleted from the event loop, so the count is right only after
        // pumping.
        widgets_testing::Pump();
        EXPECT_EQ(wxTopLevelWindows.GetCount(), 0u);
        EXPECT_EQ(UserValue("Version"), "<missing>") << "a failed start writes no settings";
    }

    testsupport::TemporaryRegistryRoot registry;
    BoxRecorder boxes;
    // The user-settings file goes to a folder of the test's own.
    testsupport::TempFolder dataFolder;
    // Declared after dataFolder because its initialiser reads that folder's path. Members are
    // destroyed in reverse order, so this one goes before the folder does.
    testsupport::ScopedEnv dataHome { "XDG_DATA_HOME", dataFolder.Path().c_str() };
    win32::MessageBoxPresenter* previous = nullptr;
};

TEST_F(LifecycleTest, ARefusedDriverShowsOneBoxAndNoFrame)
{
    // Set before the start, which opens the driver; TearDown lifts the refusal again.
    LuTestRefuseOpen(LU_ERR_NOT_FOUND);
    ExpectRefusedStart("Lumagrab initialization failed!\n\nError: \"Cannot open Lumagrab library\"");
}

TEST_F(LifecycleTest, ALogPathThatCannotBeAppendedToShowsOneBoxNamingIt)
{
    // No "bin" folder under the installation: the log file cannot be opened.
    install_test::SetInstallationValue("INSTALLDIR", registry.Path());
    const std::string path = registry.Path() + "/bin/Lumagrab.log";
    StudioLifecycle studio;
    EXPECT_FALSE(studio.Start(false));
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Only the start of the message and the path are compared, since the words between them are
    // not fixed here. That is why this test does not use ExpectRefusedStart.
    EXPECT_EQ(boxes.texts[0].rfind("Lumagrab initialization failed!\n\nError: \"", 0), 0u) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find(path), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(studio.GetMainFrame(), nullptr);
    widgets_testing::Pump();
    EXPECT_EQ(wxTopLevelWindows.GetCount(), 0u);
}

TEST_F(LifecycleTest, AGoodStartShowsTheFrameSetsTheLogPathAndAsksForCameraFilesOnce)
{
    install_test::SetInstallationValue("INSTALLDIR", registry.Path());
    // The log file is opened during Start, so its folder has to exist by now. Without it the start
    // is refused, as in the test above.
    ASSERT_EQ(mkdir((registry.Path() + "/bin").c_str(), 0700), 0);
    // Answering No keeps the start from downloading anything, so this test needs no server.
    boxes.answer = IDNO;
    {
        // The block ends the first studio before the second one starts, so the second can know the
        // answer only from the stored settings.
        StudioLifecycle studio;
        ASSERT_TRUE(studio.Start(false));
        EXPECT_FALSE(gStartingUp);
        MainFrame* frame = studio.GetMainFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->IsShown());
        EXPECT_EQ(frame->GetTitle(), "Lumagrab Studio");
        EXPECT_GT(BoardCatalog::Get().boardCount, 0);
        EXPECT_EQ(LogFileParameter(), registry.Path() + "/bin/Lumagrab.log");
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], kQuestion);
        // The refusal is stored in the place of a date, and this is what keeps the next start from
        // asking.
        EXPECT_EQ(CamFilesUpdateInfo().GetInstalledDate(), "NoneInstalled") << "No is remembered";
        Exit(studio);
        EXPECT_TRUE(gStartingUp) << "set again for the boxes of the exit";
        EXPECT_TRUE(gAppClosing);
        EXPECT_EQ(studio.GetDocManager(), nullptr);
    }
    // Read from the registry after the exit, which shows that the value was saved and not just
    // held in memory.
    EXPECT_EQ(UserValue("CamFileUpdateDate"), "NoneInstalled");
    EXPECT_EQ(UserValue("Version"), "6.8.0.1925");

    boxes.texts.clear();
    StudioLifecycle again;
    ASSERT_TRUE(again.Start(false));
    EXPECT_TRUE(boxes.texts.empty()) << "the question comes once";
    Exit(again);
}

TEST_F(LifecycleTest, YesToTheCameraFileQuestionInstallsThemWithoutAskingAgain)
{
    testsupport::TempFolder cameras, runtimeFolder;
    testsupport::ScopedEnv runtime { "XDG_RUNTIME_DIR", runtimeFolder.Path().c_str() };
    install_test::SetInstallationValue("CAMERAS", cameras.Path());
    // The one file sits in a subfolder of the archive, so the installation has to create that
    // folder under the cameras folder.
    const std::string zip = install_test::ZipBytes({ { "Ferrox/a.cam", "camera a" } });
    widgets_test::TestHttpServer server;
    // The download takes two requests: this reply gives the date, the size and the location of the
    // archive, and the location leads to the second route. The size is in millions of bytes, so
    // 250000 bytes would be sent as "0.250000".
    server.Route("/CamFiles/CamFileArchive/v1/ArchiveInfo.asp", [&](int c, int) {
        Reply(c,
            "<CamFileArchive><Date>2026/12/01</Date><Size>" + std::to_string(zip.size() / 1e6)
                + "</Size><Location>" + server.Url("/archive.zip") + "</Location></CamFileArchive>");
    });
    server.Route("/archive.zip", [&](int c, int) { Reply(c, zip); });
    // The server root has to be set before Start, because the question and the download both
    // happen inside it.
    SetUpdateServerRootForTests(server.Url("/"));
    boxes.answer = IDYES;
    {
        StudioLifecycle studio;
        ASSERT_TRUE(studio.Start(false));
        // The two boxes are the question and the report of success. The count is asserted first
        // because both are indexed below.
        ASSERT_EQ(boxes.texts.size(), 2u) << "no install question after the offer";
        EXPECT_EQ(boxes.texts[0], kQuestion);
        EXPECT_EQ(boxes.texts[1],
            "The CamFiles were updated successfully.\n\nThey are located in the \"" + cameras.Path()
                + "\" folder.");
        Exit(studio);
    }
    SetUpdateServerRootForTests("");
    // The stored date is the one from the server's reply, not the day of the installation.
    EXPECT_EQ(UserValue("CamFileUpdateDate"), "2026/12/01");
    std::ifstream installed(cameras.Path() + "/Ferrox/a.cam");
    std::string text;
    std::getline(installed, text);
    EXPECT_EQ(text, "camera a");
}

TEST_F(LifecycleTest, AutoNavigationSurvivesARestart)
{
    boxes.answer = IDNO;
    {
        StudioLifecycle studio;
        ASSERT_TRUE(studio.Start(false));
        EXPECT_TRUE(dkrCHMHelpController::Get()->m_autoNavigation) << "on by default";
        wxCommandEvent click(wxEVT_MENU, Cmd::AutoNavigation);
        // For a check item the event's integer carries the new state, so 0 means that the item was
        // just unchecked.
        click.SetInt(0);
        studio.GetMainFrame()->ProcessWindowEvent(click);
        Exit(studio);
    }
    EXPECT_EQ(UserValue("bAutoNavigation"), "0");

    StudioLifecycle again;
    ASSERT_TRUE(again.Start(false));
    EXPECT_FALSE(dkrCHMHelpController::Get()->m_autoNavigation);
    // Menu marks are set by update events, which normally come in idle time. Sending them now
    // brings the mark up to date before it is read.
    again.GetMainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(again.GetMainFrame()->GetMenuBar()->IsChecked(Cmd::AutoNavigation));
    wxCommandEvent click(wxEVT_MENU, Cmd::AutoNavigation);
    // The way back is tested too: a stored 0 has to be replaced by 1 at the next exit.
    click.SetInt(1);
    again.GetMainFrame()->ProcessWindowEvent(click);
    Exit(again);
    EXPECT_EQ(UserValue("bAutoNavigation"), "1");
}

TEST_F(LifecycleTest, ClosingTheFrameClosesTheToolWindowsBeforeTheServicesStop)
{
    boxes.answer = IDNO;
    StudioLifecycle studio;
    ASSERT_TRUE(studio.Start(false));
    MainFrame* frame = studio.GetMainFrame();
    // Both tool windows are opened through the main frame's menu commands, as a user would open
    // them.
    for (int id : { Cmd::BoardInformation, Cmd::InputOutputControl }) {
        wxCommandEvent click(wxEVT_MENU, id);
        frame->ProcessWindowEvent(click);
    }
    ASSERT_TRUE(BoardSetupDialog::IsInstanceShown());
    ASSERT_TRUE(InputOuputControlDLG::IsInstanceShown());
    frame->Close();
    // There is no pumping between the close and these checks, so the tool windows must be gone by
    // the time Close returns.
    EXPECT_FALSE(BoardSetupDialog::IsInstanceShown());
    EXPECT_FALSE(InputOuputControlDLG::IsInstanceShown());
    // The frame object still exists here because its deletion waits for the event loop. After the
    // pumping below the pointer must not be used.
    EXPECT_FALSE(frame->IsShown()) << "hidden before it goes";
    widgets_testing::Pump();
    EXPECT_EQ(wxTopLevelWindows.GetCount(), 0u);
    studio.Stop();
    EXPECT_EQ(UserValue("bAutoNavigation"), "1") << "written before the store saved";
    studio.Stop(); // a second stop finds nothing left to do
}

} // namespace

namespace {

// Rows and columns count from 0, so row 1 of a list is its second line.
std::string RowText(AutoSizeListView& list, long row, int column)
{
    return list.GetItemText(row, column).utf8_string();
}

TEST_F(LifecycleTest, TheInputOutputWindowAsAUserMeetsIt)
{
    boxes.answer = IDNO;
    StudioLifecycle studio;
    ASSERT_TRUE(studio.Start(false));
    const LUHANDLE board = LU_BOARD_HANDLE_BASE + 0;
    // The second field is the connector and the third the line's number on the board. Two inputs
    // on "A" and one on "B" give the panel two lists.
    const LuTestIoLine inputs[]
        = { { "IN1", "A", 1, nullptr, 1 }, { "IN2", "A", 2, nullptr, 1 }, { "IN3", "B", 15, nullptr, 1 } };
    const LuTestIoLine outputs[] = { { "OUT1", "", 1, nullptr, 1 } };
    // The lines are set before the window is opened, so that its panels are built from them.
    ASSERT_EQ(LuTestSetIoLines(board, inputs, 3, outputs, 1), LU_OK);
    MainFrame* frame = studio.GetMainFrame();
    // Sends the menu command and then refreshes the menu marks. The command toggles, so the first
    // call shows the window and the second hides it.
    auto command = [frame] {
        wxCommandEvent click(wxEVT_MENU, Cmd::InputOutputControl);
        frame->ProcessWindowEvent(click);
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    };
    command();
    ASSERT_TRUE(InputOuputControlDLG::IsInstanceShown());
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(Cmd::InputOutputControl));
    // The window is known to be open, so this fetches the existing one and needs no parent.
    InputOuputControlDLG* dialog = InputOuputControlDLG::GetInstance(nullptr);
    EXPECT_EQ(dialog->GetBoardChoice()->GetSelection(), 0);

    // In the "A connector" list, line 2 and another "Config".
    InputOutputPanel& panel = *dialog->GetInputPanel();
    ASSERT_EQ(panel.GetLists().size(), 2u);
    AutoSizeListView& connectorA = *panel.GetLists()[0];
    // Row 1 is "IN2", line number 2, which is why the write expected below is for
    // LU_PARAM_INPUT_CONFIG + 2.
    connectorA.Select(1);
    widgets_testing::Pump();
    ParameterComboBox& config = *panel.GetControl(InputOutputPanel::Config);
    ASSERT_TRUE(config.IsEnabled());
    config.SetSelection(config.FindString("OPTO"));
    // SetSelection sends no event in wxWidgets, so the event of a user's choice is built and sent
    // by hand. Without it nothing would be written to the board.
    wxCommandEvent chosen(wxEVT_COMBOBOX, config.GetId());
    chosen.SetEventObject(&config);
    config.GetEventHandler()->ProcessEvent(chosen);
    LuTestWrite last {};
    // The first call passes no buffer and only learns how many writes are logged. The second reads
    // from the last index: with 5 entries it starts at 4 and takes one.
    const uint32_t count = LuTestWriteLog(0, nullptr, 0);
    ASSERT_GT(count, 0u);
    LuTestWriteLog(count - 1, &last, 1);
    EXPECT_EQ(last.handle, board);
    EXPECT_EQ(last.id, LU_PARAM_INPUT_CONFIG + 2);
    EXPECT_STREQ(last.value, "OPTO");
    EXPECT_EQ(RowText(connectorA, 1, 2), "STROBE");

    // "Automatic": "Refresh" greys, a change on the board shows at the next tick.
    dialog->GetAutomatic()->SetValue(true);
    // SetValue sends no event either, so the button's state is brought up to date by this round of
    // update events.
    dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(dialog->GetRefreshButton()->IsEnabled());
    ASSERT_EQ(LuTestBoardSetsValue(board, LU_PARAM_INPUT_STATE + 1, "HIGH"), LU_OK);
    // One tick is triggered by hand, which avoids waiting for the real interval.
    Ticker::GetInstance()->Notify();
    EXPECT_EQ(RowText(connectorA, 0, 3), "HIGH");

    // The menu again: hidden, unchecked, and no refresh while hidden.
    command();
    EXPECT_FALSE(InputOuputControlDLG::IsInstanceShown());
    EXPECT_FALSE(frame->GetMenuBar()->IsChecked(Cmd::InputOutputControl));
    ASSERT_EQ(LuTestBoardSetsValue(board, LU_PARAM_INPUT_STATE + 1, "LOW"), LU_OK);
    Ticker::GetInstance()->Notify();
    // The board says "LOW" by now, yet the row keeps the text of the last tick before hiding. The
    // list can still be read because the window is hidden and not destroyed.
    EXPECT_EQ(RowText(connectorA, 0, 3), "HIGH");
    Exit(studio);
}

} // namespace
