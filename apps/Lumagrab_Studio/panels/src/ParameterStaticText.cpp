// A label that shows a parameter's current value.
#include "panels/ParameterStaticText.h"

#include "widgets/FloatText.h"

#include <cstdio>

ParameterStaticText::ParameterStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
    const wxPoint& position, const wxSize& size, long style, const wxString& name)
    : StaticTextCtrl(parent, id, label, position, size, style, name)
{
}

bool ParameterStaticText::ShowValue()
{
    if (ref == nullptr)
        return false;
    // The bound record reads information and value once; what it read is what is shown.
    if (record == nullptr)
        record = std::make_unique<Parameter>(ref, id, true, "");
    Parameter& fresh = *record;
    if (!fresh.Refresh())
        return false;
    char text[64];
    switch (fresh.GetType()) {
    case LU_TYPE_INT:
        std::snprintf(text, sizeof text, "%d", fresh.intValue);
        SetLabel(text);
        break;
    case LU_TYPE_ENUM:
    case LU_TYPE_STRING:
        SetLabel(wxString::FromUTF8(fresh.textValue));
        break;
    case LU_TYPE_FLOAT:
        SetLabel(FormatFloatText(fresh.floatValue, 6));
        break;
    default:
        break;
    }
    return false;
}
