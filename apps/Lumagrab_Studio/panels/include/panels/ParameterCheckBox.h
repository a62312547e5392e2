// A two-state parameter shown as a check box.
#pragma once

#include "panels/ValueControl.h"

#include "widgets/CheckBoxCtrl.h"

class ParameterCheckBox : public CheckBoxCtrl, public ValueControl {
public:
    // An empty label takes the parameter's check-box mapping label at each Refresh.
    ParameterCheckBox(wxWindow* parent, wxWindowID id, const wxString& label,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = "check");

    using CheckBoxCtrl::Refresh;
    using ValueControl::Bind;
    using ValueControl::Unbind;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    bool Write() override;
    bool ShowValue() override;
    bool Refresh() override;
    void ConnectEvents() override;

private:
    bool m_useMappingLabel;
};
