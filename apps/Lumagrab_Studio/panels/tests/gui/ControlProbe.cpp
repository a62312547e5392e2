// Reading value controls' widgets in tests.
#include "ControlProbe.h"

#include "panels/ParameterCheckBox.h"
#include "panels/ParameterComboBox.h"
#include "panels/ParameterFloatTextCtrl.h"
#include "panels/ParameterSliderAndSpin.h"
#include "panels/ParameterSpinCtrl.h"
#include "panels/ParameterSpinCtrlFloat.h"
#include "panels/ParameterStaticText.h"
#include "panels/ParameterTextCtrl.h"

namespace PanelsTests {

// Reads what a control's widget displays, so a test compares the visible result and not a value
// held inside the control. Both functions cast from ValueControl to another type at run time;
// Shown tries the concrete classes in turn and lets the first match answer.
wxWindow* WindowOf(ValueControl* control)
{
    return dynamic_cast<wxWindow*>(control);
}

std::string Shown(ValueControl* control)
{
    if (auto* c = dynamic_cast<ParameterCheckBox*>(control))
        return c->GetValue() ? "1" : "0";
    if (auto* c = dynamic_cast<ParameterComboBox*>(control))
        return c->GetStringSelection().utf8_string();
    if (auto* c = dynamic_cast<ParameterSpinCtrl*>(control))
        return std::to_string(c->GetValue());
    // The number comes from the spin half; the slider half holds a coarser position, for example
    // 55 where the spin holds 550.
    if (auto* c = dynamic_cast<ParameterSliderAndSpin*>(control))
        return std::to_string(c->GetSpinCtrl()->GetValue());
    if (auto* c = dynamic_cast<ParameterSpinCtrlFloat*>(control))
        return c->GetTextCtrl()->GetValue().utf8_string();
    if (auto* c = dynamic_cast<ParameterFloatTextCtrl*>(control))
        return c->GetValue().utf8_string();
    if (auto* c = dynamic_cast<ParameterTextCtrl*>(control))
        return c->GetValue().utf8_string();
    if (auto* c = dynamic_cast<ParameterStaticText*>(control))
        return c->GetLabel().utf8_string();
    // Reached for null and for a class not tried above; a widget showing an empty text gives the
    // same answer.
    return "";
}

} // namespace PanelsTests
