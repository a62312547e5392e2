// An integer parameter of a modest range shown as a slider beside a spin control.
#pragma once

#include "panels/SliderScale.h"
#include "panels/ValueControl.h"

#include "widgets/SliderAndSpinPanel.h"

// The spin control holds the value, the slider a position (SliderScale: logarithmic
// for large ranges). A slider drag writes once, when the thumb is let go.
class ParameterSliderAndSpin : public SliderAndSpinPanel, public ValueControl {
public:
    // Then SetOrientation and Create.
    ParameterSliderAndSpin() = default;
    ParameterSliderAndSpin(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    using SliderAndSpinPanel::Refresh;
    using SliderAndSpinPanel::SetValue;
    using ValueControl::Bind;
    using ValueControl::Unbind;
    using wxEvtHandler::Bind;
    using wxEvtHandler::Unbind;

    void SetValues(int value, int minimum, int maximum) override;
    void SetValue(int value) override;

    // As the base, with a scale chosen from the parameter's range.
    bool Bind(LumagrabObjectRef* ref, const std::string& displayName, uint32_t id, bool connect,
        bool fixedEnable) override;
    bool Write() override;
    bool ShowValue() override;
    bool Refresh() override;
    void ConnectEvents() override;

    const SliderScale& GetScale() const { return m_scale; }

protected:
    void PrepareCommit() override;

private:
    void OnSlider(int position, bool write);

    SliderScale m_scale;
    int m_shown = 0;
    // The slider's range must follow a new scale even when the value range is the same.
    bool m_scaleChanged = true;
};
