// The shading-correction page: switch, profiles, levels and the calibration.
#include "panels/SHCPanel.h"

#include "model/ShadingCalibrationSource.h"
#include "panels/ParameterCheckBox.h"
#include "panels/ParameterSpinCtrlFloat.h"
#include "panels/SHCCalibrationWizard.h"

#include "Lumagrab/LumagrabParams.h"
#include "widgets/AppMessages.h"
#include "widgets/PlotWindow.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>

#include <memory>

namespace {

// Edits the shading correction of one source: an enabling box, six level spins, a plot of the
// light and dark profiles, and a button that runs the calibration wizard. SetSource accepts or
// rejects the source, binds the controls to its channel and draws the curves; until then the plot
// and spins are disabled and Calibrate does nothing. Whether the controls are usable depends on
// m_supported, set from the source's color format, and on the enabling box. Calibrate clears the
// source's lookup table store before the wizard runs and stores the table afterwards.
struct SpinBinding {
    const char* name;
    uint32_t id;
};

// The spins' parameters, in the order of SHCPanel::kSpinIds.
const SpinBinding kSpinBindings[] = {
    { "SHC_Light", LU_PARAM_SHC_LIGHT },
    { "SHC_Light:1", LU_PARAM_SHC_LIGHT + 1 },
    { "SHC_Light:2", LU_PARAM_SHC_LIGHT + 2 },
    { "SHC_Dark", LU_PARAM_SHC_DARK },
    { "SHC_Dark:1", LU_PARAM_SHC_DARK + 1 },
    { "SHC_Dark:2", LU_PARAM_SHC_DARK + 2 },
};

// Destroys a wizard on every way out of the calibration.
struct DestroyWindow {
    // A wxWidgets window is disposed of with Destroy rather than delete, so that events still
    // pending for a top-level window are handled first.
    void operator()(wxWindow* window) const { window->Destroy(); }
};

} // namespace

SHCPanel::SHCPanel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
}

bool SHCPanel::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    // Cleared before creation, so a failed Create still leaves null pointers for the handlers to
    // test.
    m_source = nullptr;
    m_persistence = nullptr;
    if (!wxPanel::Create(parent, id, position, size, style, "panel"))
        return false;
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
    // Nothing is bound yet, so the plot and spins stay disabled until SetSource.
    EnableControls(false);
    return true;
}

void SHCPanel::CreateControls()
{
    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);
    m_enable = new ParameterCheckBox(this, kEnableId, _("Enable"));
    m_enable->SetValue(false);
    main->Add(m_enable, 0, wxALL, 5);
    main->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    m_plot = new PlotWindow(this, kPlotId, wxDefaultPosition, wxSize(200, 200), wxBORDER_SIMPLE);
    main->Add(m_plot, 1, wxEXPAND | wxALL, 5);

    auto* levels = new wxBoxSizer(wxHORIZONTAL);
    main->Add(levels, 0, wxALL, 5);
    auto* light = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Light"));
    auto* dark = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Dark"));
    levels->Add(light, 0, wxALL, 0);
    levels->Add(5, 5, 0, wxALL, 0);
    levels->Add(dark, 0, wxALL, 0);
    // The index ties together the id, the box and the entry of kSpinBindings: 0 to 2 go to Light
    // and 3 to 5 to Dark, so index 4 is "SHC_Dark:1" in the Dark box. Reordering one of them means
    // reordering the others.
    for (size_t i = 0; i < m_spins.size(); ++i) {
        wxStaticBoxSizer* box = i < 3 ? light : dark;
        m_spins[i] = new ParameterSpinCtrlFloat(
            box->GetStaticBox(), kSpinIds[i], wxDefaultPosition, wxSize(55, -1), wxTAB_TRAVERSAL);
        box->Add(m_spins[i], 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }

    main->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    main->Add(row, 0, wxEXPAND | wxALL, 5);
    row->AddStretchSpacer();
    row->Add(new wxButton(this, kCalibrateId, _("Calibrate")), 0, wxALL, 5);

    Bind(wxEVT_CHECKBOX, &SHCPanel::OnEnableClicked, this, kEnableId);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Calibrate(); }, kCalibrateId);
    for (int id : { kPlotId, 10025, 10008, 10013, 10002, 10026 })
        Bind(wxEVT_UPDATE_UI, &SHCPanel::OnUpdateControl, this, id);
}

