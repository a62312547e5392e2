// The library's label, base of the studio's read-only value controls.
#pragma once

#include <wx/stattext.h>

class StaticTextCtrl : public wxStaticText {
public:
    StaticTextCtrl(wxWindow* parent, wxWindowID id, const wxString& label,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
        const wxString& name = wxStaticTextNameStr)
        : wxStaticText(parent, id, label, position, size, style, name)
    {
    }
};
