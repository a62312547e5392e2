// Acquiring or resetting one background profile, and drawing it.
#include "panels/SHCCalibrationPanel.h"

#include "model/CriticalSectionGuard.h"
#include "model/ShadingCalibrationSource.h"

#include "shell_services/BitmapRegistry.h"
#include "widgets/AppMessages.h"
#include "widgets/PlotWindow.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// Shows one background profile, light or dark, as three curves, and lets the user acquire it from
// the camera or reset it. SetSource chooses the source and the side, hands the three planes to the
// plot and must come after a successful Create, which builds the plot. Acquire and Reset then work
// on that same side through m_source and m_light; they add no curves, but decide whether the plot
// shows them and repaint it. Without a source both do nothing.
SHCCalibrationPanel::SHCCalibrationPanel(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
}

bool SHCCalibrationPanel::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    // Set before the window exists, so even a failed creation leaves a null source for Acquire and
    // Reset to test.
    m_source = nullptr;
    m_light = true;
    if (!wxPanel::Create(parent, id, position, size, style, "panel"))
        return false;
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void SHCCalibrationPanel::CreateControls()
{
    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);
    main->Add(new wxStaticText(this, wxID_STATIC, _("Click on the \"Camera\" to acquire the background.")), 0,
        wxALL, 5);
    main->Add(
        new wxStaticText(this, wxID_STATIC, _("Click on \"Reset\" to use a uniform background instead.")), 0,
        wxALL, 5);
    m_plot = new PlotWindow(this, kPlotId, wxDefaultPosition, wxSize(350, 175), wxBORDER_SIMPLE);
    main->Add(m_plot, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    main->Add(row, 0, wxEXPAND | wxALL, 5);
    auto* camera = new wxBitmapButton(this, kAcquireId, BitmapRegistry::GetBitmap("camera"));
    camera->SetToolTip(_("Acquire background from camera"));
    row->Add(camera, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->AddStretchSpacer();
    row->Add(new wxButton(this, kResetId, _("Reset")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Acquire(); }, kAcquireId);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Reset(); }, kResetId);
}

void SHCCalibrationPanel::SetSource(ShadingCalibrationSource* source, bool light)
{
    m_source = source;
    m_light = light;
    // Detaching hides the curves and stops here, before anything is asked of the source.
    if (m_source == nullptr) {
        m_plot->showCurves = false;
        return;
    }
    float* planes[3] = {};
    m_source->GetProfiles(&planes[0], &planes[1], &planes[2], light);
    const int width = m_source->GetWidth();
    PlotAxes axes;
    axes.autoScaleX = true;
    axes.yMin = 0;
    // The axis ends at the highest level, not at the number of levels: a width of 256 gives 0 to
    // 255.
    axes.yMax = m_source->GetOutDataWidth("SHC") - 1;
    m_plot->SetAxes(axes, 20);
    // The curves are drawn as a set: one missing plane, or no width, hides them all.
    if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr || width <= 0) {
        m_plot->showCurves = false;
        return;
    }
    const char* const light_[] = { "Red", "Green", "Blue" };
    const char* const dark[] = { "DashedRed", "DashedGreen", "DashedBlue" };
    for (int k = 0; k < 3; ++k)
        m_plot->AddCurve(light ? light_[k] : dark[k], planes[k], width);
    m_plot->showCurves = true;
}

void SHCCalibrationPanel::Acquire()
{
    if (m_source == nullptr)
        return;
    {
        // The list is read under the source's lock, as the signal thread reads it.
        CriticalSectionGuard guard(m_source->GetLock());
        m_source->GetListeners().Broadcast(2);
    }
    // The guard's block has closed by now, so the build does not run under the lock taken for the
    // broadcast. Results 1 and 2 are always reported; any other result leaves the plot untouched
    // unless the source is live.
    const int result = m_source->BuildBackground(m_light);
    // A failed build is told whatever state it left the source in: the user must not
    // finish with a profile that was not built unaware of it.
    if (result != 1 && result != 2 && m_source->GetState() != kStateLive)
        return;
    // Both 1 and 2 show the source's error text, but only 1 hides the curves: after 2 there is
    // still a profile on display. An unlisted result hides them without a message.
    switch (result) {
    case 0:
        m_plot->showCurves = true;
        break;
    case 1:
        ShowAppMessage(this, m_source->GetErrorText(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
        m_plot->showCurves = false;
        break;
    case 2:
        ShowAppMessage(this, m_source->GetErrorText(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
        m_plot->showCurves = true;
        break;
    default:
        m_plot->showCurves = false;
        break;
    }
    m_plot->Refresh();
}

void SHCCalibrationPanel::Reset()
{
    if (m_source == nullptr)
        return;
    // Only the side this panel was given is reset, so a light panel leaves the dark profile alone.
    m_source->ResetProfile(m_light);
    m_plot->showCurves = true;
    m_plot->Refresh();
}
