// The slider-and-spin panel.
#include "widgets/SliderAndSpinPanel.h"

#include <wx/sizer.h>

// Shows one integer in two ways, on a slider and in a spin control beside or above it. Create
// builds the panel and then, through CreateControls, the two children, laid out by m_orientation.
// SetValues gives both children the same range and then the value, and SetValue writes the value
// to both, so a change made through this panel keeps them in step.
wxIMPLEMENT_DYNAMIC_CLASS(SliderAndSpinPanel, wxPanel);

SliderAndSpinPanel::SliderAndSpinPanel(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
}

bool SliderAndSpinPanel::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    m_slider = nullptr;
    m_spin = nullptr;
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxPanel::Create(parent, id, position, size, style, "panel");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void SliderAndSpinPanel::CreateControls()
{
    // The layout is chosen once, while the children are built, so m_orientation must already hold
    // its value when Create runs.
    bool horizontal = m_orientation == wxHORIZONTAL;
    m_slider = new ForwardingSlider(this, wxID_ANY, 0, 0, 100, wxDefaultPosition,
        horizontal ? wxSize(80, 20) : wxSize(85, 15), wxSL_HORIZONTAL, wxDefaultValidator, "slider");
    m_spin = new ForwardingSpinCtrl(this, wxID_ANY, "0", wxDefaultPosition, wxSize(horizontal ? 80 : 85, -1),
        wxSP_ARROW_KEYS, 0, 100, 0, "wxSpinCtrl");
    if (horizontal) {
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        SetSizer(sizer);
        sizer->Add(m_slider, 1, wxALIGN_BOTTOM, 5);
        sizer->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    } else {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        SetSizer(sizer);
        SetAutoLayout(true);
        sizer->Add(m_spin, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);
        sizer->Add(m_slider, 1, wxEXPAND | wxTOP, 2);
    }
}

void SliderAndSpinPanel::SetValues(int value, int minimum, int maximum)
{
    // The ranges go first because the controls hold a value to their current range: from 0..100 to
    // 0..500 with value 300, setting the value first would meet the old limit of 100.
    m_spin->SetRange(minimum, maximum);
    m_slider->SetRange(minimum, maximum);
    SetValue(value);
}

void SliderAndSpinPanel::SetValue(int value)
{
    m_spin->SetValue(value);
    m_slider->SetValue(value);
}
