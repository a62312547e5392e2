// Start-up and exit of the studio's services: a refused driver ends in one box and no
// frame, with everything stopped again; a good start shows the maximised main frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <testsupport/RegistryRoot.h>
#include <win32/MessageBox.h>

#include "Lumagrab/LumagrabTesting.h"
#include "model/BoardCatalog.h"
#include "shell/MainFrame.h"
#include "shell/StudioLifecycle.h"
#include "shell_services/AppFlags.h"
#include "widgets_testing/Toolkit.h"

namespace {

struct BoxRecorder : win32::MessageBoxPresenter {
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    int Present(HWND, const std::string& text, const std::string& caption, UINT) override
    {
        texts.push_back(text);
        captions.push_back(caption);
        return IDOK;
    }
};

class LifecycleTest : public testing::Test {
protected:
    void SetUp() override { previous = win32::SetMessageBoxPresenter(&boxes); }
    void TearDown() override
    {
        win32::SetMessageBoxPresenter(previous);
        LuTestRefuseOpen(LU_OK);
        LuTestReset();
    }
    testsupport::TemporaryRegistryRoot registry;
    BoxRecorder boxes;
    win32::MessageBoxPresenter* previous = nullptr;
};

TEST_F(LifecycleTest, ARefusedDriverShowsOneBoxAndNoFrame)
{
    LuTestRefuseOpen(LU_ERR_NOT_FOUND);
    StudioLifecycle studio;
    EXPECT_FALSE(studio.Start(false));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Lumagrab initialization failed!\n\nError: \"Cannot open Lumagrab library\"");
    EXPECT_EQ(boxes.captions[0], "Lumagrab Studio");
    EXPECT_EQ(studio.GetMainFrame(), nullptr);
    EXPECT_EQ(studio.GetDocManager(), nullptr) << "a failed start stops what it started";
    widgets_testing::Pump();
    EXPECT_EQ(wxTopLevelWindows.GetCount(), 0u);
}

TEST_F(LifecycleTest, AGoodStartShowsTheMainFrameAndClearsTheStartingFlag)
{
    StudioLifecycle studio;
    ASSERT_TRUE(studio.Start(false));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(gStartingUp);
    MainFrame* frame = studio.GetMainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Lumagrab Studio");
    EXPECT_GT(BoardCatalog::Get().boardCount, 0);

    frame->Destroy();
    widgets_testing::Pump();
    studio.Stop();
    EXPECT_TRUE(gStartingUp) << "set again for the boxes of the exit";
    EXPECT_EQ(studio.GetDocManager(), nullptr);
    gStartingUp = false;
}

} // namespace
