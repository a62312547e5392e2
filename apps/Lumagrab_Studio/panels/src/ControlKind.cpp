// The factory's choice of control for a record.
#include "panels/ControlKind.h"

#include "model/Parameter.h"

// Picks the control for a record by the first rule that matches, so the order counts: read-only
// short text wins over a check box, and an applicable check box wins over the type, even for an
// integer or enum.
ControlKind ChooseControlKind(Parameter& record)
{
    if (record.IsReadOnly() && record.IsTextShort())
        return ControlKind::StaticText;
    if (record.checkBox.applicable)
        return ControlKind::CheckBox;
    switch (record.GetType()) {
    case LU_TYPE_INT:
        return record.NeedsWideControl() ? ControlKind::SliderAndSpin : ControlKind::SpinCtrl;
    case LU_TYPE_ENUM:
        return ControlKind::ComboBox;
    case LU_TYPE_STRING:
        return ControlKind::TextCtrl;
    case LU_TYPE_FLOAT:
        return record.floatRange.applicable ? ControlKind::SpinCtrlFloat : ControlKind::FloatTextCtrl;
    default:
        return ControlKind::None;
    }
}
