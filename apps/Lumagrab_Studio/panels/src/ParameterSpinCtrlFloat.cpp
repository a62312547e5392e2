// The stepping number field bound to a floating-point parameter.
#include "panels/ParameterSpinCtrlFloat.h"

// Edits a floating-point parameter in a stepping number field. Refresh, ShowValue and Write all
// work on the bound record and return false without one. A spin event writes straight away, with
// no comparison against the value shown before.
ParameterSpinCtrlFloat::ParameterSpinCtrlFloat(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : SpinCtrlFloat(parent, id, position, size, style)
{
}

bool ParameterSpinCtrlFloat::Write()
{
    modified = false;
    if (!record)
        return false;
    const double value = GetValue();
    return WriteThrough([this, value] { record->WriteFloat(value); });
}

bool ParameterSpinCtrlFloat::ShowValue()
{
    modified = false;
    if (!record)
        return false;
    SetValue(record->ReadFloat());
    return true;
}

bool ParameterSpinCtrlFloat::Refresh()
{
    if (!record || !record->Refresh())
        return false;
    // The limits and step go in before the value, so that the value is set against the parameter's
    // current range.
    SetRange(record->floatRange.minimum, record->floatRange.maximum, record->floatRange.step);
    SetValue(record->ReadFloat());
    return true;
}

void ParameterSpinCtrlFloat::ConnectEvents()
{
    writeOnTextEnter = true;
    m_text->SetListener(&forwarder);
    // With fixedEnable set, no update-UI handler is bound, so OnUpdateUI does not run from that
    // event.
    if (!fixedEnable)
        Bind(
            wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { OnUpdateUI(event); }, GetId());
}

void ParameterSpinCtrlFloat::OnSpinChange(wxSpinEvent&)
{
    Guarded([this] { Write(); });
}
