// The studio's message dialog: stays on top of the splash screen while the application
// starts or exits.
#pragma once

#include <wx/msgdlg.h>

class MessageDialog : public wxMessageDialog {
public:
    // While gStartingUp is true the style gets wxSTAY_ON_TOP besides the caller's bits.
    MessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style,
        const wxPoint& position = wxDefaultPosition);
    ~MessageDialog() override;
};
