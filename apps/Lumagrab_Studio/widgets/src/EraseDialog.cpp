// The overwrite question of the camera-file installer.
#include "widgets/EraseDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "widgets/BitmapResource.h"

// Asks a yes/no question in a modal dialog and folds the answer and the check box into one of four
// result codes. Ask is the entry point: it builds the dialog, sets the question, runs the dialog
// and reads m_result. Create needs the window to exist before CreateControls adds children, and
// CreateControls sets the m_question and m_forAll pointers that Ask and OnButton use.
wxIMPLEMENT_DYNAMIC_CLASS(EraseDialog, wxDialog);

EraseDialog::EraseDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
    const wxSize& size, long style)
{
    Create(parent, id, caption, position, size, style);
}

bool EraseDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
    const wxSize& size, long style)
{
    // Stops command events from the controls propagating past the dialog to its parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, position, size, style, "dialog");
    CreateControls();
    // Fits the dialog to its contents and makes that its minimum size; centring comes after
    // because it depends on the final size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void EraseDialog::CreateControls()
{
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(dialogSizer);

    auto* upper = new wxBoxSizer(wxHORIZONTAL);
    dialogSizer->Add(upper, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    auto* icon = new wxStaticBitmap(
        this, wxID_STATIC, GetBitmapResource("warning"), wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
    upper->Add(icon, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Placeholder text, replaced in Ask.
    m_question = new wxStaticText(
        this, wxID_STATIC, _("Static text"), wxDefaultPosition, wxDefaultSize, 0, "staticText");
    m_question->Wrap(400);
    upper->Add(m_question, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);

    auto* lower = new wxBoxSizer(wxHORIZONTAL);
    dialogSizer->Add(lower, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_forAll = new wxCheckBox(this, kForAllId, _("&Do this for all remaining conflicts"), wxDefaultPosition,
        wxDefaultSize, 0, wxDefaultValidator, "check");
    m_forAll->SetValue(false);
    lower->Add(m_forAll, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The proportion of 1 lets this spacer take the spare width, pushing Yes and No to the right
    // edge.
    lower->Add(10, 5, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    lower->Add(new wxButton(this, wxID_YES, _("&Yes"), wxDefaultPosition, wxDefaultSize, 0,
                   wxDefaultValidator, "button"),
        0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    lower->Add(new wxButton(this, wxID_NO, _("&No"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                   "button"),
        0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    Bind(wxEVT_BUTTON, &EraseDialog::OnButton, this, wxID_YES);
    Bind(wxEVT_BUTTON, &EraseDialog::OnButton, this, wxID_NO);
}

void EraseDialog::OnButton(wxCommandEvent& event)
{
    // Yes with the box ticked gives kYesToAll; No with it clear gives kNo.
    bool forAll = m_forAll->GetValue();
    if (event.GetId() == wxID_YES)
        m_result = forAll ? kYesToAll : kYes;
    else if (event.GetId() == wxID_NO)
        m_result = forAll ? kNoToAll : kNo;
    // The modal return code carries nothing; the answer travels in m_result.
    EndModal(0);
}

int EraseDialog::Ask(wxWindow* parent, const std::string& question)
{
    auto* dialog = new EraseDialog(parent, 10000, "Lumagrab Studio", wxDefaultPosition, wxSize(400, 300),
        wxCAPTION | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    dialog->m_question->SetLabel(wxString::FromUTF8(question));
    // The question differs in size from the placeholder, so the dialog is fitted again.
    dialog->GetSizer()->SetSizeHints(dialog);
    dialog->ShowModal();
    // Read before Destroy, after which the dialog must not be touched.
    int result = dialog->m_result;
    dialog->Destroy();
    return result;
}
