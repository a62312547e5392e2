// The source setup wizard's camera page.
#include "panels/CameraSelectionPage.h"

#include <wx/dirdlg.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <win32/MessageBox.h>

#include "panels/CamFilesUpdate.h"
#include "panels/ChannelCreationWZ.h"
#include "panels/UserPrompts.h"
#include "panels/WizardRules.h"
#include "shell_services/BitmapRegistry.h"
#include "shell_services/SettingsStore.h"
#include "widgets/MessageBoxStyle.h"
#include "widgets/dkrCHMHelpController.h"

// Shows the cameras found in the camera folder as a tree of manufacturers and models, and lets the
// user change, reset or update that folder. The wizard holds the folder, the camera list and the
// selected index; the page only displays them and reports choices back. Folder actions end in
// Rescan, which renews the list and then rebuilds the tree, since tree items store indexes into
// that list. Two flags, m_treeReady and m_navigateOnSelection, stop selection events caused by a
// rebuild from changing the help topic. Forward is enabled only while a model is selected, except
// when the user leaves backwards.
wxIMPLEMENT_CLASS(CameraSelectionPage, wxWizardPageSimple);

namespace {

// The tree's pictures: a manufacturer's package and a model's camera.
enum TreeImage { kPackage = 0, kCamera = 1, kManufacturer = 2 };

} // namespace

