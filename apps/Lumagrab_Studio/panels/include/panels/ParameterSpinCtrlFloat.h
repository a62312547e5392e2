// A floating-point parameter with a slider hint shown as a stepping number field.
#pragma once

#include "panels/ValueControl.h"

#include "widgets/SpinCtrlFloat.h"

class ParameterSpinCtrlFloat : public SpinCtrlFloat, public ValueControl {
public:
    ParameterSpinCtrlFloat(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = 0);

    using SpinCtrlFloat::Refresh;
    using ValueControl::Bind;
    using ValueControl::Unbind;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    bool Write() override;
    bool ShowValue() override;
    // The hint's range and step, then the value; false when the record cannot load.
    bool Refresh() override;
    void ConnectEvents() override;
    // An arrow step writes.
    void OnSpinChange(wxSpinEvent& event) override;
};
