// The parameter list's editor and row style.
#include "panels/ListRules.h"

#include "Lumagrab/Lumagrab.h"

// Maps a parameter's type to its list editor, and its validity and access to a row style; only
// integers heed needsWideControl, and unknown types get no editor.
ListEditor ChooseListEditor(int32_t type, bool needsWideControl)
{
    switch (type) {
    case LU_TYPE_INT:
        return needsWideControl ? ListEditor::SliderAndSpin : ListEditor::SpinCtrl;
    case LU_TYPE_ENUM:
        return ListEditor::ComboBox;
    case LU_TYPE_STRING:
        return ListEditor::TextCtrl;
    case LU_TYPE_FLOAT:
        return ListEditor::FloatTextCtrl;
    default:
        return ListEditor::None;
    }
}

// Invalid wins over read-only: a row that is both is red and bold.
RowStyle ChooseRowStyle(bool valid, bool readOnly)
{
    RowStyle style;
    if (!valid) {
        style.colour = RowStyle::Red;
        style.bold = true;
    } else if (readOnly) {
        style.colour = RowStyle::Grey;
    }
    return style;
}
