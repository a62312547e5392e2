// The properties window: sections of a source and the selected section's page.
#include "panels/ControlPanelDialog.h"

#include "model/SourceController.h"
#include "panels/CategoryTreePanel.h"
#include "panels/LUTPanel.h"
#include "panels/SHCPanel.h"
#include "panels/WBOPanel.h"

#include "shell_services/BitmapRegistry.h"
#include "tools/ToolsException.h"
#include "widgets/dkrCHMHelpController.h"

#include <wx/wupdlock.h>

namespace {

// One properties window, reached through g_instance, lists a source's sections as icons and shows
// a page for the selected one. SetSource refills the list, and BuildPage replaces the page
// whenever the selection or source changes. List items hold raw pointers to the controller's
// sections, so SetSource and DestroyInstance empty the list when they let go of a controller.
// Listeners are told of section changes and of closing.
ControlPanelDialog* g_instance = nullptr;

} // namespace

// A category page enables the button by itself, while a lookup table page also needs a colour
// format: (false, true, false) gives false.
bool TableButtonEnabled(bool categoryPage, bool lookupTablePage, bool colourFormat)
{
    return categoryPage || (lookupTablePage && colourFormat);
}

ControlPanelDialog::ControlPanelDialog(wxWindow* parent)
    : ControlPanelDialogBase(parent, wxID_ANY, "Properties", wxDefaultPosition, wxSize(420, 300),
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER)
{
    // The order follows the section kinds, because FillSections uses kind - 1 as the image index:
    // kind 2 shows image 1, "lookuptable".
    const char* const icons[] = { "camera32x32", "lookuptable", "shadingcorrection", "whitebalance" };
    const wxBitmap& first = BitmapRegistry::GetBitmap(icons[0]);
    const wxSize size = first.IsOk() ? first.GetSize() : wxSize(32, 32);
    m_images.Create(size.GetWidth(), size.GetHeight(), true, 4);
    for (const char* name : icons) {
        const wxBitmap& bitmap = BitmapRegistry::GetBitmap(name);
        // An image list holds one size only. A missing or odd-sized bitmap is replaced, not
        // skipped, so that the later indexes still match their kinds.
        m_images.Add(bitmap.IsOk() && bitmap.GetSize() == size ? bitmap : wxBitmap(size));
    }
    // SetImageList leaves ownership with the dialog, so m_images must live as long as the list
    // uses it.
    m_pageList->SetImageList(&m_images, wxIMAGE_LIST_NORMAL);
    SetHelpAccelerator(this, wxID_HELP);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& event) { OnHelp(event); }, wxID_HELP);
    m_pageList->Bind(wxEVT_LIST_ITEM_SELECTED, &ControlPanelDialog::OnSectionSelected, this);
    Bind(wxEVT_UPDATE_UI, &ControlPanelDialog::OnUpdateTable, this, kSwitchViewId);
    Bind(wxEVT_CLOSE_WINDOW, &ControlPanelDialog::OnClose, this);
}

ControlPanelDialog::~ControlPanelDialog()
{
    listeners.RemoveAll();
}

// The parent matters only when the window is first created; later calls ignore it and may pass
// null.
ControlPanelDialog* ControlPanelDialog::GetInstance(wxWindow* parent)
{
    if (g_instance == nullptr) {
        if (parent == nullptr)
            throw Corvane::LumagrabStudio::Tools::Exception(
                "NullParentWindow exception", "ControlPanelDialog::GetInstance()", 0);
        g_instance = new ControlPanelDialog(parent);
    }
    return g_instance;
}

ControlPanelDialog* ControlPanelDialog::GetExisting()
{
    return g_instance;
}

void ControlPanelDialog::DestroyInstance()
{
    if (g_instance == nullptr)
        return;
    ControlPanelDialog* dialog = g_instance;
    // Destroy deletes a top-level window later, so the pointer is cleared first and a call to
    // GetInstance in between makes a new window.
    g_instance = nullptr;
    // With no controller, UpdateTitle falls back to the plain title and BuildPage builds nothing.
    dialog->m_controller = nullptr;
    dialog->m_pageList->DeleteAllItems();
    dialog->UpdateTitle();
    dialog->RemovePage();
    dialog->Destroy();
}

bool ControlPanelDialog::IsInstanceShown()
{
    return g_instance != nullptr && g_instance->wxDialog::IsShown();
}

bool ControlPanelDialog::IsShownWithOverlay()
{
    return IsInstanceShown() && g_instance->m_whiteBalancePage != nullptr;
}

void ControlPanelDialog::UpdateTitle()
{
    if (m_controller == nullptr)
        SetTitle("Properties");
    else
        SetTitle("Properties - [" + wxString::FromUTF8(m_controller->GetSourceName()) + "]");
}

void ControlPanelDialog::SetSource(SourceController* controller)
{
    wxWindowUpdateLocker frozen(this);
    m_controller = controller;
    m_pageList->DeleteAllItems();
    SetTitle("Properties");
    RemovePage();
    UpdateTitle();
    if (m_controller != nullptr) {
        FillSections();
        // Selecting the first item in FillSections can already have built the page through the
        // selection event. This call makes sure of a page either way, and BuildPage starts by
        // removing the old one, so running twice leaves just one.
        BuildPage();
    }
}

