// The toolkit environment of window tests and the helpers that drive windows.
#include "widgets_testing/Toolkit.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/init.h>

namespace widgets_testing {

namespace {

// Starts the toolkit before the first test and ends it after the last. The assertion handler and
// the environment variables are set before wxEntryStart, because the toolkit may assert or read
// them while starting.
class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static and writable, since the toolkit takes plain char pointers and may keep them after
        // SetUp returns.
        static char name[] = "widgets_test";
        static char* argv[] = { name, nullptr };
        int argc = 1;
        // A failed toolkit assertion is a failed test, not a dialog nobody answers.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                               const wxString& msg) {
            ADD_FAILURE() << "toolkit assertion " << cond << " in " << func << " (" << file << ":" << line
                          << "): " << msg;
        });
        // The accessibility bridge talks to a session bus a test display does not have.
        ::setenv("NO_AT_BRIDGE", "1", 0);
        // And the file chooser's settings would go to dconf over that bus.
        ::setenv("GSETTINGS_BACKEND", "memory", 0);
        // Set before wxEntryStart, which would otherwise create an application object of its own.
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "the toolkit did not start (no display?)";
        ASSERT_TRUE(wxTheApp->CallOnInit());
    }
    void TearDown() override
    {
        // Windows waiting for deferred destruction must go while the application still exists.
        Pump();
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
};

// GoogleTest owns and deletes the environment; the variable is there so that its initialiser
// registers it before main.
[[maybe_unused]] ::testing::Environment* const g_environment
    = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment());

wxDialog* ShownModalDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
            return dialog;
    return nullptr;
}

void CheckModal(const std::function<void(wxDialog&)>& action, int triesLeft)
{
    if (wxDialog* dialog = ShownModalDialog()) {
        action(*dialog);
        return;
    }
    // The dialog may not be up yet, so the check queues itself again. Starting with 1000 tries it
    // looks at most 1001 times and then ends without running the action.
    if (triesLeft > 0)
        wxTheApp->CallAfter([action, triesLeft] { CheckModal(action, triesLeft - 1); });
}

} // namespace

void Pump()
{
    // The limit of 20 rounds keeps work that queues itself again, such as CheckModal, from holding
    // the loop for good.
    for (int round = 0; round < 20; ++round) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        if (!wxTheApp->HasPendingEvents())
            break;
    }
}

bool PumpUntil(const std::function<bool()>& done, int rounds)
{
    // The default of 200 rounds waits at least two seconds before giving up. The condition is
    // asked once more at the end, so a change in the last round still counts.
    for (int i = 0; i < rounds && !done(); ++i) {
        Pump();
        wxMilliSleep(10);
    }
    return done();
}

void WhenModal(const std::function<void(wxDialog&)>& action)
{
    // Call this before ShowModal, which blocks the caller; the queued check then runs inside the
    // dialog's own loop.
    wxTheApp->CallAfter([action] { CheckModal(action, 1000); });
}

void Click(wxWindow& top, int id)
{
    wxWindow* button = top.FindWindow(id);
    // A failed assertion leaves only this helper, so the calling test carries on after it.
    ASSERT_NE(button, nullptr) << "no window " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    // The event goes straight to the handler, so a disabled button reacts as well.
    button->GetEventHandler()->ProcessEvent(click);
}

void Mouse(wxWindow& window, wxEventType type, int x, int y)
{
    wxMouseEvent event(type);
    event.SetEventObject(&window);
    event.SetId(window.GetId());
    event.m_x = x;
    event.m_y = y;
    window.GetEventHandler()->ProcessEvent(event);
}

wxColour PixelAt(const wxBitmap& bitmap, int x, int y)
{
    wxImage image = bitmap.ConvertToImage();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

} // namespace widgets_testing
