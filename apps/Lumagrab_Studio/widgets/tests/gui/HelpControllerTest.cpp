// The help controller over the recording viewer, with a temporary registry.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>

#include <htmlhelp/htmlhelp.h>
#include <win32/MessageBox.h>
#include <win32/Registry.h>
#include <win32/RegistryStore.h>

#include "shell_services/HelpPaneEvent.h"
#include "widgets/HtmlHelpLibrary.h"
#include "widgets/dkrCHMHelpController.h"
#include "widgets_testing/Toolkit.h"
#include <testsupport/TempFolder.h>

namespace {

using widgets_testing::Pump;

// Runs the help controller against a recording viewer and recorded message boxes, so the tests can
// check which commands go out, in which order, and what the user is told. The controller finds the
// documentation through the "doc" registry value, opens the viewer when a display call first needs
// it, docks it and sends a pane event to the main frame. Some failures are remembered by the
// shared controller instance, so it is destroyed after each test.
const char* const kCannotOpen = "The documentation could not be opened. Please reinstall it.";

// The recorders and the temporary folder are members: they exist before SetUp and outlast
// TearDown, so whatever the controller does while it is destroyed still meets them.
class HelpController : public ::testing::Test {
protected:
    testsupport::TempFolder registry;
    win32::ScopedMessageBoxRecorder boxes;
    htmlhelp::HelpCallRecorder viewer;
    wxFrame* frame = nullptr;
    int panes = 0;

    void SetUp() override
    {
        // Points the registry at an empty folder, so there is no "doc" value until a test calls
        // SetDoc.
        win32::SetRegistryRoot(registry.Path());
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
        wxTheApp->SetTopWindow(frame);
        frame->Bind(HelpPaneEventType, [this](wxCommandEvent& event) {
            EXPECT_EQ(event.GetId(), 0);
            ++panes;
        });
        // A fixed work area makes the docking numbers independent of the screen the tests run on.
        dkrCHMHelpController::Get()->SetWorkAreaProvider([] { return wxRect(0, 0, 1280, 1024); });
    }
    void TearDown() override
    {
        // Destroyed while the frame still exists; remembered failures go with it.
        dkrCHMHelpController::DestroyInstance();
        // The library name outlives the controller, and one test changes it.
        SetHtmlHelpLibraryName("HHCTRL.OCX");
        // Cleared before the frame goes, so the application does not name a window about to be
        // deleted.
        wxTheApp->SetTopWindow(nullptr);
        frame->Destroy();
        Pump();
    }
    // Has to be called before the first help call of a test, since a missing folder is remembered
    // as a failure.
    void SetDoc(const char* folder)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
        // The size includes the terminating zero, as REG_SZ data requires.
        RegSetValueExA(key, "doc", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
            static_cast<DWORD>(strlen(folder) + 1));
        RegCloseKey(key);
    }
    std::vector<UINT> Commands()
    {
        std::vector<UINT> commands;
        for (const auto& call : viewer.Calls())
            commands.push_back(call.command);
        return commands;
    }
};

TEST_F(HelpController, PageOpensDocksAndSyncsKeywordAndNumberFollow)
{
    SetDoc("/opt/Lumagrab Doc");
    auto* help = dkrCHMHelpController::Get();
    ASSERT_TRUE(help->DisplayTopic("39122.htm"));
    EXPECT_EQ(help->GetHelpFile(), "/opt/Lumagrab Doc/Corvane_Boards_Documentation.chm");
    auto calls = viewer.Calls();
    // The first three commands open the viewer, with an empty topic in calls[1]. The last two
    // carry the requested page: shown first, then selected in the contents.
    ASSERT_EQ(Commands(),
        (std::vector<UINT> { HH_INITIALIZE, HH_DISPLAY_TOPIC, HH_DISPLAY_TOC, HH_DISPLAY_TOPIC, HH_SYNC }));
    EXPECT_EQ(calls[1].data, "");
    EXPECT_EQ(calls[3].data, "39122.htm");
    EXPECT_EQ(calls[4].data, "39122.htm");
    EXPECT_EQ(calls[3].file, "/opt/Lumagrab Doc/Corvane_Boards_Documentation.chm");
    EXPECT_EQ(calls[3].owner, reinterpret_cast<HWND>(static_cast<wxWindow*>(frame)));

    EXPECT_TRUE(help->IsDocked());
    EXPECT_EQ(help->GetMainFrameWidth(), 854);
    htmlhelp::WindowGeometry geometry;
    // Made only to get the viewer's window handle for the geometry query; the Clear below drops it
    // from the record.
    HWND window = HtmlHelpA(nullptr, "/x.chm", HH_DISPLAY_TOPIC, 0);
    ASSERT_TRUE(htmlhelp::GetWindowGeometry(window, &geometry));
    // The viewer sits against the right edge of the work area, 600 + 680 = 1280, and takes its
    // full height of 1024.
    EXPECT_EQ(geometry.x, 600);
    EXPECT_EQ(geometry.y, 0);
    EXPECT_EQ(geometry.width, 680);
    EXPECT_EQ(geometry.height, 1024);
    EXPECT_TRUE(geometry.shown);
    Pump();
    EXPECT_EQ(panes, 1);

    viewer.Clear();
    // Text that is not a page name goes out as a keyword lookup, and a number as a help context.
    // With the viewer already open, no opening commands come before them.
    EXPECT_TRUE(help->DisplayTopic("Quarn Cadrel topologies"));
    EXPECT_TRUE(help->DisplaySection(27306));
    calls = viewer.Calls();
    ASSERT_EQ(Commands(), (std::vector<UINT> { HH_KEYWORD_LOOKUP, HH_HELP_CONTEXT }));
    EXPECT_EQ(calls[0].data, "Quarn Cadrel topologies");
    EXPECT_EQ(calls[1].data, "27306");
    EXPECT_TRUE(help->Quit());
    EXPECT_FALSE(help->PreTranslateMessage(nullptr));
    EXPECT_EQ(boxes.Count(), 0u);
    Pump();
    EXPECT_EQ(panes, 1) << "an open viewer is not docked again";
}

