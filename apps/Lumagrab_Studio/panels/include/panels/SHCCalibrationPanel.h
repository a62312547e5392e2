// One background profile of a shading-calibration source: acquired or reset, and drawn.
#pragma once

#include <wx/panel.h>

class PlotWindow;
class ShadingCalibrationSource;

// The panel of each page of the calibration wizard: "Camera" acquires the light (or
// dark) profile from one triggered image, "Reset" makes it uniform; the plot draws the
// source's live profile buffers. GUI thread only.
class SHCCalibrationPanel : public wxPanel {
public:
    static constexpr int kPlotId = 10016;
    static constexpr int kAcquireId = 10017;
    static constexpr int kResetId = 10019;

    SHCCalibrationPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);

    // Binds the panel to the light (flag set) or dark profile of the source.
    void SetSource(ShadingCalibrationSource* source, bool light);

    PlotWindow* GetPlot() const { return m_plot; }
    bool IsLight() const { return m_light; }

    // The buttons' actions: "Camera" blocks up to the source's build time-out.
    void Acquire();
    void Reset();

private:
    void CreateControls();

    PlotWindow* m_plot = nullptr;
    ShadingCalibrationSource* m_source = nullptr;
    bool m_light = true;
};
