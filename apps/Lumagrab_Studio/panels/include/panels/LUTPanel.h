// The "Lookup Table" page of the properties window.
#pragma once

#include "model/Parameter.h"
#include "panels/ParameterView.h"

#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <vector>

class IFGSource;
class IndustrialCameraSource;
class PlotWindow;
class ProjectSource;
class wxBoxSizer;
class wxCheckBox;
class wxRadioButton;
class wxStaticBoxSizer;
class wxStaticText;

// The lookup-table method of an industrial camera's channel (response control,
// emphasis, threshold), its parameters on a page (one value for every component in the
// normal view, one per component in the expert view), and the tables the driver stores
// in the channel's LUT surface drawn as curves. The studio never computes a table: it
// writes the parameters and asks the driver to store. GUI thread only.
class LUTPanel : public wxPanel, public ParameterView {
public:
    static constexpr int kResetId = 10001;
    static constexpr int kColourPlotId = 10002;
    static constexpr int kPlaceholderId = 10003;
    static constexpr int kMonoPlotId = 10009;
    static constexpr int kResponseControlId = 10038;
    static constexpr int kEmphasisId = 10039;
    static constexpr int kThresholdId = 10040;
    // "R", "G", "B", "Y".
    static constexpr int kFirstCheckId = 10041;

    LUTPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxSize(400, 300), long style = 0);
    ~LUTPanel() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);

    // Binds the panel once, after construction; a source of another kind leaves it
    // unbound with no curves.
    void SetSource(IFGSource* source, ProjectSource* persistence);
    // The "table" button: false when the user cancels.
    bool ToggleView();
    // The channel's colour format names "RGB" (false without a source).
    bool IsColourFormat() const;
    bool HasLuminance() const;
    // Stops listening to the persistence (not while the studio closes).
    void Detach();
    // The "Reset" button: reloads the driver's table and tells the persistence.
    void ResetLut();

    using wxPanel::Refresh;
    // The page holds the controls: nothing to rebuild here.
    void Refresh() override { }
    void OnChanged(Broadcaster* broadcaster) override;

    bool IsExpert() const { return m_expert; }
    bool IsBound() const { return m_camera != nullptr; }
    // The method of the selected radio: 1, 2 or 3; 0 when none is.
    int SelectedMethod() const;
    PlotWindow* GetMonoPlot() const { return m_monoPlot; }
    PlotWindow* GetColourPlot() const { return m_colourPlot; }
    wxCheckBox* GetComponentCheck(int index) const { return m_checks[index]; }
    wxWindow* GetPage() const { return m_page; }
    ParameterView* GetPageView() const { return m_pageView; }
    wxRadioButton* GetMethodRadio(int method) const { return m_radios[method - 1]; }
    wxStaticText* GetHint() const { return m_hint; }
    const std::vector<Parameter>& GetParameterList() const { return m_list; }

private:
    void CreateControls();
    void OnMethodSelected(wxCommandEvent& event);
    void OnComponentChecked(wxCommandEvent& event);
    void OnReset(wxCommandEvent& event);

    // Writes the selected method and asks for a store; false (shown) when refused.
    bool ApplyMethod();
    bool NeedsExpertView();
    void BuildParameterList();
    void UpdateView();
    void UpdatePlot();
    void RebuildPage();
    void ReplacePage();
    void RefreshVisiblePlot();
    // Reads the colour format; empty (the refusal shown) when it cannot be read.
    std::string ColourFormat() const;

    std::array<wxRadioButton*, 3> m_radios {};
    // GTK keeps one radio of a group checked: this hidden one stands for "none".
    wxRadioButton* m_noRadio = nullptr;
    PlotWindow* m_monoPlot = nullptr;
    PlotWindow* m_colourPlot = nullptr;
    wxBoxSizer* m_content = nullptr;
    wxStaticBoxSizer* m_colourBox = nullptr;
    std::array<wxCheckBox*, 4> m_checks {};
    wxWindow* m_page = nullptr;
    ParameterView* m_pageView = nullptr;
    wxStaticText* m_hint = nullptr;

    IFGSource* m_source = nullptr;
    IndustrialCameraSource* m_camera = nullptr;
    ProjectSource* m_persistence = nullptr;
    bool m_expert = false;
    std::vector<Parameter> m_list;
    ValueControl m_methodControl;
};
