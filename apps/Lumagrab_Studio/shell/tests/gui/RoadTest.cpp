// The newcomer's road through the whole studio from a fresh registry: start, Source ▸ New,
// Next, the small "Corvane" camera, Next, Next, Finish, Set Active, a live image of the
// virtual camera's pattern, then exit; the next start reopens the remembered source.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/MessageBox.h>
#include <win32/Registry.h>
#include <wx/dcmemory.h>
#include <wx/docview.h>
#include <wx/toolbar.h>

#include "Lumagrab/LumagrabTesting.h"
#include "panels/CameraSelectionPage.h"
#include "panels/ChannelCreationWZ.h"
#include "shell/AnalysisDoc.h"
#include "shell/AnalysisWindow.h"
#include "shell/CommandIds.h"
#include "shell/MainFrame.h"
#include "shell/SourceOpening.h"
#include "shell/StudioLifecycle.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Pump;
using widgets_testing::PumpUntil;

// What the first canvas shows now.
wxImage Grab(AnalysisDoc& document)
{
    ImageCanvas* canvas = document.GetWindow()->GetFirstCanvas();
    wxBitmap bitmap(canvas->GetClientSize(), 24);
    {
        wxMemoryDC memory(bitmap);
        canvas->Render(memory);
    }
    return bitmap.ConvertToImage();
}

