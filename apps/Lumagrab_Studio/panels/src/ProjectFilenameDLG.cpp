// The project-name dialog.
#include "panels/ProjectFilenameDLG.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dir.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "panels/UserPrompts.h"
#include "widgets/AppMessages.h"

namespace {

// Asks for a project name and a parent location and creates the project's folder. SetValues fills
// the fields, OnBrowse can replace the location, and OnOK checks both texts before it looks at the
// disk. The dialog ends with wxID_OK only once the folder has been made; each refusal shows a
// message and leaves the dialog open for another try. MakeFolder makes one folder, and
// CreateFolderPath uses it for a whole chain of them.
constexpr long kWarning = wxOK | wxICON_WARNING | wxCENTRE;

void Tell(const std::string& text, long style = kWarning)
{
    ShowAppMessage(wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr, text, style);
}

// One folder: true when it exists as a folder now; the system's reason in a box when
// it cannot be made.
bool MakeFolder(const wxString& path)
{
    // A folder that is already there counts as success, which lets CreateFolderPath walk through
    // the existing part of a path.
    if (wxFileName::DirExists(path))
        return true;
    const std::string native = path.utf8_string();
    // The process's umask takes its bits away from 0777.
    if (::mkdir(native.c_str(), 0777) == 0)
        return true;
    Tell("The folder \"" + native + "\" cannot be created: " + std::strerror(errno) + ".");
    return false;
}

} // namespace

// Makes each missing folder from the root down: for /a/b/c it takes /a, then /a/b, then /a/b/c. It
// stops at the first one that cannot be made, and folders made before that stay on the disk.
bool CreateFolderPath(const wxString& path)
{
    // DirName takes the whole text as a folder, so the last part is not mistaken for a file name.
    const wxFileName folder = wxFileName::DirName(path);
    if (path.empty() || !folder.IsAbsolute() || !wxFileName::DirExists("/")) {
        Tell("The specified root directory does not exist !", wxOK | wxCENTRE);
        return false;
    }
    wxFileName current = wxFileName::DirName("/");
    for (const wxString& part : folder.GetDirs()) {
        current.AppendDir(part);
        if (!MakeFolder(current.GetPath()))
            return false;
    }
    return true;
}

ProjectFilenameDLG::ProjectFilenameDLG(wxWindow* parent, wxWindowID id, const wxString& title,
    const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, title, position, size, style);
}

bool ProjectFilenameDLG::Create(wxWindow* parent, wxWindowID id, const wxString& title,
    const wxPoint& position, const wxSize& size, long style)
{
    // Without a window there is nothing to put controls in, so the set-up below is skipped.
    if (!wxDialog::Create(parent, id, title, position, size, style, "dialog"))
        return false;
    CreateControls();
    // Fit and SetSizeHints measure the controls, so they come after CreateControls.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
    Bind(wxEVT_BUTTON, &ProjectFilenameDLG::OnBrowse, this, kBrowseId);
    Bind(wxEVT_BUTTON, &ProjectFilenameDLG::OnOK, this, wxID_OK);
    return true;
}

void ProjectFilenameDLG::CreateControls()
{
    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);
    auto* grid = new wxFlexGridSizer(2, 3, 0, 0);
    main->Add(grid, 0, wxALL, 5);
    grid->Add(
        new wxStaticText(this, wxID_STATIC, _("Project name :")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_name = new wxTextCtrl(this, kNameId, "", wxDefaultPosition, wxSize(250, -1));
    grid->Add(m_name, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Fills the third cell of the first row, so that the location label starts the second row
    // under the name label.
    grid->AddSpacer(5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Location :")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_location = new wxTextCtrl(this, kLocationId, "", wxDefaultPosition, wxSize(250, -1));
    grid->Add(m_location, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxButton(this, kBrowseId, _("Browse")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    main->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    main->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_OK, _("OK")), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, _("Cancel")), 0, wxALL, 5);
    // The tool tip always shows the whole location, however narrow the field.
    m_location->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        m_location->SetToolTip(m_location->GetValue());
        // Skip lets other handlers of the text event run as well.
        event.Skip();
    });
}

