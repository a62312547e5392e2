// The text field that forwards its key, Enter and focus events.
#include "widgets/ForwardingTextCtrl.h"

// Passes the text field's character, Enter and focus events to one listener once SetListener has
// bound them. wxTE_PROCESS_ENTER is forced into the style because without it the toolkit sends no
// wxEVT_TEXT_ENTER and OnTextEnter would not run.
ForwardingTextCtrl::ForwardingTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
    const wxPoint& position, const wxSize& size, long style, const wxValidator& validator,
    const wxString& name)
    : wxTextCtrl(parent, id, value, position, size, style | wxTE_PROCESS_ENTER, validator, name)
{
}

void ForwardingTextCtrl::SetListener(ControlEventListener* listener)
{
    // Must stay valid while events can arrive.
    m_listener = listener;
    Bind(
        wxEVT_CHAR, [this](wxKeyEvent& event) { m_listener->OnChar(event); }, GetId());
    Bind(
        wxEVT_TEXT_ENTER, [this](wxCommandEvent& event) { m_listener->OnTextEnter(event); }, GetId());
    Bind(
        wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) { m_listener->OnFocus(event); }, GetId());
    Bind(
        wxEVT_SET_FOCUS, [this](wxFocusEvent& event) { m_listener->OnFocus(event); }, GetId());
}
