// The wizard that takes the user through the light and the dark background profile.
#pragma once

#include <wx/wizard.h>

class SHCCalibrationPanel;
class ShadingCalibrationSource;

// A page of the wizard: a titled box around the page's calibration panel.
class LightBackgroundWizardPage : public wxWizardPageSimple {
public:
    static constexpr int kPanelId = 10023;
    explicit LightBackgroundWizardPage(wxWizard* parent);
    SHCCalibrationPanel* GetPanel() const { return m_panel; }

private:
    SHCCalibrationPanel* m_panel = nullptr;
};

class DarkBackgroundWizardPage : public wxWizardPageSimple {
public:
    static constexpr int kPanelId = 10024;
    explicit DarkBackgroundWizardPage(wxWizard* parent);
    SHCCalibrationPanel* GetPanel() const { return m_panel; }

private:
    SHCCalibrationPanel* m_panel = nullptr;
};

// "Shading Corrector Calibration": the light page, then the dark page. Made, run once
// and destroyed by the shading-correction page. GUI thread only.
class SHCCalibrationWizard : public wxWizard {
public:
    SHCCalibrationWizard(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition);

    // False for a null source; otherwise binds both pages' panels.
    bool SetSource(ShadingCalibrationSource* source);
    // Runs from the light page: true when the user finishes it, false when cancelled
    // or without a page.
    bool Run();

    LightBackgroundWizardPage* GetLightPage() const { return m_light; }
    DarkBackgroundWizardPage* GetDarkPage() const { return m_dark; }

private:
    void CreatePages();

    LightBackgroundWizardPage* m_light = nullptr;
    DarkBackgroundWizardPage* m_dark = nullptr;
    ShadingCalibrationSource* m_source = nullptr;
};
