// An integer parameter of a wide or negative range shown as a spin control.
#pragma once

#include "panels/ValueControl.h"

#include "widgets/ForwardingSpinCtrl.h"

class ParameterSpinCtrl : public ForwardingSpinCtrl, public ValueControl {
public:
    ParameterSpinCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxSP_ARROW_KEYS, int minValue = 0, int maxValue = 100, int initial = 0,
        const wxString& name = "wxSpinCtrl");

    using ForwardingSpinCtrl::Refresh;
    using ValueControl::Bind;
    using ValueControl::Unbind;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    bool Write() override;
    bool ShowValue() override;
    // Range and value from a fresh record; false (nothing changed) when it cannot load.
    bool Refresh() override;
    // Writes the default, shows what the driver holds, then tells the listeners.
    void ResetToDefault() override;
    void ConnectEvents() override;

private:
    // The value last written or shown: the toolkit's commit of a value already written
    // (after Enter, at focus loss) is no new change.
    int m_shown = 0;
};