void SHCPanel::SetSource(IFGSource* source, ProjectSource* persistence)
{
    auto* shading = dynamic_cast<ShadingCalibrationSource*>(source);
    // The source must both have the interface and announce the capability in its kind. A null
    // source fails the cast, and the test stops before GetKind is called on it.
    if (shading == nullptr || (source->GetKind() & kSourceShadingCalibration) == 0) {
        m_source = nullptr;
        m_persistence = nullptr;
        FindWindow(kCalibrateId)->Disable();
        return;
    }
    m_source = shading;
    m_persistence = persistence;
    LumagrabObjectRef* channel = &m_source->GetChannelRef();
    m_enable->Bind(channel, "SHC_UseIndex", LU_PARAM_SHC_USE_INDEX, false, false);
    // SetCompanion follows Bind in each pass because a value control's Bind begins by dropping its
    // companion.
    for (size_t i = 0; i < m_spins.size(); ++i) {
        m_spins[i]->Bind(channel, kSpinBindings[i].name, kSpinBindings[i].id, true, true);
        m_spins[i]->SetCompanion(LU_PARAM_SHC_ENABLE, 1);
    }

    m_supported = m_source->IsMonochrome();
    // Only monochrome sources can be corrected here. For the others the source stays set and its
    // curves are still drawn, but every control is disabled and the user is told why.
    if (m_supported) {
        FindWindow(kCalibrateId)->Enable();
        EnableControls(m_enable->GetValue());
    } else {
        FindWindow(kCalibrateId)->Disable();
        m_enable->Disable();
        EnableControls(false);
        ShowAppMessage(nullptr,
            "Lumagrab Studio does not support shading correction with the selected color format!",
            wxOK | wxICON_EXCLAMATION | wxCENTRE);
    }
    SetCurves();
}

void SHCPanel::SetCurves()
{
    // Needs a source: m_source is used without a test, so SetSource calls this only after
    // accepting one.
    const int width = m_source->GetWidth();
    PlotAxes axes;
    axes.autoScaleX = true;
    axes.yMin = 0;
    axes.yMax = m_source->GetOutDataWidth("SHC") - 1;
    m_plot->SetAxes(axes, 20);
    float* light[3] = {};
    float* dark[3] = {};
    m_source->GetProfiles(&light[0], &light[1], &light[2], true);
    m_source->GetProfiles(&dark[0], &dark[1], &dark[2], false);
    // All six planes are checked before the first curve is added, so a missing dark plane also
    // keeps the light curves from being shown.
    for (float* plane : { light[0], light[1], light[2], dark[0], dark[1], dark[2] }) {
        if (plane == nullptr || width <= 0) {
            m_plot->showCurves = false;
            return;
        }
    }
    const char* const lightNames[] = { "Red", "Green", "Blue" };
    const char* const darkNames[] = { "DashedRed", "DashedGreen", "DashedBlue" };
    for (int k = 0; k < 3; ++k)
        m_plot->AddCurve(lightNames[k], light[k], width);
    for (int k = 0; k < 3; ++k)
        m_plot->AddCurve(darkNames[k], dark[k], width);
    m_plot->showCurves = true;
}

void SHCPanel::EnableControls(bool enable)
{
    m_plot->Enable(enable);
    for (ParameterSpinCtrlFloat* spin : m_spins)
        spin->Enable(enable);
}

void SHCPanel::OnEnableClicked(wxCommandEvent&)
{
    if (m_source == nullptr)
        return;
    m_enable->Write();
    // Follows the box as it stands after Write, not the click itself.
    EnableControls(m_enable->GetValue());
}

void SHCPanel::OnUpdateControl(wxUpdateUIEvent& event)
{
    // wxWidgets sends these events again and again while idle, so for the bound ids this rule
    // prevails over an earlier call of EnableControls. A change to one must be matched in the
    // other.
    event.Enable(m_supported && m_enable->GetValue());
}

void SHCPanel::Calibrate()
{
    if (m_source == nullptr)
        return;
    // The deleter destroys the wizard on the early return below as well as at the end.
    std::unique_ptr<SHCCalibrationWizard, DestroyWindow> wizard(new SHCCalibrationWizard(this, kWizardId));
    // The source is set idle before the wizard's pages get hold of it.
    m_source->SetIdle();
    if (!wizard->SetSource(m_source))
        return;
    // From here on the function must reach StoreLut, so the return for a refused source comes
    // before this line.
    m_source->ClearLutStore();
    if (wizard->Run()) {
        // Correction is switched on in the source first; ShowValue then brings the box up to date,
        // and only after that is the box read to enable the controls.
        m_source->EnableShadingCorrection(true);
        m_enable->ShowValue();
        EnableControls(m_enable->GetValue());
        m_plot->Refresh();
    }
    // Runs for a cancelled wizard too, since the store was cleared before it opened.
    m_source->StoreLut();
}
