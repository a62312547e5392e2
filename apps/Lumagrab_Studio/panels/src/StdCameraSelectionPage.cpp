// The source setup wizard's standard camera page.
#include "panels/StdCameraSelectionPage.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "model/BoardCatalog.h"
#include "panels/ChannelCreationWZ.h"
#include "panels/UserPrompts.h"
#include "panels/WizardRules.h"
#include "shell_services/SettingsStore.h"
#include "widgets/dkrCHMHelpController.h"

// Lets the user choose the video standard, or a camera file of his own, and the color format. The
// file box carries the choice: the PAL and NTSC buttons write a fixed file name into it, and
// Browse a chosen path. Leaving the page copies the file and the format into the wizard, and going
// forward also filters the board catalogue by source kind. The PAL or NTSC choice is kept in the
// shared catalogue, from which Init selects the button when a new page is built.
wxIMPLEMENT_CLASS(StdCameraSelectionPage, wxWizardPageSimple);

namespace {

// The board catalogue's remembered video standards.
constexpr int32_t kPal = 119;
// Init tests for this value only, so whatever else the catalogue holds selects PAL.
constexpr int32_t kNtsc = 120;

} // namespace

StdCameraSelectionPage::StdCameraSelectionPage(ChannelCreationWZ* wizard)
    : wxWizardPageSimple(wizard)
    , m_wizard(wizard)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* standard = new wxStaticBoxSizer(wxVERTICAL, this, _("Select the camera standard :"));
    wxWindow* area = standard->GetStaticBox();
    // Opens the radio group that the next two buttons join.
    m_pal = new wxRadioButton(area, ID_PAL, _("PAL"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_ntsc = new wxRadioButton(area, ID_NTSC, _("NTSC"));
    m_other = new wxRadioButton(area, ID_OTHER, _("Other :"));
    standard->Add(m_pal, 0, wxALL, 5);
    standard->Add(m_ntsc, 0, wxALL, 5);
    auto* other = new wxBoxSizer(wxHORIZONTAL);
    other->Add(m_other, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Read-only, so the text changes only through the radio buttons and Browse, not by typing.
    m_file = new wxTextCtrl(area, ID_FILE, wxEmptyString, wxDefaultPosition, wxSize(320, -1), wxTE_READONLY);
    other->Add(m_file, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_browse = new wxButton(area, ID_BROWSE, _("Browse..."));
    other->Add(m_browse, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    standard->Add(other, 0, wxEXPAND);
    top->Add(standard, 0, wxEXPAND | wxALL, 5);

    auto* format = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Select the color format :"));
    // From here on the variable stands for the second box, the parent of the color format
    // controls.
    area = format->GetStaticBox();
    format->Add(new wxStaticText(area, wxID_ANY, _("ColorFormat")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_colorFormat = new wxComboBox(
        area, ID_FORMAT, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0, nullptr, wxCB_READONLY);
    format->Add(m_colorFormat, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(format, 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(top);

    Bind(wxEVT_RADIOBUTTON, &StdCameraSelectionPage::OnPal, this, ID_PAL);
    Bind(wxEVT_RADIOBUTTON, &StdCameraSelectionPage::OnNtsc, this, ID_NTSC);
    Bind(wxEVT_RADIOBUTTON, &StdCameraSelectionPage::OnOther, this, ID_OTHER);
    Bind(wxEVT_BUTTON, &StdCameraSelectionPage::OnBrowse, this, ID_BROWSE);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &StdCameraSelectionPage::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &StdCameraSelectionPage::OnPageChanged, this);
    Bind(wxEVT_WIZARD_HELP, &StdCameraSelectionPage::OnHelp, this);
    SetHelpAccelerator(this, wxID_HELP);
    // Last, because it fills controls that must exist by then.
    Init();
}

void StdCameraSelectionPage::Init()
{
    BoardCatalog& catalog = BoardCatalog::Get();
    // Selecting a button in code sends no radio event, so OnPal and OnNtsc do not run and the
    // matching file name has to be written here as well.
    if (catalog.videoStandard == kNtsc) {
        m_ntsc->SetValue(true);
        m_file->ChangeValue("NTSC.cam");
    } else {
        m_pal->SetValue(true);
        m_file->ChangeValue("PAL.cam");
    }
    const std::vector<std::string> formats = catalog.GetPackedFormats();
    for (const std::string& name : formats)
        m_colorFormat->Append(wxString::FromUTF8(name));
    // A negative index means there is no format to select. The list then stays without a
    // selection, and OnPageChanging hands the wizard an empty format.
    const int32_t first = InitialColorFormat(formats);
    if (first >= 0)
        m_colorFormat->SetSelection(first);
}

void StdCameraSelectionPage::EnableOther(bool enable)
{
    // The file box and Browse serve only the "Other" choice, so they are switched together.
    m_file->Enable(enable);
    m_browse->Enable(enable);
}

void StdCameraSelectionPage::OnPal(wxCommandEvent&)
{
    // Remembered in the catalogue, so a page built later starts with the same standard.
    BoardCatalog::Get().videoStandard = kPal;
    m_file->ChangeValue("PAL.cam");
    EnableOther(false);
}

void StdCameraSelectionPage::OnNtsc(wxCommandEvent&)
{
    BoardCatalog::Get().videoStandard = kNtsc;
    m_file->ChangeValue("NTSC.cam");
    EnableOther(false);
}

void StdCameraSelectionPage::OnOther(wxCommandEvent&)
{
    // The remembered standard and the file name stay as they were; the name changes once a file is
    // chosen with Browse.
    EnableOther(true);
}

void StdCameraSelectionPage::OnBrowse(wxCommandEvent&)
{
    // The stored folder, not the one being edited in the wizard.
    std::string folder;
    SettingsStore::ReadString("", "CameraFolderPath", folder, 0);
    // wxFD_CHANGE_DIR also makes the chosen file's folder the working directory of the whole
    // process, which affects relative paths elsewhere.
    const wxString chosen = GetUserPrompts().ChooseFile(this, "Choose a CAM file", wxString::FromUTF8(folder),
        "CAM files (*.cam)|*.cam", wxFD_OPEN | wxFD_CHANGE_DIR);
    // An empty result means the dialog was cancelled, and the former name is kept.
    if (!chosen.empty())
        m_file->ChangeValue(chosen);
}

void StdCameraSelectionPage::OnPageChanging(wxWizardEvent& event)
{
    // File and format are saved in both directions, so going Back does not lose them.
    m_wizard->SetCamFile(m_file->GetValue().utf8_string());
    m_wizard->SetColorFormat(m_colorFormat->GetStringSelection().utf8_string());
    // The direction is true for Next. Only then do the boards have to be narrowed to those for the
    // chosen source kind.
    if (event.GetDirection())
        BoardCatalog::Get().FilterBoards(m_wizard->GetSourceKind());
}

void StdCameraSelectionPage::OnPageChanged(wxWizardEvent&)
{
    // Init does not enable or disable the file controls, so their state is settled each time the
    // page appears: usable only when neither standard is selected.
    EnableOther(!m_pal->GetValue() && !m_ntsc->GetValue());
    dkrCHMHelpController::Get()->Navigate(wxEmptyString);
}

void StdCameraSelectionPage::OnHelp(wxWizardEvent&)
{
    dkrCHMHelpController::Get()->DisplayTopic(wxEmptyString);
}
