// The check box bound to a parameter with a check-box mapping.
#include "panels/ParameterCheckBox.h"

// Binds a check box to a parameter record whose mapping turns the checked state into a value. User
// clicks go through Write, while ShowValue copies the record's state back into the box. An empty
// label given here makes Refresh take the label from the mapping.
ParameterCheckBox::ParameterCheckBox(wxWindow* parent, wxWindowID id, const wxString& label,
    const wxPoint& position, const wxSize& size, long style, const wxValidator& validator,
    const wxString& name)
    : CheckBoxCtrl(parent, id, label, position, size, style, validator, name)
    , m_useMappingLabel(label.empty())
{
}

bool ParameterCheckBox::Write()
{
    const bool checked = GetValue();
    // The state is read before the write starts, so the action uses what the user chose.
    return WriteThrough([this, checked] {
        if (record)
            record->SetCheckBox(checked);
    });
}

// Returns false when no record is bound, leaving the box as it was.
bool ParameterCheckBox::ShowValue()
{
    if (!record)
        return false;
    SetValue(record->IsCheckBoxChecked());
    return true;
}

bool ParameterCheckBox::Refresh()
{
    if (m_useMappingLabel && record)
        SetLabel(wxString::FromUTF8(record->checkBox.label));
    return ShowValue();
}

void ParameterCheckBox::ConnectEvents()
{
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { Guarded([this] { Write(); }); }, GetId());
    Bind(
        wxEVT_SET_FOCUS, [this](wxFocusEvent& event) { FocusRule(event); }, GetId());
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) {
            // A mapping of fewer than two states leaves nothing to choose.
            if (record && record->itemNames.size() < 2)
                Disable();
            else
                OnUpdateUI(event);
        },
        GetId());
}
