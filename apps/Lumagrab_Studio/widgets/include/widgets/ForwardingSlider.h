// A slider that tells its listener when it gains the focus.
#pragma once

#include <wx/slider.h>

#include "widgets/ControlEventListener.h"

class ForwardingSlider : public wxSlider {
public:
    ForwardingSlider(wxWindow* parent, wxWindowID id, int value, int minValue, int maxValue,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxSL_HORIZONTAL, const wxValidator& validator = wxDefaultValidator,
        const wxString& name = wxSliderNameStr);

    // Set once, right after creation.
    void SetListener(ControlEventListener* listener);

private:
    ControlEventListener* m_listener = nullptr;
};
