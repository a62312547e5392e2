// The studio's message dialog.
#include "widgets/MessageDialog.h"

#include "shell_services/AppFlags.h"

// Shows a standard message dialog that stays on top if gStartingUp is set when it is constructed.
MessageDialog::MessageDialog(
    wxWindow* parent, const wxString& message, const wxString& caption, long style, const wxPoint& position)
    : wxMessageDialog(parent, message, caption, gStartingUp ? style | wxSTAY_ON_TOP : style, position)
{
}

MessageDialog::~MessageDialog() = default;
