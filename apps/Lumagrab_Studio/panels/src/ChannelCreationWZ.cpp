// The source setup wizard: its pages, their links and the state they share.
#include "panels/ChannelCreationWZ.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include <win32/Clock.h>

#include "panels/BoardSelectionPage.h"
#include "panels/CameraConfigurationPage.h"
#include "panels/CameraSelectionPage.h"
#include "panels/SourceTypePage.h"
#include "panels/StdCameraSelectionPage.h"
#include "panels/WizardRules.h"
#include "shell_services/BitmapRegistry.h"
#include "shell_services/SettingsStore.h"

// Five wizard pages share the camera folder, source kind, scanned camera list and chosen index
// through this wizard object. The constructor reads the stored folder, creates the pages and links
// them, and Run then starts the first one. RescanCameras refills the list from the folder and
// kind, and SaveCameraFolder writes the folder back under the key it was read from.
wxIMPLEMENT_CLASS(ChannelCreationWZ, wxWizard);

ChannelCreationWZ::ChannelCreationWZ(wxWindow* parent, wxWindowID id, const wxPoint& position)
{
    if (!SettingsStore::ReadString("", "CameraFolderPath", m_cameraFolder, 0))
        m_cameraFolder.clear();
    // The help button is made inside Create, so the extra style has to be set before it.
    SetExtraStyle(wxWIZARD_EX_HELPBUTTON);
    Create(parent, id, _("Source Setup Wizard"), wxNullBitmap, position,
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    CreateControls();
    SetIcon(BitmapRegistry::GetIcon("ApplicationIcon"));
    Bind(wxEVT_MENU, &ChannelCreationWZ::OnHelpCommand, this, wxID_HELP);
    m_stopwatchStart = win32::GetClock().Now();
    // The kind and start time are set after CreateControls, so a page constructor can't rely on
    // either.
    m_sourceKind = BoardFamily::Quarn;
}

void ChannelCreationWZ::CreateControls()
{
    m_sourceTypePage = new SourceTypePage(this);
    m_cameraSelectionPage = new CameraSelectionPage(this);
    m_cameraConfigurationPage = new CameraConfigurationPage(this);
    m_boardSelectionPage = new BoardSelectionPage(this);
    m_stdCameraSelectionPage = new StdCameraSelectionPage(this);
    // The page area takes the size of the largest page added. The standard camera page is not on
    // the forward chain from the first page, so it has to be added explicitly.
    for (wxWizardPage* page : std::initializer_list<wxWizardPage*> { m_sourceTypePage, m_cameraSelectionPage,
             m_cameraConfigurationPage, m_boardSelectionPage, m_stdCameraSelectionPage })
        GetPageAreaSizer()->Add(page);

    m_sourceTypePage->SetNext(m_cameraSelectionPage);
    m_cameraSelectionPage->SetPrev(m_sourceTypePage);
    m_cameraSelectionPage->SetNext(m_cameraConfigurationPage);
    m_cameraConfigurationPage->SetPrev(m_cameraSelectionPage);
    m_cameraConfigurationPage->SetNext(m_boardSelectionPage);
    m_stdCameraSelectionPage->SetPrev(m_sourceTypePage);
    m_stdCameraSelectionPage->SetNext(m_boardSelectionPage);
    m_boardSelectionPage->SetPrev(m_cameraConfigurationPage);
}

// Children are searched in creation order, so the source type page must stay the first page
// created. The result is RunWizard's, or false without a page.
bool ChannelCreationWZ::Run()
{
    for (wxWindow* child : GetChildren())
        if (child->IsKindOf(wxCLASSINFO(wxWizardPage)))
            return RunWizard(dynamic_cast<wxWizardPage*>(child));
    return false;
}

void ChannelCreationWZ::RescanCameras()
{
    m_cameras = CameraFileCatalog::Scan(m_cameraFolder, m_sourceKind);
    // The old index referred to the previous list.
    m_selectedCamera = -1;
}

void ChannelCreationWZ::AdvanceOnActivation()
{
    const int64_t now = win32::GetClock().Now();
    if (!ActivationAdvances(m_stopwatchStart, now))
        return;
    // The click is posted, so the current handler finishes before the page changes. The stopwatch
    // restarts only when an activation is accepted.
    wxCommandEvent click(wxEVT_BUTTON, wxID_FORWARD);
    click.SetEventObject(FindWindow(wxID_FORWARD));
    wxPostEvent(this, click);
    m_stopwatchStart = now;
}

void ChannelCreationWZ::SaveCameraFolder()
{
    SettingsStore::WriteString("", "CameraFolderPath", m_cameraFolder, 0);
}

void ChannelCreationWZ::EnableForward(bool enable)
{
    if (wxWindow* forward = FindWindow(wxID_FORWARD))
        forward->Enable(enable);
}

wxBitmap ChannelCreationWZ::GetBitmapResource(const wxString& name)
{
    if (name == "SourceWizardLeft" || name == "SourceWizardTop")
        return BitmapRegistry::GetResource(name.utf8_string());
    return wxNullBitmap;
}

void ChannelCreationWZ::OnHelpCommand(wxCommandEvent&)
{
    // Sent on as a click on the Help button, which wxWizard already turns into its help event.
    wxCommandEvent help(wxEVT_BUTTON, wxID_HELP);
    help.SetEventObject(FindWindow(wxID_HELP));
    GetEventHandler()->ProcessEvent(help);
}
