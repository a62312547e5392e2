// The spin control bound to an integer parameter.
#include "panels/ParameterSpinCtrl.h"

// Edits an integer parameter in a spin control. Refresh reads limits and value through a temporary
// Parameter, while ShowValue and Write use the bound record. m_shown keeps the value last shown or
// written, so that a spin event carrying the same value writes nothing.
ParameterSpinCtrl::ParameterSpinCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
    const wxPoint& position, const wxSize& size, long style, int minValue, int maxValue, int initial,
    const wxString& name)
    : ForwardingSpinCtrl(parent, id, value, position, size, style, minValue, maxValue, initial, name)
{
}

bool ParameterSpinCtrl::Write()
{
    const int value = GetValue();
    m_shown = value;
    return WriteThrough([this, value] {
        if (record)
            record->WriteInt(value);
    });
}

bool ParameterSpinCtrl::ShowValue()
{
    modified = false;
    if (!record)
        return false;
    m_shown = record->ReadInt();
    SetValue(m_shown);
    return true;
}

bool ParameterSpinCtrl::Refresh()
{
    if (ref == nullptr)
        return false;
    Parameter fresh(ref, id, true, "");
    if (!fresh.Refresh())
        return false;
    // The range goes first, because a value outside the old limits could be cut to them: a control
    // created with 0 to 100 could not take 500.
    SetRange(fresh.GetMin(), fresh.GetMax());
    m_shown = fresh.ReadInt();
    SetValue(m_shown);
    return true;
}

void ParameterSpinCtrl::ResetToDefault()
{
    try {
        if (record)
            record->ResetToDefault();
        ShowValue();
    } catch (const Corvane::Exception& error) {
        // After a failed reset the field is read again, so that it shows what the parameter really
        // holds. The base class's part runs in both cases.
        ShowError(error);
        ShowValue();
    }
    ValueControl::ResetToDefault();
}

void ParameterSpinCtrl::ConnectEvents()
{
    SetListener(&forwarder);
    Bind(
        wxEVT_SPINCTRL,
        [this](wxSpinEvent&) {
            Guarded([this] {
                if (GetValue() != m_shown)
                    Write();
            });
        },
        GetId());
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { OnUpdateUI(event); }, GetId());
}
