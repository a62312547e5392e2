// The floating-point spin control.
#include "widgets/SpinCtrlFloat.h"

#include <wx/sizer.h>

#include "widgets/FloatText.h"
#include "widgets/FloatValidator.h"

// Edits a floating-point number in a text field with up and down arrows beside it. The text is
// what counts: GetValue parses it, and SetValue clamps a number to the range and writes it back as
// text. An arrow press goes through OnSpin to Step, which reads the text, moves it by the
// increment and stores it through SetValue.
wxIMPLEMENT_DYNAMIC_CLASS(SpinCtrlFloat, wxPanel);

SpinCtrlFloat::SpinCtrlFloat(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
    m_minimum = -1.0;
    m_maximum = 1.0;
    // The default step is the float nearest to 0.1 widened to double, about 0.1000000015, not the
    // double 0.1.
    m_increment = static_cast<double>(0.1f);
}

bool SpinCtrlFloat::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    // A width the caller did not fix leaves the field at the toolkit's default width.
    if (size.GetWidth() > kButtonWidth)
        m_textWidth = size.GetWidth() - kButtonWidth;
    m_text = nullptr;
    m_spin = nullptr;
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxPanel::Create(parent, id, position, size, style, "panel");
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    SetFloatValidator(m_text, m_valueText);
    return true;
}

void SpinCtrlFloat::CreateControls()
{
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(sizer);
    m_text = new ForwardingTextCtrl(
        this, kTextId, _("1.0"), wxDefaultPosition, wxSize(m_textWidth, -1), 0, wxDefaultValidator, "text");
    sizer->Add(m_text, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    m_spin = new wxSpinButton(
        this, kSpinId, wxDefaultPosition, wxSize(kButtonWidth, 20), wxSP_VERTICAL, "wxSpinButton");
    sizer->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    m_spin->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent& event) { OnSpin(event, true); });
    m_spin->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent& event) { OnSpin(event, false); });
}

double SpinCtrlFloat::GetValue() const
{
    // Text that does not parse reads as 0.0, even if the range excludes 0.0. Typed numbers are
    // returned as they stand, since the range is applied only in SetValue.
    return ParseFloatText(m_text->GetValue().ToStdString()).value_or(0.0);
}

void SpinCtrlFloat::SetValue(double value)
{
    m_text->SetValue(FormatFloatText(ClampFloatValue(value, m_minimum, m_maximum)));
}

void SpinCtrlFloat::SetRange(double minimum, double maximum, double increment)
{
    // The text is left as it is, so a number now outside the new range stays until the next
    // SetValue or Step.
    m_minimum = minimum;
    m_maximum = maximum;
    m_increment = increment;
}

void SpinCtrlFloat::Step(bool up)
{
    // Text that does not parse is left alone. With the range -1..1 and a step of 0.1, going up
    // from 0.95 asks for 1.05, which SetValue holds to 1.0.
    if (std::optional<double> value = ParseFloatText(m_text->GetValue().ToStdString(), true))
        SetValue(up ? *value + m_increment : *value - m_increment);
}

void SpinCtrlFloat::OnSpin(wxSpinEvent& event, bool up)
{
    Step(up);
    m_text->SetFocus();
    m_text->SelectAll();
    OnSpinChange(event);
}

// Does nothing here; OnSpin calls it last, when the new text is in place and selected.
void SpinCtrlFloat::OnSpinChange(wxSpinEvent&) { }
