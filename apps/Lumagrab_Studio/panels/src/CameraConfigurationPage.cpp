// The source setup wizard's configuration page.
#include "panels/CameraConfigurationPage.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "model/BoardCatalog.h"
#include "panels/ChannelCreationWZ.h"
#include "widgets/dkrCHMHelpController.h"

// Lists the configurations of the camera model chosen earlier in the wizard and hands the chosen
// one back to it. Entering the page forwards refills the list and picks the first entry; a click
// or double click picks another. Both paths run through SelectConfiguration, which keeps the
// wizard's configuration index, its CAM file and the label in step. The selected model comes from
// the wizard whenever it is needed and may be null, so the handlers test it first.
wxIMPLEMENT_CLASS(CameraConfigurationPage, wxWizardPageSimple);

CameraConfigurationPage::CameraConfigurationPage(ChannelCreationWZ* wizard)
    : wxWizardPageSimple(wizard)
    , m_wizard(wizard)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Select the camera configuration :"));
    wxWindow* area = box->GetStaticBox();
    m_list = new wxListBox(
        area, ID_LIST, wxDefaultPosition, wxSize(500, 250), 0, nullptr, wxLB_SINGLE | wxLB_NEEDED_SB);
    box->Add(m_list, 1, wxEXPAND | wxALL, 5);
    auto* file = new wxBoxSizer(wxHORIZONTAL);
    file->Add(new wxStaticText(area, wxID_ANY, _("Selected CAM file :")), 0, wxALL, 5);
    m_file = new wxStaticText(area, ID_FILE, "CV-M10C_P25RA.cam");
    file->Add(m_file, 1, wxALL, 5);
    box->Add(file, 0, wxEXPAND);
    top->Add(box, 1, wxEXPAND | wxALL, 5);
    SetSizerAndFit(top);

    // A double click shares the handler of the single click, which tells them apart by event type.
    Bind(wxEVT_LISTBOX, &CameraConfigurationPage::OnConfigurationList, this, ID_LIST);
    Bind(wxEVT_LISTBOX_DCLICK, &CameraConfigurationPage::OnConfigurationList, this, ID_LIST);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &CameraConfigurationPage::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &CameraConfigurationPage::OnPageChanged, this);
    Bind(wxEVT_WIZARD_HELP, &CameraConfigurationPage::OnHelp, this);
    SetHelpAccelerator(this, wxID_HELP);
}

void CameraConfigurationPage::FillConfigurations()
{
    const CameraModel* model = m_wizard->GetSelectedModel();
    m_list->Clear();
    if (model == nullptr)
        return;
    // Entries are appended in the model's order and the list is not sorted, because
    // SelectConfiguration uses the row number as index into GetConfigurations.
    for (const CameraConfiguration& configuration : model->GetConfigurations())
        m_list->Append(wxString::FromUTF8(configuration.GetName()));
    if (m_list->GetCount() > 0) {
        // SetSelection sends no wxEVT_LISTBOX, so the choice has to be passed on by hand.
        m_list->SetSelection(0);
        SelectConfiguration();
    }
}

void CameraConfigurationPage::SelectConfiguration()
{
    // With nothing selected this is -1, which the wizard receives as it is, together with an empty
    // CAM file.
    const int selection = m_list->GetSelection();
    m_wizard->SetSelectedConfiguration(selection);
    const CameraModel* model = m_wizard->GetSelectedModel();
    const CameraConfiguration* configuration = nullptr;
    if (model != nullptr && selection >= 0
        && static_cast<size_t>(selection) < model->GetConfigurations().size())
        configuration = &model->GetConfigurations()[static_cast<size_t>(selection)];
    if (configuration != nullptr) {
        // The label shows the bare file name while the wizard gets the whole path.
        m_file->SetLabel(wxFileName(wxString::FromUTF8(configuration->GetPath())).GetFullName());
        m_wizard->SetCamFile(configuration->GetPath());
    } else {
        m_file->SetLabel(wxEmptyString);
        m_wizard->SetCamFile("");
    }
}

void CameraConfigurationPage::OnConfigurationList(wxCommandEvent& event)
{
    // The choice must reach the wizard before a double click moves it on to the next page.
    SelectConfiguration();
    if (event.GetEventType() == wxEVT_LISTBOX_DCLICK)
        m_wizard->AdvanceOnActivation();
}

void CameraConfigurationPage::OnPageChanging(wxWizardEvent& event)
{
    // The boards are filtered only on the way forward; going back leaves them as they are.
    if (event.GetDirection())
        BoardCatalog::Get().FilterBoards(m_wizard->GetSourceKind());
}

void CameraConfigurationPage::OnPageChanged(wxWizardEvent& event)
{
    // Coming back from a later page keeps the list and the user's choice, which a refill would
    // reset to the first entry.
    if (event.GetDirection())
        FillConfigurations();
    if (const CameraModel* model = m_wizard->GetSelectedModel())
        dkrCHMHelpController::Get()->Navigate(wxString::FromUTF8(model->GetCamera()));
}

void CameraConfigurationPage::OnHelp(wxWizardEvent&)
{
    if (const CameraModel* model = m_wizard->GetSelectedModel())
        dkrCHMHelpController::Get()->DisplayTopic(wxString::FromUTF8(model->GetCamera()));
}
