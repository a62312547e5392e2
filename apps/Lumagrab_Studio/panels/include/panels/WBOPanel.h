// The "White Balance" page of the properties window.
#pragma once

#include "panels/ParameterView.h"

#include <wx/panel.h>
#include <wx/radiobut.h>

#include <array>

class IFGSource;
class ParameterSpinCtrl;
class ProjectSource;

// Chooses how the board balances white ("Mode": once, continuous, manual, none), edits
// the search area the view draws as an overlay, and shows the three gains, re-read every
// tick while an automatic mode runs. Its controls write through the source's persistence
// and follow its broadcasts. GUI thread only.
class WBOPanel : public wxPanel, public ParameterView {
public:
    // Radio ids in the order of kModes.
    static constexpr int kOnceId = 10005;
    static constexpr int kContinuousId = 10006;
    static constexpr int kManualId = 10007;
    static constexpr int kNoneId = 10014;
    static constexpr int kDefaultId = 10032;
    static constexpr int kOrgXId = 10028;
    static constexpr int kOrgYId = 10029;
    static constexpr int kWidthId = 10030;
    static constexpr int kHeightId = 10031;
    static constexpr int kGainRedId = 10033;
    static constexpr int kGainGreenId = 10045;
    static constexpr int kGainBlueId = 10046;

    WBOPanel();
    WBOPanel(wxWindow* parent, wxWindowID id, const wxString& caption = "WhiteBalance",
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
        long style = wxTAB_TRAVERSAL);
    ~WBOPanel() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption = "WhiteBalance",
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
        long style = wxTAB_TRAVERSAL);

    // Binds the panel once, after construction; the persistence may be null.
    void SetSource(IFGSource* source, ProjectSource* persistence);
    // Stops listening to the persistence (not while the studio closes).
    void Detach();

    using wxPanel::Refresh;
    // The controls are bound once: nothing to rebuild.
    void Refresh() override { }
    void OnChanged(Broadcaster* broadcaster) override;
    void OnTick() override;

    // Selects the radio of the driver's "Mode"; none for a value outside 1..4.
    void RefreshMode();
    // The mode of the selected radio; 0 when none is.
    int SelectedMode() const;

    wxRadioButton* GetModeRadio(int mode) const;
    ParameterSpinCtrl* GetSpin(int id) const;
    ValueControl& GetModeControl() { return m_modeControl; }

    // The mode value each radio stands for, in the layout's order.
    static constexpr std::array<int, 4> kModes = { 4, 3, 2, 1 };

private:
    void CreateControls();
    void ApplyMode(wxCommandEvent& event);
    void OnDefault(wxCommandEvent& event);
    void OnUpdateMode(wxUpdateUIEvent& event);
    void OnUpdateDefault(wxUpdateUIEvent& event);
    void ClearPointers();

    std::array<wxRadioButton*, 4> m_radios {};
    // GTK keeps one radio of a group checked: this hidden one stands for "none".
    wxRadioButton* m_noRadio = nullptr;
    ParameterSpinCtrl* m_orgX = nullptr;
    ParameterSpinCtrl* m_orgY = nullptr;
    ParameterSpinCtrl* m_width = nullptr;
    ParameterSpinCtrl* m_height = nullptr;
    ParameterSpinCtrl* m_gainRed = nullptr;
    ParameterSpinCtrl* m_gainGreen = nullptr;
    ParameterSpinCtrl* m_gainBlue = nullptr;
    IFGSource* m_source = nullptr;
    ProjectSource* m_persistence = nullptr;
    ValueControl m_modeControl;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(WBOPanel);
};
