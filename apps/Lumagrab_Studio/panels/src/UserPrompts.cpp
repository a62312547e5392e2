// The toolkit's prompts.
#include "panels/UserPrompts.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/textdlg.h>
#include <wx/window.h>

namespace {

// Gathers the prompts that wait for the user behind one object that can be replaced. Callers go
// through GetUserPrompts, which returns the installed object or, when there is none, this one.
UserPrompts g_toolkit;
UserPrompts* g_installed = nullptr;

} // namespace

wxString UserPrompts::AskText(
    wxWindow* parent, const wxString& message, const wxString& caption, const wxString& value)
{
    // Cancelling gives an empty string, just as an empty entry does, so callers cannot tell them
    // apart.
    return wxGetTextFromUser(message, caption, value, parent, wxDefaultCoord, wxDefaultCoord, true);
}

wxString UserPrompts::ChooseFolder(
    wxWindow* parent, const wxString& message, const wxString& start, long style)
{
    wxDirDialog dialog(parent, message, start, style);
    // Empty stands for a cancelled dialog.
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

wxString UserPrompts::ChooseFile(
    wxWindow* parent, const wxString& message, const wxString& folder, const wxString& wildcard, long style)
{
    wxFileDialog dialog(parent, message, folder, wxEmptyString, wildcard, style);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

void UserPrompts::ShowPopupMenu(wxWindow& window, wxMenu& menu, const wxPoint& position)
{
    window.PopupMenu(&menu, position);
}

UserPrompts& GetUserPrompts()
{
    return g_installed != nullptr ? *g_installed : g_toolkit;
}

UserPrompts* SetUserPrompts(UserPrompts* prompts)
{
    // The former object is returned, possibly null, so a caller can put it back later; null
    // reinstates the toolkit's prompts. Nothing is deleted here, so an installed object must
    // outlive its use.
    UserPrompts* previous = g_installed;
    g_installed = prompts;
    return previous;
}
