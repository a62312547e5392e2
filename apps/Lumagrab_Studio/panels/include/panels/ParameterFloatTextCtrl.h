// A floating-point parameter without a slider hint shown as a number field.
#pragma once

#include "panels/ValueControl.h"

#include "widgets/ForwardingTextCtrl.h"

// Numbers are read and written with '.' (',' read as '.') whatever the locale.
class ParameterFloatTextCtrl : public ForwardingTextCtrl, public ValueControl {
public:
    ParameterFloatTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = "text");

    using ForwardingTextCtrl::Refresh;
    using ValueControl::Bind;
    using ValueControl::Unbind;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    // A text that is not wholly one finite number writes nothing: "The given value is
    // not a float number"; then, as for a refusal, the stored value is shown again.
    bool Write() override;
    // "%f"; false when anything fails (the text stays).
    bool ShowValue() override;
    void ConnectEvents() override;

private:
    wxString m_text;
};