// Whether the grab shows the Y8 pattern of some frame at zoom 1 (checked on a few pixels).
bool ShowsPattern(const wxImage& image)
{
    const int points[][2] = { { 0, 0 }, { 5, 3 }, { 17, 11 }, { 63, 7 } };
    for (uint32_t frame = 0; frame < 4000; ++frame) {
        bool all = true;
        for (const auto& point : points) {
            const uint32_t expected = LuTestExpectedSample(LU_FORMAT_Y8, 0, point[0], point[1], frame, 0);
            all = all && image.GetRed(point[0], point[1]) == expected
                && image.GetGreen(point[0], point[1]) == expected
                && image.GetBlue(point[0], point[1]) == expected;
        }
        if (all)
            return true;
    }
    return false;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The wizard's Next or Finish, as a user presses it: only when it is enabled.
void Forward(wxWizard& wizard)
{
    wxWindow* forward = wizard.FindWindow(wxID_FORWARD);
    ASSERT_NE(forward, nullptr);
    ASSERT_TRUE(forward->IsEnabled()) << "on " << wizard.GetCurrentPage()->GetClassInfo()->GetClassName();
    widgets_testing::Click(wizard, wxID_FORWARD);
}

// The tree's model node of that name under the manufacturer's node.
wxTreeItemId FindModel(wxTreeCtrl& tree, const wxString& manufacturer, const wxString& model)
{
    wxTreeItemIdValue outer, inner;
    for (wxTreeItemId maker = tree.GetFirstChild(tree.GetRootItem(), outer); maker.IsOk();
         maker = tree.GetNextChild(tree.GetRootItem(), outer)) {
        if (tree.GetItemText(maker) != manufacturer)
            continue;
        for (wxTreeItemId item = tree.GetFirstChild(maker, inner); item.IsOk();
             item = tree.GetNextChild(maker, inner))
            if (tree.GetItemText(item) == model)
                return item;
    }
    return wxTreeItemId();
}

void Command(wxWindow& window, int id)
{
    wxCommandEvent click(wxEVT_MENU, id);
    click.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(click);
}

TEST(Road, NewThenSetActiveShowsTheLiveImageFromAFreshRegistry)
{
    testsupport::TemporaryRegistryRoot registry;
    testsupport::TempFolder dataFolder;
    testsupport::ScopedEnv dataHome("XDG_DATA_HOME", dataFolder.Path().c_str());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr, 0,
                  KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::string cameras = LUMAGRAB_SHIPPED_CAMERAS;
    RegSetValueExA(key, "CAMERAS", 0, REG_SZ, reinterpret_cast<const BYTE*>(cameras.c_str()),
        static_cast<DWORD>(cameras.size() + 1));
    RegCloseKey(key);
    win32::ScopedMessageBoxRecorder boxes;
    boxes.Answer(IDNO); // the first-run camera-file question

    StudioLifecycle studio;
    ASSERT_TRUE(studio.Start(false));
    MainFrame* frame = studio.GetMainFrame();
    ASSERT_EQ(boxes.Count(), 1u);

    bool walked = false;
    widgets_testing::WhenModal([&](wxDialog& dialog) {
        auto* wizard = dynamic_cast<ChannelCreationWZ*>(&dialog);
        ASSERT_NE(wizard, nullptr);
        Forward(*wizard); // the analog industrial camera, the first kind
        wxTreeCtrl* tree = wizard->GetCameraSelectionPage()->GetTree();
        const wxTreeItemId small = FindModel(*tree, "Corvane", "Small test camera");
        ASSERT_TRUE(small.IsOk()) << "the shipped cameras under \"Corvane\"";
        tree->SelectItem(small);
        Forward(*wizard); // its configurations
        Forward(*wizard); // the boards
        Forward(*wizard); // Finish
        walked = true;
    });
    Command(*frame, Cmd::SourceNew);
    Pump();
    ASSERT_TRUE(walked);
    ASSERT_EQ(boxes.Count(), 1u) << boxes.Last().text;
    const wxDocVector documents = studio.GetDocManager()->GetDocumentsVector();
    ASSERT_EQ(documents.size(), 1u);
    auto* document = dynamic_cast<AnalysisDoc*>(documents[0]);
    ASSERT_NE(document, nullptr);
    EXPECT_NE(document->GetTitle().Find("Corvane_Small_640x480_Y8"), wxNOT_FOUND) << document->GetTitle();

    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    ASSERT_TRUE(frame->GetToolBar()->GetToolEnabled(Cmd::SetActive));
    Command(*frame, Cmd::SetActive);
    EXPECT_TRUE(document->IsActive());
    EXPECT_TRUE(PumpUntil([&] { return ShowsPattern(Grab(*document)); }, 3000))
        << "a live image of the camera's pattern within the bound";
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(frame->GetToolBar()->GetToolEnabled(Cmd::SetActive));
    EXPECT_TRUE(frame->GetToolBar()->GetToolEnabled(Cmd::SetIdle));

    frame->Close();
    Pump();
    studio.Stop();
    EXPECT_EQ(boxes.Count(), 1u) << "closing with a live source asks nothing";

    // The source is remembered, with its config, marked open while the run lasted.
    const std::string file = dataFolder.Path() + "/Corvane/Lumagrab Studio/LumagrabStudio.settings";
    std::string text = ReadAll(file);
    EXPECT_EQ(Count(text, "<source "), 1u) << text;
    EXPECT_EQ(Count(text, "<config>"), 1u) << text;

    // The next run: the mark is gone, Recent is offered and reopens the source, which
    // goes live again.
    StudioLifecycle again;
    ASSERT_TRUE(again.Start(false));
    Pump();
    EXPECT_EQ(Count(ReadAll(file), "state="), 0u);
    frame = again.GetMainFrame();
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(Cmd::SourceRecent));
    ASSERT_EQ(OpenRecentSource(*again.GetDocManager(), frame, 0), 1);
    Pump();
    ASSERT_EQ(again.GetDocManager()->GetDocumentsVector().size(), 1u);
    document = dynamic_cast<AnalysisDoc*>(again.GetDocManager()->GetDocumentsVector()[0]);
    ASSERT_NE(document, nullptr);
    Command(*frame, Cmd::SetActive);
    ASSERT_TRUE(PumpUntil([&] { return document->GetSource()->GetState() == kStateLive; }, 3000));
    EXPECT_EQ(boxes.Count(), 1u) << boxes.Last().text;

    // An acquisition fails while frames keep coming: the source is built again from its
    // entry, in the same window, and waits there for the user to start it again.
    AnalysisWindow* window = document->GetWindow();
    const LUHANDLE failing = document->GetSource()->GetChannelRef().GetObject()->GetHandle();
    ASSERT_EQ(LuTestFailAcquisitions(failing, 1), LU_OK);
    ASSERT_TRUE(PumpUntil([&] { return document->GetSource()->GetState() == kStateFailedOpen; }, 5000))
        << "state " << document->GetSource()->GetState();
    ASSERT_EQ(again.GetDocManager()->GetDocumentsVector().size(), 1u);
    EXPECT_EQ(document->GetWindow(), window);
    EXPECT_EQ(boxes.Count(), 1u) << boxes.Last().text;
    frame->Close();
    Pump();
    again.Stop();
    LuTestReset();
}

} // namespace
