// The properties window of one open source (stand-in: an empty modeless singleton).
#pragma once

#include <wx/dialog.h>

class SourceController;

// The properties window of one open source. Stand-in: an empty dialog titled
// "Properties"; the properties-dialog work completes it (sections, pages, listeners).
class ControlPanelDialog : public wxDialog {
public:
    // Creates it on the first call (a null parent then throws the studio exception
    // "NullParentWindow exception in ControlPanelDialog::GetInstance()").
    static ControlPanelDialog* GetInstance(wxWindow* parent);
    // Destroys the window and forgets it.
    static void DestroyInstance();
    // An instance exists and is shown.
    static bool IsInstanceShown();
    // Whether the white-balance page is shown: it has none yet.
    static bool IsShownWithOverlay() { return false; }

    // The source whose sections it shows (not owned; null for none).
    void SetSource(SourceController* controller) { m_controller = controller; }
    SourceController* GetSource() const { return m_controller; }
    // Forgets the shown sections; the source stays.
    void Clear() { }

private:
    explicit ControlPanelDialog(wxWindow* parent);

    SourceController* m_controller = nullptr;
};
