// The properties dialog frame.
#include "widgets/ControlPanelDialogBase.h"

#include <wx/panel.h>

#include "shell_services/BitmapRegistry.h"
#include "widgets/BitmapResource.h"

// Builds a properties dialog with a page list and two buttons on top and one replaceable page
// below. Create makes the window, fills it through CreateControls, then fits and centres it; the
// content area starts with a placeholder panel. To change pages, call RemovePage, then SetPage,
// and lay the dialog out afterwards, since neither of them does so.
wxIMPLEMENT_DYNAMIC_CLASS(ControlPanelDialogBase, wxDialog);

ControlPanelDialogBase::ControlPanelDialogBase(wxWindow* parent, wxWindowID id, const wxString& caption,
    const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, caption, position, size, style);
}

bool ControlPanelDialogBase::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
    const wxPoint& position, const wxSize& size, long style)
{
    m_pageList = nullptr;
    m_switchView = nullptr;
    m_contentSizer = nullptr;
    m_currentPage = nullptr;
    // Added to the flags already there; it keeps command events of the controls from travelling on
    // to the dialog's parent.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, position, size, style, "dialog");
    CreateControls();
    // Fits the dialog to its content and makes that its smallest size; centring follows because it
    // depends on the final size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    const wxIcon& icon = BitmapRegistry::GetIcon("ApplicationIcon");
    if (icon.IsOk())
        SetIcon(icon);
    return true;
}

void ControlPanelDialogBase::CreateControls()
{
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(dialogSizer);

    auto* topSizer = new wxBoxSizer(wxHORIZONTAL);
    dialogSizer->Add(topSizer, 0, wxEXPAND | wxALL, 5);

    m_pageList = new wxListView(this, kPageListId, wxDefaultPosition, wxSize(100, 75),
        wxLC_ICON | wxLC_SINGLE_SEL, wxDefaultValidator, "listCtrl");
    topSizer->Add(m_pageList, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttonSizer = new wxBoxSizer(wxVERTICAL);
    topSizer->Add(buttonSizer, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* help = new wxBitmapButton(this, wxID_HELP, GetBitmapResource("help"), wxDefaultPosition,
        wxDefaultSize, wxBU_AUTODRAW | wxBU_EXACTFIT, wxDefaultValidator, "button");
    help->SetToolTip(_("Display help"));
    buttonSizer->Add(help, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_switchView = new wxBitmapButton(this, kSwitchViewId, GetBitmapResource("table"), wxDefaultPosition,
        wxDefaultSize, wxBU_AUTODRAW | wxBU_EXACTFIT, wxDefaultValidator, "button");
    m_switchView->SetToolTip(_("Switch between \"Normal\" and \"Expert\" view"));
    buttonSizer->Add(m_switchView, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_contentSizer = new wxBoxSizer(wxHORIZONTAL);
    // Proportion 1 against the top row's 0: extra height goes to the page alone.
    dialogSizer->Add(m_contentSizer, 1, wxEXPAND | wxBOTTOM, 5);

    // Serves as the current page from the start, so that the first fit reserves 430 by 250 pixels
    // and RemovePage has a window to take away.
    m_currentPage
        = new wxPanel(this, kPlaceholderId, wxDefaultPosition, wxSize(430, 250), wxTAB_TRAVERSAL, "panel");
    m_contentSizer->Add(m_currentPage, 1, wxEXPAND | wxBOTTOM, 5);

    Bind(wxEVT_BUTTON, &ControlPanelDialogBase::OnHelpClicked, this, wxID_HELP);
    Bind(wxEVT_BUTTON, &ControlPanelDialogBase::OnSwitchViewClicked, this, kSwitchViewId);
}

void ControlPanelDialogBase::SetPage(wxWindow* page)
{
    // The previous page is merely forgotten here, not detached: without RemovePage first, both
    // would stay in the sizer.
    m_currentPage = page;
    m_contentSizer->Add(page, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
}

void ControlPanelDialogBase::RemovePage()
{
    if (!m_currentPage)
        return;
    // Detach takes the page out of the sizer without deleting it, so the window is destroyed
    // separately. Clearing the pointer makes a second call return at the check above.
    m_contentSizer->Detach(m_currentPage);
    m_currentPage->Hide();
    m_currentPage->Destroy();
    m_currentPage = nullptr;
}

void ControlPanelDialogBase::OnSwitchView(wxCommandEvent&) { }

void ControlPanelDialogBase::OnHelp(wxCommandEvent&) { }
