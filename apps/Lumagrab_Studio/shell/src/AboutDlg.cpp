// The About box, laid out in sizers around the compiled-in picture.
#include "shell/AboutDlg.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "shell/CommandLine.h"
#include "shell_services/BitmapRegistry.h"

// Makes the dialog in two stages: the constructor hands its arguments to Create, which opens the
// toolkit window, has CreateControls fill it, and then sizes and centres it. The picture stands on
// the left, while the name, version, legal notice and OK button share a column on the right. The
// controls must exist before the sizing step, because CreateControls is what installs the sizer.
wxIMPLEMENT_DYNAMIC_CLASS(AboutDlg, wxDialog);

AboutDlg::AboutDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
    const wxSize& size, long style)
{
    Create(parent, id, caption, position, size, style);
}

bool AboutDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
    const wxSize& size, long style)
{
    // Command events from the controls stop at the dialog instead of climbing on to the parent
    // window's handlers.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, position, size, style, "dialog"))
        return false;
    CreateControls();
    // Fits the dialog to its sizer and makes that the smallest size; centring comes afterwards
    // because it needs the final size.
    if (GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void AboutDlg::CreateControls()
{
    SetBackgroundColour(*wxWHITE);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    row->Add(new wxStaticBitmap(
                 this, wxID_STATIC, GetBitmapResource("AboutBox"), wxDefaultPosition, wxSize(220, 266), 0),
        0, wxEXPAND, 0);

    auto* column = new wxBoxSizer(wxVERTICAL);
    row->Add(column, 0, wxEXPAND | wxALL, 5);
    column->Add(5, 20, 0);

    auto* name = new wxStaticText(this, wxID_STATIC, _("Lumagrab Studio"));
    name->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    column->Add(name, 0, wxALL, 5);

    auto* versionRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(versionRow, 0, wxALL, 10);
    auto* label = new wxStaticText(this, wxID_STATIC, _("Version"));
    label->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    versionRow->Add(label, 0, wxRIGHT, 5);
    auto* version = new wxStaticText(this, wxID_STATIC, kProgramVersion);
    version->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    versionRow->Add(version, 0);

    auto* legal = new wxStaticText(this, wxID_STATIC, wxGetTranslation(LegalNotice));
    legal->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    column->Add(legal, 0, wxALL, 10);

    // The only stretching item of the column: at least 50 pixels high, it takes up the height the
    // picture leaves over and so keeps the button at the bottom.
    column->Add(5, 50, 1);
    column->Add(new wxButton(this, wxID_OK, _("OK")), 0, wxALIGN_RIGHT | wxALL, 5);
}

wxBitmap AboutDlg::GetBitmapResource(const wxString& name)
{
    if (name == "AboutBox")
        return BitmapRegistry::GetResource("AboutBox");
    return wxNullBitmap;
}