TEST_F(HelpController, AutoNavigationFollowsOnlyAnOpenViewerAndCutsParameterPaths)
{
    SetDoc("/opt/doc");
    auto* help = dkrCHMHelpController::Get();
    // Finds the documentation but opens no viewer, which is the state the next two calls need.
    help->Initialize(wxEmptyString);
    viewer.Clear();
    EXPECT_FALSE(help->AutoNavigate("1.htm"));
    EXPECT_FALSE(help->NavigateToParameter("Trunnel::Topology::DUO"));
    EXPECT_TRUE(viewer.Calls().empty()) << "auto-navigation never opens the viewer";

    ASSERT_TRUE(help->DisplayContents());
    viewer.Clear();
    EXPECT_TRUE(help->Navigate("2.htm"));
    // The surplus "Extra" is dropped and the rest still finds an entry; the lookup then carries
    // that entry's keyword, not the path. The unknown path after it returns false and sends
    // nothing, so only three commands are recorded.
    EXPECT_TRUE(help->NavigateKeyword("Trunnel::Topology::DUO::Extra"));
    EXPECT_FALSE(help->NavigateKeyword("Unknown::Path"));
    auto calls = viewer.Calls();
    ASSERT_EQ(Commands(), (std::vector<UINT> { HH_DISPLAY_TOPIC, HH_SYNC, HH_KEYWORD_LOOKUP }));
    EXPECT_EQ(calls[2].data, "Cameras supported in Base configuration (Ferrox series)");

    // The viewer is still open here, so the switch alone must stop the commands.
    help->m_autoNavigation = false;
    viewer.Clear();
    EXPECT_FALSE(help->NavigateTo("3.htm"));
    EXPECT_FALSE(help->NavigateKeyword("Cadrel::Topology"));
    EXPECT_TRUE(viewer.Calls().empty());

    help->m_autoNavigation = true;
    // Closed without telling the controller, which therefore has to ask whether a window is open
    // rather than remember it.
    viewer.CloseWindows();
    EXPECT_FALSE(help->ShowSectionIfOpen("4.htm"));
}

// No SetDoc here, so the folder is not found. Three failing calls give one box: the first failure
// is remembered and the later ones only return false.
TEST_F(HelpController, MissingDocIsToldOnceAndLatched)
{
    auto* help = dkrCHMHelpController::Get();
    EXPECT_FALSE(help->DisplayTopic("39122.htm"));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, kCannotOpen);
    EXPECT_EQ(boxes.Last().caption, "Lumagrab Studio");
    EXPECT_EQ(boxes.Last().flags, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_FALSE(help->DisplayTopic("39122.htm"));
    EXPECT_FALSE(help->DisplayContents());
    EXPECT_EQ(boxes.Count(), 1u);
}

// Here the folder is known and only the opening fails, which is not remembered: two calls, two
// boxes.
TEST_F(HelpController, AViewerThatCannotOpenIsToldEachTime)
{
    SetDoc("/opt/doc");
    viewer.RefuseToOpen(true);
    auto* help = dkrCHMHelpController::Get();
    EXPECT_FALSE(help->DisplayTopic("39122.htm"));
    EXPECT_FALSE(help->DisplayContents());
    EXPECT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Last().text, kCannotOpen);
    // Pumped before the check, so that a queued pane event would have been counted.
    Pump();
    EXPECT_EQ(panes, 0);
}

TEST_F(HelpController, MissingViewerLibraryIsToldOnceAndF1ShowsNothingMore)
{
    SetDoc("/opt/doc");
    // Set before the controller is created and looks for the library.
    SetHtmlHelpLibraryName("NOSUCHHELP.OCX");
    auto* help = dkrCHMHelpController::Get();
    EXPECT_FALSE(help->Initialize(wxEmptyString));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text,
        "The Help features of Lumagrab Studio are unavailable because\n the MS HTML Help "
        "library is not installed on this machine.\n\nPlease install it.");
    // Later calls return false without another box and without any command to the viewer.
    EXPECT_FALSE(help->DisplayTopic("39122.htm"));
    EXPECT_FALSE(help->DisplayContents());
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_TRUE(viewer.Calls().empty());
}

TEST_F(HelpController, F1SendsTheHelpCommand)
{
    SetHelpAccelerator(frame, wxID_HELP);
    wxAcceleratorTable* table = frame->GetAcceleratorTable();
    ASSERT_TRUE(table && table->IsOk());
    // The table is asked which entry matches a plain F1 press, so the test needs neither keyboard
    // focus nor a real key.
    wxKeyEvent f1(wxEVT_KEY_DOWN);
    f1.m_keyCode = WXK_F1;
    const wxAcceleratorEntry* entry = table->GetEntry(f1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetCommand(), wxID_HELP);
    EXPECT_EQ(entry->GetFlags(), wxACCEL_NORMAL);
}

} // namespace
