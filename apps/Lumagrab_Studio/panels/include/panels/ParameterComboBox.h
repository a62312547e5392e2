// An enumerated parameter shown as a read-only list.
#pragma once

#include "panels/ValueControl.h"

#include <wx/combobox.h>

class ParameterComboBox : public wxComboBox, public ValueControl {
public:
    // Created disabled; a Refresh that finds two items or more on a writable parameter
    // enables it.
    ParameterComboBox(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, int count = 0,
        const wxString choices[] = nullptr, long style = wxCB_READONLY,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = "comboBox");
    ParameterComboBox(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& position,
        const wxSize& size, const wxArrayString& choices, long style = wxCB_READONLY,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = "comboBox");

    using ValueControl::Bind;
    using ValueControl::Unbind;
    using wxComboBox::Refresh;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    // False (nothing written) without a selected item.
    bool Write() override;
    bool ShowValue() override;
    // The items anew; a current value outside them is appended (with the append-current
    // flag) or the first item chosen.
    bool Refresh() override;
    void ConnectEvents() override;
    // No items, disabled.
    void ClearItems();

    bool IsForcedDisabled() const { return m_forcedDisabled; }

    bool appendCurrent = true;

private:
    bool m_forcedDisabled = true;
};
