// The library's check box, base of the studio's check-box value controls.
#pragma once

#include <wx/checkbox.h>

class CheckBoxCtrl : public wxCheckBox {
public:
    CheckBoxCtrl(wxWindow* parent, wxWindowID id, const wxString& label,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = wxCheckBoxNameStr)
        : wxCheckBox(parent, id, label, position, size, style, validator, name)
    {
    }
};
