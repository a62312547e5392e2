// The "About Lumagrab Studio" box: picture, program name, version and legal notice.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

class AboutDlg : public wxDialog {
public:
    AboutDlg() = default;
    AboutDlg(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = "About Lumagrab Studio",
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxDEFAULT_DIALOG_STYLE);

    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = "About Lumagrab Studio",
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxDEFAULT_DIALOG_STYLE);

    // The compiled-in "AboutBox" picture for that name; the null bitmap for any other.
    static wxBitmap GetBitmapResource(const wxString& name);

    static constexpr const char* LegalNotice = "Copyright (C) Corvane. All rights reserved.";

private:
    void CreateControls();

    wxDECLARE_DYNAMIC_CLASS(AboutDlg);
};
