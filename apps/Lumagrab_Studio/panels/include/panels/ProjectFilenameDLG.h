// The project-name dialog: the name and the parent folder of a new project, which lives
// in a folder of its own (location/name). OK creates that folder; every refusal is a box
// and the dialog stays with the user's texts.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxTextCtrl;

// Creates every missing folder of the absolute path, from the root "/" down. A path that
// is not absolute gets "The specified root directory does not exist !"; a folder the
// system refuses to create (a file in the way, no right to write), the system's reason.
// Both are boxes; false then.
bool CreateFolderPath(const wxString& path);

class ProjectFilenameDLG : public wxDialog {
public:
    static constexpr int kNameId = 10001;
    static constexpr int kLocationId = 10002;
    static constexpr int kBrowseId = 10003;

    ProjectFilenameDLG(wxWindow* parent, wxWindowID id, const wxString& title,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxCAPTION | wxSYSTEM_MENU);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
        const wxSize& size, long style);

    void SetValues(const wxString& name, const wxString& location);
    wxString GetProjectName() const;
    wxString GetLocation() const;

    // A character no file name can hold: * ? " < > |, and with pathCharacters \ / : too.
    static bool HasForbiddenCharacters(const wxString& text, bool pathCharacters);

    void OnBrowse(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    wxTextCtrl* GetNameText() const { return m_name; }
    wxTextCtrl* GetLocationText() const { return m_location; }

private:
    void CreateControls();
    void SetLocation(const wxString& location);

    wxTextCtrl* m_name = nullptr;
    wxTextCtrl* m_location = nullptr;
};
