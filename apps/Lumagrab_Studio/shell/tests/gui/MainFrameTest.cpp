// The main frame without sources: its menus, its 16 tools and their enable states.
#include <gtest/gtest.h>

#include <wx/docview.h>
#include <wx/toolbar.h>

#include "shell/CommandIds.h"
#include "shell/MainFrame.h"
#include "widgets/dkrCHMHelpController.h"
#include "widgets_testing/Toolkit.h"

namespace {

// Each test gets a document manager and a shown frame of its own. A failed assertion in SetUp
// skips the test body, but TearDown still runs.
class MainFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        manager = new wxDocManager;
        frame = new MainFrame;
        ASSERT_TRUE(frame->Create(manager, nullptr, "Lumagrab Studio", wxPoint(20, 20), wxSize(800, 600)));
        frame->Show();
        widgets_testing::Pump();
    }
    void TearDown() override
    {
        // Destroy on a top-level window only queues the deletion. The pump that follows lets the
        // frame go while the manager it was created with still exists, so the manager is deleted
        // last.
        frame->Destroy();
        widgets_testing::Pump();
        delete manager;
    }

    wxDocManager* manager = nullptr;
    MainFrame* frame = nullptr;
};

TEST_F(MainFrameTest, HasSourceToolsAndHelpMenusButNoView)
{
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Source");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Tools");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");
    EXPECT_EQ(bar->FindMenu("View"), wxNOT_FOUND);
    EXPECT_EQ(bar->GetMenu(0)->GetMenuItemCount(), 4u) << "New, Recent, a separator, Exit";
    EXPECT_EQ(bar->FindItem(Cmd::SetActive), nullptr);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 3);
}

TEST_F(MainFrameTest, HoldsSixteenToolsWithSourceAndViewToolsDisabled)
{
    wxToolBar* tools = frame->GetToolBar();
    ASSERT_NE(tools, nullptr);
    // GetToolsCount includes the separators, so they are skipped to get the number of real tools.
    int count = 0;
    for (size_t i = 0; i < tools->GetToolsCount(); ++i)
        if (!tools->GetToolByPos(static_cast<int>(i))->IsSeparator())
            ++count;
    EXPECT_EQ(count, 16);
    EXPECT_EQ(tools->GetToolBitmapSize(), wxSize(16, 16));

    // Plants a text so that the empty value expected at the end proves the update pass cleared it.
    // ChangeValue sends no text event, so no handler reacts to the planting itself.
    frame->GetZoomText()->ChangeValue("stale");
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    for (int id : { 6002, 6003, 6004, 6005, 6006, 6009, 6010, 6011, 6014, 6015, 6021 })
        EXPECT_FALSE(tools->GetToolEnabled(id)) << id;
    for (int id : { 6009, 6010, 6014 })
        EXPECT_FALSE(tools->GetToolState(id)) << id;
    EXPECT_TRUE(tools->GetToolEnabled(Cmd::SourceNew));
    EXPECT_TRUE(tools->GetToolEnabled(Cmd::HelpContents));
    EXPECT_FALSE(tools->GetToolEnabled(Cmd::SourceRecent)) << "no remembered source";
    EXPECT_FALSE(frame->GetZoomText()->IsEnabled());
    EXPECT_FALSE(frame->GetZoomSpin()->IsEnabled());
    EXPECT_EQ(frame->GetZoomText()->GetValue(), "");
}

TEST_F(MainFrameTest, AutoNavigationItemDrivesTheHelpFlag)
{
    dkrCHMHelpController* help = dkrCHMHelpController::Get();
    help->m_autoNavigation = true;
    wxMenuBar* bar = frame->GetMenuBar();
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    ASSERT_TRUE(bar->IsChecked(Cmd::AutoNavigation));

    // Check moves the mark without sending an event, so the menu event is built by hand with 0 as
    // its unchecked state.
    bar->Check(Cmd::AutoNavigation, false);
    wxCommandEvent click(wxEVT_MENU, Cmd::AutoNavigation);
    click.SetInt(0);
    frame->ProcessWindowEvent(click);
    EXPECT_FALSE(help->m_autoNavigation);

    // Now the other direction: the flag changes without the menu, and a hand-made update event
    // records what the handler asks for the item.
    help->m_autoNavigation = true;
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    wxUpdateUIEvent update(Cmd::AutoNavigation);
    update.SetEventObject(frame);
    frame->ProcessWindowEvent(update);
    EXPECT_TRUE(update.GetChecked()) << "the item follows the flag";
    // The controller is a shared instance, so it is dropped here to keep the flag from reaching a
    // later test.
    dkrCHMHelpController::DestroyInstance();
}

} // namespace
