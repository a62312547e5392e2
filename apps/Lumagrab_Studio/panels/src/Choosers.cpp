// The panels' choosers: the toolkit's, unless a test installed its own.
#include "panels/Choosers.h"

#include <utility>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

namespace Choosers {
namespace {

// Asks for a folder or a file path through one replaceable function. Choose calls the installed
// chooser if there is one and otherwise opens the wxWidgets dialog. The chooser is a
// function-local static, empty at first, that Choose and SetChooser share by reference.
Chooser& Installed()
{
    static Chooser chooser;
    return chooser;
}

bool ToolkitChooser(const Request& request, std::string& chosen)
{
    if (request.kind == Request::Folder) {
        wxDirDialog dialog(request.parent, wxString::FromUTF8(request.message),
            wxString::FromUTF8(request.folder), request.style);
        // Cancelling returns false and leaves the caller's string untouched.
        if (dialog.ShowModal() != wxID_OK)
            return false;
        chosen = dialog.GetPath().utf8_string();
        return true;
    }
    wxFileDialog dialog(request.parent, wxString::FromUTF8(request.message),
        wxString::FromUTF8(request.folder), wxEmptyString, wxString::FromUTF8(request.wildcard),
        request.style);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.GetPath().utf8_string();
    return true;
}

} // namespace

bool Choose(const Request& request, std::string& chosen)
{
    const Chooser& installed = Installed();
    return installed ? installed(request, chosen) : ToolkitChooser(request, chosen);
}

// Hands back the previous chooser so the caller can reinstall it; an empty one brings the dialogs
// back.
Chooser SetChooser(Chooser chooser)
{
    return std::exchange(Installed(), std::move(chooser));
}

} // namespace Choosers
