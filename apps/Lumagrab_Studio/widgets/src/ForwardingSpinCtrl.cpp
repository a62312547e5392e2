// The spin control that forwards its key and focus events.
#include "widgets/ForwardingSpinCtrl.h"

// Passes the spin control's character and focus events to one listener, starting when SetListener
// is called. Focus gain and loss both arrive at OnFocus, so the listener has to tell them apart by
// event type.
ForwardingSpinCtrl::ForwardingSpinCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
    const wxPoint& position, const wxSize& size, long style, int minValue, int maxValue, int initial,
    const wxString& name)
    : wxSpinCtrl(parent, id, value, position, size, style, minValue, maxValue, initial, name)
{
}

void ForwardingSpinCtrl::SetListener(ControlEventListener* listener)
{
    // Bind adds handlers rather than replacing earlier ones, so this is meant to run once.
    m_listener = listener;
    Bind(
        wxEVT_CHAR, [this](wxKeyEvent& event) { m_listener->OnChar(event); }, GetId());
    Bind(
        wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) { m_listener->OnFocus(event); }, GetId());
    Bind(
        wxEVT_SET_FOCUS, [this](wxFocusEvent& event) { m_listener->OnFocus(event); }, GetId());
}
