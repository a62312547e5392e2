// The slider that forwards its focus.
#include "widgets/ForwardingSlider.h"

// Passes the slider's focus-gain events to a listener, starting when SetListener is called.
ForwardingSlider::ForwardingSlider(wxWindow* parent, wxWindowID id, int value, int minValue, int maxValue,
    const wxPoint& position, const wxSize& size, long style, const wxValidator& validator,
    const wxString& name)
    : wxSlider(parent, id, value, minValue, maxValue, position, size, style, validator, name)
{
}

void ForwardingSlider::SetListener(ControlEventListener* listener)
{
    // The handler reads this pointer at event time, so the listener must stay valid while events
    // can arrive.
    m_listener = listener;
    Bind(
        wxEVT_SET_FOCUS, [this](wxFocusEvent& event) { m_listener->OnFocus(event); }, GetId());
}
