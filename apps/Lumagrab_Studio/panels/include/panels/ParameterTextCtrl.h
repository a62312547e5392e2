// A string parameter shown as a text field.
#pragma once

#include "panels/ValueControl.h"

#include "widgets/ForwardingTextCtrl.h"

class ParameterTextCtrl : public ForwardingTextCtrl, public ValueControl {
public:
    ParameterTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = "text");

    using ForwardingTextCtrl::Refresh;
    using ValueControl::Bind;
    using ValueControl::Unbind;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    bool Write() override;
    bool ShowValue() override;
    // A read-only parameter's text cannot be edited; then ShowValue.
    bool Refresh() override;
    void ConnectEvents() override;
};
