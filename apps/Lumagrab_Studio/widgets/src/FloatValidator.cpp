// The floating-point input filter.
#include "widgets/FloatValidator.h"

#include <wx/textctrl.h>
#include <wx/valtext.h>

void SetFloatValidator(wxTextCtrl* control, wxString& target)
{
    target = "0.0";
    wxString allowed;
    for (const char* c : { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ".", ",", "-" })
        allowed += c;
    control->SetValidator(wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST, &target));
    // The control holds its own copy of the validator: the list goes to that copy.
    static_cast<wxTextValidator*>(control->GetValidator())->SetCharIncludes(allowed);
}
