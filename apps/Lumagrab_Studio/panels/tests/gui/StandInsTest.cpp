// The stand-in of the recent-sources dialog and the tool windows, on virtual boards in
// real windows.
#include "VirtualBoards.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/Registry.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include "model/BoardCatalog.h"
#include "panels/ControlPanelDialog.h"
#include "panels/InputOuputControlDLG.h"
#include "panels/OpenChannelDLG.h"
#include "tools/ToolsException.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Pump;

// Checks the recent-sources dialog without any recorded source, and the life cycle of the two tool
// windows, on virtual boards. The tool windows are singletons reached through static functions:
// the first GetInstance needs a parent, later ones return the same object, and DestroyInstance
// ends it. TearDown therefore destroys both before the frame that is their parent, and the catalog
// after all windows.
class StandInsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTests::UseBoards(nullptr);
        BoardCatalog::Get().Enumerate();
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
    }
    void TearDown() override
    {
        ControlPanelDialog::DestroyInstance();
        InputOuputControlDLG::DestroyInstance();
        frame->Destroy();
        // Carries out the deletions that were only queued, while the catalog still exists.
        Pump();
        BoardCatalog::Destroy();
        LuTestReset();
    }

    testsupport::TemporaryRegistryRoot registry;
    wxFrame* frame = nullptr;
};

TEST_F(StandInsTest, WithoutRecordedSourcesTheRecentSourcesDialogOpensNothing)
{
    OpenChannelDLG dialog(frame, wxID_ANY, "Recently Used Image Sources");
    EXPECT_EQ(dialog.GetList()->GetItemCount(), 0);
    // Set up before ShowModal, which does not return until the dialog ends.
    widgets_testing::WhenModal([](wxDialog& shown) {
        widgets_testing::Click(shown, wxID_OK);
        EXPECT_TRUE(shown.IsModal()) << "Open without a row does nothing";
        widgets_testing::Click(shown, wxID_CANCEL);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    // -1 stands for no choice, so a caller must test it before using it as an index.
    EXPECT_EQ(dialog.GetChosenIndex(), -1);
}

TEST_F(StandInsTest, ToolWindowsAreModelessSingletonsNeedingAParentFirst)
{
    // Has to run while no instance exists, since the parent is needed only for creation.
    EXPECT_THROW(ControlPanelDialog::GetInstance(nullptr), Corvane::LumagrabStudio::Tools::Exception);
    EXPECT_THROW(InputOuputControlDLG::GetInstance(nullptr), Corvane::LumagrabStudio::Tools::Exception);
    ControlPanelDialog* properties = ControlPanelDialog::GetInstance(frame);
    // The instance exists now, so a null parent is accepted and the same window comes back.
    EXPECT_EQ(ControlPanelDialog::GetInstance(nullptr), properties);
    // Creating the window does not show it; that takes the explicit Show below.
    EXPECT_FALSE(ControlPanelDialog::IsInstanceShown());
    properties->Show();
    EXPECT_TRUE(ControlPanelDialog::IsInstanceShown());
    EXPECT_FALSE(properties->IsModal());
    EXPECT_FALSE(ControlPanelDialog::IsShownWithOverlay());
    ControlPanelDialog::DestroyInstance();
    EXPECT_FALSE(ControlPanelDialog::IsInstanceShown());

    InputOuputControlDLG* io = InputOuputControlDLG::GetInstance(frame);
    io->Show();
    EXPECT_TRUE(InputOuputControlDLG::IsInstanceShown());
    EXPECT_EQ(io->GetTitle(), "Input / Output Control");
    InputOuputControlDLG::DestroyInstance();
    // Lets any queued deletion finish before the state is read.
    Pump();
    EXPECT_FALSE(InputOuputControlDLG::IsInstanceShown());
}

} // namespace
