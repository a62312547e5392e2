// A text field that passes its key, Enter and focus events to its listener.
#pragma once

#include <wx/textctrl.h>

#include "widgets/ControlEventListener.h"

class ForwardingTextCtrl : public wxTextCtrl {
public:
    // Always adds wxTE_PROCESS_ENTER, so that Enter produces an event.
    ForwardingTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = wxTextCtrlNameStr);

    void SetListener(ControlEventListener* listener);

private:
    ControlEventListener* m_listener = nullptr;
};
