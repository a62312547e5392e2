// The read-only list bound to an enumerated parameter.
#include "panels/ParameterComboBox.h"

#include <wx/wupdlock.h>

// Shows an enumerated parameter's item names as a list and writes the chosen one back by its text.
// The control starts disabled; Refresh fills it from the record and decides whether it can be
// used. That decision is kept in m_forcedDisabled, which the update-UI handler obeys before any
// other rule.
ParameterComboBox::ParameterComboBox(wxWindow* parent, wxWindowID id, const wxString& value,
    const wxPoint& position, const wxSize& size, int count, const wxString choices[], long style,
    const wxValidator& validator, const wxString& name)
    : wxComboBox(parent, id, value, position, size, count, choices, style, validator, name)
{
    Disable();
}

ParameterComboBox::ParameterComboBox(wxWindow* parent, wxWindowID id, const wxString& value,
    const wxPoint& position, const wxSize& size, const wxArrayString& choices, long style,
    const wxValidator& validator, const wxString& name)
    : wxComboBox(parent, id, value, position, size, choices, style, validator, name)
{
    Disable();
}

// Writes the selected text rather than its index, since the list may hold an extra entry that is
// not among the record's items.
bool ParameterComboBox::Write()
{
    modified = false;
    const int selected = GetSelection();
    if (selected == wxNOT_FOUND)
        return false;
    const std::string text = GetString(static_cast<unsigned>(selected)).utf8_string();
    return WriteThrough([this, &text] {
        if (record)
            record->WriteString(text);
    });
}

bool ParameterComboBox::ShowValue()
{
    if (!record)
        return false;
    // The match is case-sensitive; a value missing from the list leaves the selection alone.
    const int index = FindString(wxString::FromUTF8(record->ReadString()), true);
    if (index == wxNOT_FOUND)
        return false;
    SetSelection(index);
    return true;
}

// A valid value is selected. An invalid one is added as an extra entry if appendCurrent allows it,
// and otherwise the first item is selected without being written.
bool ParameterComboBox::Refresh()
{
    wxWindowUpdateLocker frozen(this);
    if (!record || !record->Refresh())
        return false;
    wxComboBox::Clear();
    for (const std::string& name : record->itemNames)
        Append(wxString::FromUTF8(name));
    if (record->valid) {
        ShowValue();
    } else if (!record->textValue.empty() && appendCurrent) {
        Append(wxString::FromUTF8(record->textValue));
        ShowValue();
    } else if (GetCount() > 0) {
        SetSelection(0);
    }
    // One entry offers no choice, so a count of 1 disables the control even for a writable
    // parameter.
    m_forcedDisabled = record->IsReadOnly() || GetCount() < 2;
    Enable(!m_forcedDisabled);
    return true;
}

void ParameterComboBox::ConnectEvents()
{
    Bind(
        wxEVT_COMBOBOX, [this](wxCommandEvent&) { Guarded([this] { Write(); }); }, GetId());
    Bind(
        wxEVT_SET_FOCUS, [this](wxFocusEvent& event) { FocusRule(event); }, GetId());
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) {
            if (m_forcedDisabled)
                event.Enable(false);
            else
                OnUpdateUI(event);
        },
        GetId());
}

void ParameterComboBox::ClearItems()
{
    wxComboBox::Clear();
    // Until a Refresh finds items again: the update-UI rule would enable it otherwise.
    m_forcedDisabled = true;
    Disable();
}