CameraSelectionPage::CameraSelectionPage(ChannelCreationWZ* wizard)
    : wxWizardPageSimple(wizard)
    , m_wizard(wizard)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* cameraBox = new wxStaticBoxSizer(wxVERTICAL, this, _("Select the camera :"));
    // The root is hidden, so the manufacturers appear as the top level.
    m_tree = new wxTreeCtrl(cameraBox->GetStaticBox(), ID_TREE, wxDefaultPosition, wxSize(500, 250),
        wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
    auto* images = new wxImageList(16, 16, true, 3);
    // The order of these calls must follow TreeImage, whose values are used as indexes into this
    // list: the camera is 1, so it comes second.
    images->Add(BitmapRegistry::GetBitmap("package"));
    images->Add(BitmapRegistry::GetBitmap("camera"));
    images->Add(BitmapRegistry::GetBitmap("package"));
    // AssignImageList passes ownership to the tree, so the list is not deleted here.
    m_tree->AssignImageList(images);
    cameraBox->Add(m_tree, 1, wxEXPAND | wxALL, 5);
    top->Add(cameraBox, 1, wxEXPAND | wxALL, 5);

    auto* folderBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Camera folder"));
    wxWindow* area = folderBox->GetStaticBox();
    // Read-only: the text follows the wizard's folder and changes through FillTree, not by typing.
    m_folder
        = new wxTextCtrl(area, ID_FOLDER, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    folderBox->Add(m_folder, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const struct {
        int id;
        const char* bitmap;
        const char* tip;
    } buttons[] = {
        { ID_BROWSE, "open24", "Browse for camera folder" },
        { ID_DEFAULT_FOLDER, "home", "Use default camera folder" },
        { ID_UPDATE, "download", "Update CamFiles" },
    };
    for (const auto& b : buttons) {
        auto* button = new wxBitmapButton(area, b.id, BitmapRegistry::GetBitmap(b.bitmap));
        button->SetToolTip(wxGetTranslation(b.tip));
        folderBox->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    }
    top->Add(folderBox, 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(top);

    Bind(wxEVT_TREE_SEL_CHANGED, &CameraSelectionPage::OnTreeSelection, this, ID_TREE);
    // Activation, such as a double click, shares the selection handler, which then also advances
    // the wizard.
    Bind(wxEVT_TREE_ITEM_ACTIVATED, &CameraSelectionPage::OnTreeSelection, this, ID_TREE);
    Bind(wxEVT_BUTTON, &CameraSelectionPage::OnBrowse, this, ID_BROWSE);
    Bind(wxEVT_BUTTON, &CameraSelectionPage::OnDefaultFolder, this, ID_DEFAULT_FOLDER);
    Bind(wxEVT_UPDATE_UI, &CameraSelectionPage::OnUpdateDefaultFolder, this, ID_DEFAULT_FOLDER);
    Bind(wxEVT_BUTTON, &CameraSelectionPage::OnUpdateCameraFiles, this, ID_UPDATE);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &CameraSelectionPage::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &CameraSelectionPage::OnPageChanged, this);
    Bind(wxEVT_WIZARD_HELP, &CameraSelectionPage::OnHelp, this);
    SetHelpAccelerator(this, wxID_HELP);

    ReadDefaultFolder();
}

// If the setting cannot be read, the default folder is left empty.
void CameraSelectionPage::ReadDefaultFolder()
{
    if (!SettingsStore::ReadString("", "CAMERAS", m_defaultFolder, 2))
        m_defaultFolder.clear();
}

// Expects the wizard's camera list to be current. It ends with Forward disabled because the new
// tree starts without a chosen camera.
void CameraSelectionPage::FillTree()
{
    m_folder->ChangeValue(wxString::FromUTF8(m_wizard->GetCameraFolder()));
    // Deleting items can send selection events. While the flag is false, OnTreeSelection leaves
    // the help alone and does not use up the one skipped navigation that OnPageChanged asks for.
    m_treeReady = false;
    m_tree->DeleteAllItems();
    m_treeReady = true;
    const wxTreeItemId root = m_tree->AddRoot(_("Camera manufacturers"));
    const CameraModelList& cameras = m_wizard->GetCameraList();
    for (const ManufacturerGroup& group : GroupByManufacturer(cameras)) {
        const wxTreeItemId node
            = m_tree->AppendItem(root, wxString::FromUTF8(group.manufacturer), kManufacturer, kManufacturer);
        // The stored index is valid only for the present list, so a rescan must be followed by a
        // refill. The tree owns and deletes the item data.
        for (int32_t index : group.models)
            m_tree->AppendItem(node, wxString::FromUTF8(cameras.Item(index)->GetCamera()), kCamera, kCamera,
                new CameraTreeItemData(index));
    }
    m_wizard->EnableForward(false);
}

void CameraSelectionPage::OnTreeSelection(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    // Manufacturer nodes carry no data, so they end up as null here, just like an invalid item,
    // and count as no camera.
    auto* data = item.IsOk() ? dynamic_cast<CameraTreeItemData*>(m_tree->GetItemData(item)) : nullptr;
    if (data != nullptr) {
        m_wizard->SetSelectedCamera(data->GetIndex());
        m_wizard->EnableForward(true);
        if (event.GetEventType() == wxEVT_TREE_ITEM_ACTIVATED)
            m_wizard->AdvanceOnActivation();
    } else {
        // An index of -1 stands for no camera; OnPageChanging tests for it.
        m_wizard->SetSelectedCamera(-1);
        m_wizard->EnableForward(false);
    }
    if (!m_treeReady)
        return;
    if (m_navigateOnSelection) {
        const wxString text = item.IsOk() ? m_tree->GetItemText(item) : wxString();
        if (!text.empty())
            dkrCHMHelpController::Get()->Navigate(text);
    } else {
        // The selection event that was to be ignored has now passed, so later ones navigate again.
        m_navigateOnSelection = true;
    }
}

void CameraSelectionPage::Rescan()
{
    // The list must be renewed first, because FillTree takes its names and indexes from it.
    m_wizard->RescanCameras();
    FillTree();
}

void CameraSelectionPage::OnBrowse(wxCommandEvent&)
{
    const wxString chosen = GetUserPrompts().ChooseFolder(this, "Choose a camera folder",
        wxString::FromUTF8(m_wizard->GetCameraFolder()),
        wxDD_DEFAULT_STYLE | wxRESIZE_BORDER | wxCAPTION | wxSYSTEM_MENU);
    if (!chosen.empty())
        m_wizard->SetCameraFolder(chosen.utf8_string());
    // A cancelled chooser still rescans: the folder may have changed on disk meanwhile.
    Rescan();
}

void CameraSelectionPage::OnDefaultFolder(wxCommandEvent&)
{
    // Nothing to do if the default folder is already shown, so the tree and its selection survive.
    if (SameFolder(m_folder->GetValue().utf8_string(), m_defaultFolder))
        return;
    m_wizard->SetCameraFolder(m_defaultFolder);
    Rescan();
}

void CameraSelectionPage::OnUpdateDefaultFolder(wxUpdateUIEvent& event)
{
    event.Enable(DefaultFolderOffered(m_folder->GetValue().utf8_string(), m_defaultFolder));
}

void CameraSelectionPage::OnUpdateCameraFiles(wxCommandEvent&)
{
    // The dialog is modal, so the rescan runs after it has closed and picks up files installed
    // meanwhile.
    ShowCamFilesUpdateDialog(this);
    Rescan();
}

void CameraSelectionPage::OnPageChanging(wxWizardEvent& event)
{
    // Going back needs no camera. Forward is enabled again because FillTree may have disabled it,
    // and the page before this one has to be able to use it.
    if (!event.GetDirection()) {
        m_wizard->EnableForward(true);
        return;
    }
    if (m_wizard->GetSelectedCamera() == -1) {
        MessageBoxA(reinterpret_cast<HWND>(static_cast<wxWindow*>(this)), "Please, select a camera first.",
            "Camera Selection", MessageBoxFlagsFromStyle(wxOK | wxICON_WARNING | wxCENTRE));
        // The veto keeps the wizard on this page.
        event.Veto();
    }
}

void CameraSelectionPage::OnPageChanged(wxWizardEvent& event)
{
    // Only arriving forwards rebuilds the tree; coming back from a later page keeps the selected
    // camera.
    if (event.GetDirection()) {
        m_wizard->RescanCameras();
        // Must be cleared before FillTree, so that a first selection made by the tree itself does
        // not replace the page's own topic, shown below.
        m_navigateOnSelection = false;
        FillTree();
    }
    const std::string topic = CameraPageTopic(m_wizard->GetSourceKind());
    // Source kinds without a topic leave the help where it is.
    if (!topic.empty())
        dkrCHMHelpController::Get()->Navigate(topic);
}

void CameraSelectionPage::OnHelp(wxWizardEvent&)
{
    const std::string topic = CameraPageTopic(m_wizard->GetSourceKind());
    if (!topic.empty())
        dkrCHMHelpController::Get()->DisplayTopic(topic);
}