void ControlPanelDialog::Clear()
{
    m_pageList->DeleteAllItems();
    SetTitle("Properties");
    RemovePage();
}

void ControlPanelDialog::FillSections()
{
    const std::vector<SourceSection>& sections = m_controller->GetSections();
    for (size_t i = 0; i < sections.size(); ++i) {
        const long item = m_pageList->InsertItem(
            static_cast<long>(i), wxString::FromUTF8(sections[i].displayName), sections[i].kind - 1);
        // The item keeps the address of an element inside the vector, so the list must be emptied
        // before that vector changes or goes away.
        m_pageList->SetItemPtrData(item, reinterpret_cast<wxUIntPtr>(&sections[i]));
    }
    if (!sections.empty())
        m_pageList->Select(0);
}

void ControlPanelDialog::BuildPage()
{
    RemovePage();
    if (m_controller == nullptr || m_pageList->GetItemCount() == 0)
        return;
    long selected = m_pageList->GetFirstSelected();
    // Without a selection the first section is shown; the count check above guarantees that item 0
    // exists.
    if (selected < 0)
        selected = 0;
    const auto* section = reinterpret_cast<const SourceSection*>(m_pageList->GetItemData(selected));
    if (section == nullptr)
        return;
    ProjectSource* persistence = m_controller->GetProjectSource();
    switch (section->kind) {
    case 1:
        // Every frame-grabber source kind is odd.
        if (section->source != nullptr && section->source->GetKind() % 2 == 1) {
            // Each kind of page follows the same order: create it, put it into the window, then
            // give it its source. A kind 1 section without a matching source gets no page.
            m_categoryPage = new CategoryTreePanel(this, persistence);
            SetPage(m_categoryPage);
            m_categoryPage->SetSource(section->source, persistence);
        }
        break;
    case 3:
        m_shadingPage = new SHCPanel(this, 10010, wxDefaultPosition, wxSize(400, 300), 0);
        SetPage(m_shadingPage);
        m_shadingPage->SetSource(section->source, persistence);
        break;
    case 2:
        m_lookupTablePage = new LUTPanel(this, 10000, wxDefaultPosition, wxSize(400, 300), 0);
        SetPage(m_lookupTablePage);
        m_lookupTablePage->SetSource(section->source, persistence);
        break;
    case 4:
        m_whiteBalancePage
            = new WBOPanel(this, 10004, "WhiteBalance", wxDefaultPosition, wxSize(400, 300), wxTAB_TRAVERSAL);
        SetPage(m_whiteBalancePage);
        m_whiteBalancePage->SetSource(section->source, persistence);
        break;
    default:
        break;
    }
    Layout();
}

// The pages let go of their source before the base class removes the window. Clearing the members
// matters too, because OnSwitchView, OnUpdateTable, OnHelp and IsShownWithOverlay read them to
// learn which page is up.
void ControlPanelDialog::RemovePage()
{
    if (m_categoryPage != nullptr)
        m_categoryPage->DetachPages();
    if (m_lookupTablePage != nullptr)
        m_lookupTablePage->Detach();
    if (m_whiteBalancePage != nullptr)
        m_whiteBalancePage->Detach();
    m_categoryPage = nullptr;
    m_lookupTablePage = nullptr;
    m_shadingPage = nullptr;
    m_whiteBalancePage = nullptr;
    ControlPanelDialogBase::RemovePage();
}

void ControlPanelDialog::OnSectionSelected(wxListEvent&)
{
    wxWindowUpdateLocker frozen(this);
    BuildPage();
    listeners.Broadcast(1);
}

void ControlPanelDialog::OnClose(wxCloseEvent& event)
{
    // Skip lets the default close handling run after this handler, so the listeners are called
    // while the window is still up. They get the same value as for a section change.
    event.Skip();
    listeners.Broadcast(1);
}

void ControlPanelDialog::OnSwitchView(wxCommandEvent&)
{
    wxWindowUpdateLocker frozen(this);
    // BuildPage sets at most one page member, so at most one of these toggles runs.
    if (m_categoryPage != nullptr)
        m_categoryPage->ToggleView();
    if (m_lookupTablePage != nullptr)
        m_lookupTablePage->ToggleView();
}

void ControlPanelDialog::OnUpdateTable(wxUpdateUIEvent& event)
{
    // The format is asked for only when a lookup table page exists; the check guards the null
    // pointer.
    event.Enable(TableButtonEnabled(m_categoryPage != nullptr, m_lookupTablePage != nullptr,
        m_lookupTablePage != nullptr && m_lookupTablePage->IsColourFormat()));
}

void ControlPanelDialog::OnHelp(wxCommandEvent&)
{
    // Help is tied to the category page; with another page, or none, the command does nothing.
    if (m_categoryPage != nullptr)
        m_categoryPage->ShowCategoryHelp("", true);
}
