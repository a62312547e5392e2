// A slider and an integer spin control side by side or stacked; the derived editor keeps
// them in step.
#pragma once

#include <wx/panel.h>

#include "widgets/ForwardingSlider.h"
#include "widgets/ForwardingSpinCtrl.h"

class SliderAndSpinPanel : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(SliderAndSpinPanel);

public:
    // The orientation may be changed between the default constructor and Create.
    SliderAndSpinPanel() = default;
    SliderAndSpinPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    // Spin range, slider range, then SetValue.
    virtual void SetValues(int value, int minimum, int maximum);
    // Spin value, then slider position.
    virtual void SetValue(int value);

    void SetOrientation(int orientation) { m_orientation = orientation; }
    ForwardingSlider* GetSlider() const { return m_slider; }
    ForwardingSpinCtrl* GetSpinCtrl() const { return m_spin; }

protected:
    void CreateControls();

    ForwardingSlider* m_slider = nullptr;
    ForwardingSpinCtrl* m_spin = nullptr;
    int m_orientation = wxHORIZONTAL;
};
