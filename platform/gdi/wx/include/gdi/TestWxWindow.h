// For window tests under a display: the wx application and a grab of a painted window.
#pragma once

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/wx.h>

namespace gdi::testing {

// Starts wx for the test program and ends it after the last test.
class WxTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static char name[] = "window_tests";
        static char* argv[] = { name, nullptr };
        int argc = 1;
        // No accessibility bridge: it talks to a session bus a test display has not.
        setenv("NO_AT_BRIDGE", "1", 1);
        wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(argc, argv));
        wxTheApp->CallOnInit();
    }
    void TearDown() override { wxEntryCleanup(); }
};

// Shows the frame, repaints `window` until `painted` says it has been, and answers
// what the screen shows of its top left `size`. The frame is destroyed after.
inline wxImage ShowAndGrab(
    wxFrame* frame, wxWindow* window, const std::function<bool()>& painted, wxSize size)
{
    frame->Show();
    for (int i = 0; i < 200 && !painted(); ++i) {
        window->Refresh();
        window->Update();
        wxYield();
        wxMilliSleep(10);
    }
    EXPECT_TRUE(painted());
    const wxPoint where = window->ClientToScreen(wxPoint(0, 0));
    wxBitmap grab(size.x, size.y, 24);
    {
        wxMemoryDC memory(grab);
        wxScreenDC screen;
        memory.Blit(0, 0, size.x, size.y, &screen, where.x, where.y);
    }
    frame->Destroy();
    wxYield();
    return grab.ConvertToImage();
}

} // namespace gdi::testing
