// The floating-point input filter of the studio's number fields.
#pragma once

#include <wx/string.h>

class wxTextCtrl;

// Sets target to "0.0" and gives control a validator that lets only digits, '.', ',' and
// '-' be typed (not their order), transferring to target.
void SetFloatValidator(wxTextCtrl* control, wxString& target);
