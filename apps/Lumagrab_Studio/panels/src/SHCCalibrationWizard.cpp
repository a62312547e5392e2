// The calibration wizard and its two pages.
#include "panels/SHCCalibrationWizard.h"

#include "panels/SHCCalibrationPanel.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

namespace {

// The page's titled box holding its panel.
SHCCalibrationPanel* BuildPage(wxWizardPageSimple& page, const wxString& title, int panelId)
{
    auto* main = new wxBoxSizer(wxVERTICAL);
    page.SetSizer(main);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, &page, title);
    main->Add(box, 1, wxEXPAND | wxALL, 5);
    // The panel's parent is the static box, not the page, as wxWidgets expects of windows laid out
    // inside a static box sizer.
    auto* panel = new SHCCalibrationPanel(
        box->GetStaticBox(), panelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    box->Add(panel, 2, wxEXPAND | wxALL, 5);
    main->Fit(&page);
    return panel;
}

} // namespace

LightBackgroundWizardPage::LightBackgroundWizardPage(wxWizard* parent)
    : wxWizardPageSimple(parent)
{
    m_panel = BuildPage(*this, _("Light background"), kPanelId);
}

DarkBackgroundWizardPage::DarkBackgroundWizardPage(wxWizard* parent)
    : wxWizardPageSimple(parent)
{
    m_panel = BuildPage(*this, _("Dark background"), kPanelId);
}

SHCCalibrationWizard::SHCCalibrationWizard(wxWindow* parent, wxWindowID id, const wxPoint& position)
{
    // Extra styles must be set before Create, because the wizard decides on its Help button while
    // it builds its button row.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS | wxWIZARD_EX_HELPBUTTON);
    Create(parent, id, _("Shading Corrector Calibration"), wxNullBitmap, position,
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    CreatePages();
}

void SHCCalibrationWizard::CreatePages()
{
    m_light = new LightBackgroundWizardPage(this);
    // Both pages go into the page area sizer, so the wizard is sized to hold the larger one.
    GetPageAreaSizer()->Add(m_light);
    m_dark = new DarkBackgroundWizardPage(this);
    GetPageAreaSizer()->Add(m_dark);
    // Chain links both ways: Next on the light page leads to the dark one, and Back returns.
    wxWizardPageSimple::Chain(m_light, m_dark);
    m_source = nullptr;
}

bool SHCCalibrationWizard::SetSource(ShadingCalibrationSource* source)
{
    // A null source is refused before anything changes, so the pages keep the source they had.
    if (source == nullptr)
        return false;
    m_source = source;
    m_light->GetPanel()->SetSource(source, true);
    m_dark->GetPanel()->SetSource(source, false);
    return true;
}

bool SHCCalibrationWizard::Run()
{
    // The wizard starts at its first child that is a page. CreatePages makes the light page first,
    // so that one opens. The result is true when the user finishes and false when he cancels or no
    // page exists.
    for (wxWindow* child : GetChildren())
        if (auto* page = dynamic_cast<wxWizardPage*>(child))
            return RunWizard(page);
    return false;
}
