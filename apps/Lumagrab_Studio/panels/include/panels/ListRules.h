// The parameter list's choices, without a window.
#pragma once

#include <cstdint>

// The editor the list binds to a selected row.
enum class ListEditor { None, ComboBox, TextCtrl, SpinCtrl, SliderAndSpin, FloatTextCtrl };

// By type only: an enumeration with a check-box mapping is still a combo box, a float
// with a slider hint still a float text. None for a type without an editor.
ListEditor ChooseListEditor(int32_t type, bool needsWideControl);

// How a row looks: a value outside the allowed ones in bold red, read-only rows grey.
struct RowStyle {
    enum Colour { Black, Grey, Red };
    Colour colour = Black;
    bool bold = false;
};
RowStyle ChooseRowStyle(bool valid, bool readOnly);
