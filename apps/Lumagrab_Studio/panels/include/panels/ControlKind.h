// Which value control shows a parameter, without a window.
#pragma once

class Parameter;

enum class ControlKind {
    None,
    StaticText,
    CheckBox,
    SliderAndSpin,
    SpinCtrl,
    ComboBox,
    TextCtrl,
    SpinCtrlFloat,
    FloatTextCtrl,
};

// The control the view's factory makes for a loaded record: a label for a read-only
// value of short text, a check box where the record maps onto two states, else by type
// (integers by range, floats by slider hint); None for a type no control shows.
ControlKind ChooseControlKind(Parameter& record);
