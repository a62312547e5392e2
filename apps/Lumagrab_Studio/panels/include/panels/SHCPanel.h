// The "Shading Correction" page of the properties window.
#pragma once

#include <wx/panel.h>

#include <array>

class IFGSource;
class ParameterCheckBox;
class ParameterSpinCtrlFloat;
class PlotWindow;
class ProjectSource;
class ShadingCalibrationSource;

// Switches a shading board's correction on and off, draws the source's light and dark
// profiles, edits each component's light and dark level and starts the calibration
// wizard, whose finished profiles it installs. Its writes are not recorded in the
// user settings. GUI thread only.
class SHCPanel : public wxPanel {
public:
    static constexpr int kEnableId = 10000;
    static constexpr int kPlotId = 10011;
    static constexpr int kCalibrateId = 10015;
    static constexpr int kWizardId = 10020;
    // Light spins 1 to 3, dark spins 1 to 3 (the last two share their id).
    static constexpr std::array<int, 6> kSpinIds = { 10025, 10008, 10013, 10002, 10026, 10026 };

    SHCPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxSize(400, 300), long style = 0);

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);

    // Binds the panel once, after construction; a source of another kind leaves it
    // unbound with "Calibrate" disabled.
    void SetSource(IFGSource* source, ProjectSource* persistence);

    // The plot and the six spins together; "Calibrate" and "Enable" stay as they are.
    void EnableControls(bool enable);
    // "Calibrate": the wizard, then its profiles installed when finished.
    void Calibrate();

    bool IsBound() const { return m_source != nullptr; }
    ParameterCheckBox* GetEnable() const { return m_enable; }
    PlotWindow* GetPlot() const { return m_plot; }
    ParameterSpinCtrlFloat* GetSpin(int index) const { return m_spins[index]; }

private:
    void CreateControls();
    void OnEnableClicked(wxCommandEvent& event);
    void OnUpdateControl(wxUpdateUIEvent& event);
    // Draws the source's two profiles, or nothing when either cannot be had.
    void SetCurves();

    ParameterCheckBox* m_enable = nullptr;
    PlotWindow* m_plot = nullptr;
    std::array<ParameterSpinCtrlFloat*, 6> m_spins {};
    ShadingCalibrationSource* m_source = nullptr;
    ProjectSource* m_persistence = nullptr;
    // The channel's colour format is one the correction works with.
    bool m_supported = false;
};
