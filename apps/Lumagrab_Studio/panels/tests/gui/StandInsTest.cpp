// The stand-ins of the wizard, the recent-sources dialog and the tool windows, on virtual
// boards in real windows: OK alone gives the first board, connector and camera file.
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
#include "panels/ChannelCreationWZ.h"
#include "panels/ControlPanelDialog.h"
#include "panels/InputOuputControlDLG.h"
#include "panels/OpenChannelDLG.h"
#include "tools/ToolsException.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Pump;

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
        Pump();
        BoardCatalog::Destroy();
        LuTestReset();
    }

    // A camera folder with a file in a subfolder and one that is no camera file.
    std::string MakeCameraFolder()
    {
        const std::string folder = registry.Path() + "/cameras";
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(mkdir((folder + "/Corvane").c_str(), 0700), 0);
        std::ofstream(folder + "/Corvane/B_big.cam") << "Width = 2048\n";
        std::ofstream(folder + "/A_small.cam") << "Width = 640\n ColorFormat =  Y8 \n";
        std::ofstream(folder + "/notes.txt") << "no camera\n";
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExA(key, "CAMERAS", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
            static_cast<DWORD>(folder.size() + 1));
        RegCloseKey(key);
        return folder;
    }

    testsupport::TemporaryRegistryRoot registry;
    wxFrame* frame = nullptr;
};

TEST_F(StandInsTest, TheWizardsDefaultsAreTheFirstBoardConnectorAndCameraFile)
{
    const std::string folder = MakeCameraFolder();
    auto* wizard = new ChannelCreationWZ(frame);
    const BoardCatalog& catalog = BoardCatalog::Get();
    ASSERT_EQ(wizard->GetBoardChoice()->GetCount(), catalog.boards.size());
    ASSERT_EQ(wizard->GetCameraChoice()->GetCount(), 2u) << "only *.cam files, subfolders too";
    EXPECT_EQ(wizard->GetCameraChoice()->GetString(0), "A_small.cam");
    EXPECT_EQ(wizard->GetCameraChoice()->GetString(1), "Corvane/B_big.cam");

    widgets_testing::WhenModal([](wxDialog& dialog) { dialog.EndModal(wxID_OK); });
    ASSERT_TRUE(wizard->Run());
    SourceDescription& description = wizard->GetSourceDescription();
    EXPECT_EQ(description.GetBoardIdentifier(), catalog.boards[0].boardIdentifier);
    EXPECT_EQ(description.GetConnector(), "A");
    EXPECT_EQ(description.GetCamFile(), folder + "/A_small.cam");
    EXPECT_FALSE(description.IsComposite());
    EXPECT_EQ(description.GetColorFormat(), "") << "a colour format only for composite boards";
    // The field shows the camera's own format, and none for a file that names none.
    EXPECT_FALSE(wizard->GetColorFormatChoice()->IsEnabled());
    EXPECT_EQ(wizard->GetColorFormatChoice()->GetStringSelection(), "Y8");
    wizard->GetCameraChoice()->SetSelection(1);
    wxCommandEvent chosen(wxEVT_CHOICE, wizard->GetCameraChoice()->GetId());
    chosen.SetEventObject(wizard->GetCameraChoice());
    wizard->GetCameraChoice()->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_EQ(wizard->GetColorFormatChoice()->GetCount(), 0u);
    wizard->Destroy();
}

TEST_F(StandInsTest, ACompositeBoardTakesItsColourFormatAndCancelGivesNothing)
{
    auto* wizard = new ChannelCreationWZ(frame);
    EXPECT_EQ(wizard->GetCameraChoice()->GetCount(), 0u) << "no CAMERAS, no camera files";
    const BoardCatalog& catalog = BoardCatalog::Get();
    int composite = -1;
    for (size_t i = 0; i < catalog.boards.size(); ++i)
        if (catalog.boards[i].compositeVideo)
            composite = static_cast<int>(i);
    ASSERT_GE(composite, 0);
    EXPECT_FALSE(wizard->GetColorFormatChoice()->IsEnabled());
    wizard->GetBoardChoice()->SetSelection(composite);
    wxCommandEvent chosen(wxEVT_CHOICE, wizard->GetBoardChoice()->GetId());
    chosen.SetEventObject(wizard->GetBoardChoice());
    wizard->GetBoardChoice()->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_TRUE(wizard->GetColorFormatChoice()->IsEnabled());
    EXPECT_EQ(wizard->GetConnectorChoice()->GetString(0), "COMPOSITE1");
    ASSERT_TRUE(wizard->TransferChoices());
    EXPECT_TRUE(wizard->GetSourceDescription().IsComposite());
    EXPECT_EQ(wizard->GetSourceDescription().GetColorFormat(),
        wizard->GetColorFormatChoice()->GetStringSelection().utf8_string());
    EXPECT_NE(wizard->GetSourceDescription().GetColorFormat(), "");

    widgets_testing::WhenModal([](wxDialog& dialog) { dialog.EndModal(wxID_CANCEL); });
    EXPECT_FALSE(wizard->Run());
    wizard->Destroy();
}

TEST_F(StandInsTest, WithoutBoardsTheWizardOffersNoneAndCannotFinish)
{
    ModelTests::UseBoards("");
    BoardCatalog::Get().Enumerate();
    auto* wizard = new ChannelCreationWZ(frame);
    EXPECT_EQ(wizard->GetBoardChoice()->GetCount(), 0u);
    EXPECT_FALSE(wizard->FindWindow(wxID_OK)->IsEnabled());
    EXPECT_FALSE(wizard->TransferChoices());
    wizard->Destroy();
}

TEST_F(StandInsTest, WithoutRecordedSourcesTheRecentSourcesDialogOpensNothing)
{
    OpenChannelDLG dialog(frame, wxID_ANY, "Recently Used Image Sources");
    EXPECT_EQ(dialog.GetList()->GetItemCount(), 0);
    widgets_testing::WhenModal([](wxDialog& shown) {
        widgets_testing::Click(shown, wxID_OK);
        EXPECT_TRUE(shown.IsModal()) << "Open without a row does nothing";
        widgets_testing::Click(shown, wxID_CANCEL);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog.GetChosenIndex(), -1);
}

TEST_F(StandInsTest, ToolWindowsAreModelessSingletonsNeedingAParentFirst)
{
    EXPECT_THROW(ControlPanelDialog::GetInstance(nullptr), Corvane::LumagrabStudio::Tools::Exception);
    EXPECT_THROW(InputOuputControlDLG::GetInstance(nullptr), Corvane::LumagrabStudio::Tools::Exception);
    ControlPanelDialog* properties = ControlPanelDialog::GetInstance(frame);
    EXPECT_EQ(ControlPanelDialog::GetInstance(nullptr), properties);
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
    Pump();
    EXPECT_FALSE(InputOuputControlDLG::IsInstanceShown());
}

} // namespace
