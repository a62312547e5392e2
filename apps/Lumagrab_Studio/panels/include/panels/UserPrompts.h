// The questions a dialog asks outside its own window: a line of text, a folder, a file, a
// choice from a pop-up menu. The toolkit's dialogs and menus answer them unless a test has put
// a script of its own in their place. GUI thread only.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxMenu;
class wxWindow;

class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    // The text entered in a text-entry dialog opened with value; empty for Cancel.
    virtual wxString AskText(
        wxWindow* parent, const wxString& message, const wxString& caption, const wxString& value);
    // The folder chosen in a folder chooser (the toolkit's style) opened at start; empty
    // for Cancel.
    virtual wxString ChooseFolder(
        wxWindow* parent, const wxString& message, const wxString& start, long style);
    // The file chosen in a file chooser (the toolkit's style) opened in folder, offering
    // wildcard ("CAM files (*.cam)|*.cam"); empty for Cancel.
    virtual wxString ChooseFile(wxWindow* parent, const wxString& message, const wxString& folder,
        const wxString& wildcard, long style);
    // Shows menu at position (window's client coordinates); a chosen item's command
    // reaches window.
    virtual void ShowPopupMenu(wxWindow& window, wxMenu& menu, const wxPoint& position);
};

// The prompts in use: the toolkit's, or the ones last installed.
UserPrompts& GetUserPrompts();
// Installs prompts (not owned; null puts the toolkit's back); answers the previous ones.
UserPrompts* SetUserPrompts(UserPrompts* prompts);
