// The number field bound to a floating-point parameter.
#include "panels/ParameterFloatTextCtrl.h"

#include "tools/ToolsException.h"
#include "widgets/FloatText.h"
#include "widgets/FloatValidator.h"

#include <cmath>

ParameterFloatTextCtrl::ParameterFloatTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
    const wxPoint& position, const wxSize& size, long style, const wxValidator& validator,
    const wxString& name)
    : ForwardingTextCtrl(parent, id, value, position, size, style, validator, name)
{
    SetFloatValidator(this, m_text);
}

bool ParameterFloatTextCtrl::Write()
{
    const std::string text = GetValue().utf8_string();
    return WriteThrough([this, &text] {
        const std::optional<double> value = ParseFloatText(text, true);
        // The field admits digits, '.', ',' and '-' in any order; "nan" and overflowing
        // exponents come only from a pasted text, but reach the same end.
        if (!value || !std::isfinite(*value))
            throw Corvane::LumagrabStudio::Tools::Exception("The given value is not a float number", 0);
        if (record)
            record->WriteFloat(*value);
    });
}

bool ParameterFloatTextCtrl::ShowValue()
{
    modified = false;
    if (!record)
        return false;
    try {
        ChangeValue(FormatFloatText(record->ReadFloat(), 6));
    } catch (const Corvane::Exception&) {
        return false;
    }
    return true;
}

void ParameterFloatTextCtrl::ConnectEvents()
{
    writeOnTextEnter = true;
    SetListener(&forwarder);
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { OnUpdateUI(event); }, GetId());
}
