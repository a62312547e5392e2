// A read-only parameter shown as a label.
#pragma once

#include "panels/ValueControl.h"

#include "widgets/StaticTextCtrl.h"

class ParameterStaticText : public StaticTextCtrl, public ValueControl {
public:
    ParameterStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
        const wxString& name = "staticText");

    using StaticTextCtrl::Refresh;
    using ValueControl::Bind;
    using ValueControl::Refresh;
    using ValueControl::Unbind;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    // The label := the current value (integers "%d", floats "%f", enumerated and text
    // values as read); other types keep it. Always false: nothing is written here.
    bool ShowValue() override;
};