void ProjectFilenameDLG::SetValues(const wxString& name, const wxString& location)
{
    m_name->ChangeValue(name);
    SetLocation(location);
}

void ProjectFilenameDLG::SetLocation(const wxString& location)
{
    m_location->ChangeValue(location);
    // ChangeValue sends no text event, so the handler that keeps the tool tip up to date does not
    // run, and the tool tip is set by hand.
    m_location->SetToolTip(location);
}

wxString ProjectFilenameDLG::GetProjectName() const
{
    return m_name->GetValue();
}

wxString ProjectFilenameDLG::GetLocation() const
{
    return m_location->GetValue();
}

// The separators count only when pathCharacters is set: "a:b" is refused as a project name but
// passes as part of a location, which needs its slashes. An empty text has no forbidden characters
// and gives false.
bool ProjectFilenameDLG::HasForbiddenCharacters(const wxString& text, bool pathCharacters)
{
    static const wxString always = "*?\"<>|";
    static const wxString path = "\\/:";
    for (const wxUniChar c : text)
        if (always.Find(c) != wxNOT_FOUND || (pathCharacters && path.Find(c) != wxNOT_FOUND))
            return true;
    return false;
}

void ProjectFilenameDLG::OnBrowse(wxCommandEvent&)
{
    const wxString chosen = GetUserPrompts().ChooseFolder(
        this, wxDirSelectorPromptStr, GetLocation(), wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    // An empty answer means that no folder was chosen, and the location stays as it was.
    if (!chosen.empty())
        SetLocation(chosen);
}

// The checks run from cheap to costly: characters first, then an absolute location, then the disk.
// Nothing is created until all of them have passed.
void ProjectFilenameDLG::OnOK(wxCommandEvent&)
{
    const wxString name = GetProjectName();
    const wxString location = GetLocation();
    if (HasForbiddenCharacters(name, true)) {
        Tell("The chosen project name contains forbidden characters. Please choose a different name.");
        return;
    }
    if (HasForbiddenCharacters(location, false)) {
        Tell(
            "The chosen project location contains forbidden characters. Please choose a different location.");
        return;
    }
    // Nothing here may resolve against the working folder (a chooser can move it): a
    // relative location is refused before any look at the disk.
    const wxFileName parent = wxFileName::DirName(location);
    if (location.empty() || !parent.IsAbsolute()) {
        Tell("The specified root directory does not exist !", wxOK | wxCENTRE);
        return;
    }
    wxFileName project = parent;
    project.AppendDir(name);
    const wxString folder = project.GetPath();
    // An existing folder of that name is refused whatever it contains, so the project always
    // starts in a new one.
    if (wxFileName::DirExists(folder)) {
        Tell("This project already exists. Please choose a different name or location.");
        return;
    }
    if (wxFileName::DirExists(parent.GetPath())) {
        wxDir dir(parent.GetPath());
        wxString found;
        // A project file directly in the location, hidden or not, rules it out, so that one
        // project is not placed inside another's folder. If the location cannot be opened for
        // listing, this check is passed over.
        if (dir.IsOpened() && dir.GetFirst(&found, "*.ovp", wxDIR_FILES | wxDIR_HIDDEN)) {
            Tell("The chosen project location already contains an Ortelan Studio project file. Please choose "
                 "a "
                 "different location.");
            return;
        }
        // The location exists here, so only the last folder has to be made.
        if (!MakeFolder(folder))
            return;
        EndModal(wxID_OK);
        return;
    }
    // The location itself is missing, so the whole chain down to the project folder is made.
    if (!CreateFolderPath(folder))
        return;
    EndModal(wxID_OK);
}
