// A spin control that passes its key and focus events to its listener.
#pragma once

#include <wx/spinctrl.h>

#include "widgets/ControlEventListener.h"

class ForwardingSpinCtrl : public wxSpinCtrl {
public:
    ForwardingSpinCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxSP_ARROW_KEYS, int minValue = 0, int maxValue = 100, int initial = 0,
        const wxString& name = "wxSpinCtrl");

    void SetListener(ControlEventListener* listener);

private:
    ControlEventListener* m_listener = nullptr;
};
