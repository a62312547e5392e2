// The yes / yes-to-all / no / no-to-all question asked before a file is overwritten.
#pragma once

#include <string>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

class EraseDialog : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(EraseDialog);

public:
    // Answer codes of Ask.
    enum Answer { kYes = 0, kYesToAll = 1, kNo = 2, kNoToAll = 3, kClosed = 4 };
    static constexpr int kForAllId = 10005;

    EraseDialog() = default;
    EraseDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
        const wxSize& size, long style);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
        const wxSize& size, long style);

    // Shows the question modally; answers one of the codes above. GUI thread.
    static int Ask(wxWindow* parent, const std::string& question);

    int GetResult() const { return m_result; }
    wxStaticText* GetQuestion() const { return m_question; }
    wxCheckBox* GetForAll() const { return m_forAll; }

protected:
    void CreateControls();
    void OnButton(wxCommandEvent& event);

    wxStaticText* m_question = nullptr;
    wxCheckBox* m_forAll = nullptr;
    int m_result = kClosed;
};
