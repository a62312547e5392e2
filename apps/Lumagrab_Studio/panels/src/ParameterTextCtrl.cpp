// The text field bound to a string parameter.
#include "panels/ParameterTextCtrl.h"

// Edits a string parameter in a text field, converting between the toolkit's strings and UTF-8 on
// the way in and out. No event handler here writes the text.
ParameterTextCtrl::ParameterTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
    const wxPoint& position, const wxSize& size, long style, const wxValidator& validator,
    const wxString& name)
    : ForwardingTextCtrl(parent, id, value, position, size, style, validator, name)
{
}

bool ParameterTextCtrl::Write()
{
    const std::string text = GetValue().utf8_string();
    // The lambda holds a reference to the local text, so it must run before this method returns.
    return WriteThrough([this, &text] {
        if (record)
            record->WriteString(text);
    });
}

bool ParameterTextCtrl::ShowValue()
{
    modified = false;
    if (!record)
        return false;
    // ChangeValue sends no text event, unlike SetValue, so showing a value does not look like
    // typing.
    ChangeValue(wxString::FromUTF8(record->ReadString()));
    return true;
}

bool ParameterTextCtrl::Refresh()
{
    if (ref != nullptr) {
        Parameter fresh(ref, id, true, "");
        // Only a successful reread that reports read-only locks the field; if the reread fails,
        // the field stays as it was.
        if (fresh.Refresh() && fresh.IsReadOnly())
            SetEditable(false);
    }
    return ShowValue();
}

void ParameterTextCtrl::ConnectEvents()
{
    SetListener(&forwarder);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { OnUpdateUI(event); }, GetId());
}
