// A text field with an up/down button editing a floating-point number within a range,
// shown with two decimals.
#pragma once

#include <wx/panel.h>
#include <wx/spinbutt.h>

#include "widgets/ForwardingTextCtrl.h"

class SpinCtrlFloat : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(SpinCtrlFloat);

public:
    static constexpr int kTextId = 10005;
    static constexpr int kSpinId = 10006;
    static constexpr int kButtonWidth = 16;

    SpinCtrlFloat() = default;
    SpinCtrlFloat(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    // The field's number; ',' reads as the decimal point; 0.0 when it is no number.
    double GetValue() const;
    // Shows the value clamped to the range (1e-6 tolerance) with "%.2f".
    void SetValue(double value);
    void SetRange(double minimum, double maximum, double increment);
    // One step with the increment, only when the whole text is a number.
    void Step(bool up);
    // Called after every step of the spin button; the base does nothing.
    virtual void OnSpinChange(wxSpinEvent& event);

    ForwardingTextCtrl* GetTextCtrl() const { return m_text; }
    wxSpinButton* GetSpinButton() const { return m_spin; }

protected:
    void CreateControls();

    ForwardingTextCtrl* m_text = nullptr;
    wxSpinButton* m_spin = nullptr;
    double m_increment = static_cast<double>(0.1f);
    double m_maximum = 1.0;
    double m_minimum = -1.0;
    wxString m_valueText;
    int m_textWidth = -1;

private:
    void OnSpin(wxSpinEvent& event, bool up);
};
