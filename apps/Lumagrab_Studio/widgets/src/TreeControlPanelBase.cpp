// The tree-and-page panel.
#include "widgets/TreeControlPanelBase.h"

// Shows a tree on the left and one exchangeable page beside it. Create builds the tree and an
// empty placeholder that serves as the first page, and binds the tree's selection event to
// OnSelectionChanged. Pages are changed in two steps: RemovePage destroys the current one, then
// SetPage puts the next one into the sizer.
wxIMPLEMENT_DYNAMIC_CLASS(TreeControlPanelBase, wxPanel);

TreeControlPanelBase::TreeControlPanelBase(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
}

bool TreeControlPanelBase::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    m_mainSizer = nullptr;
    m_tree = nullptr;
    m_currentPage = nullptr;
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxPanel::Create(parent, id, position, size, style, "panel");
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // The size hints have just been fixed around the placeholder; false makes the first SetPage
    // work them out again.
    m_pageFitted = false;
    return true;
}

void TreeControlPanelBase::CreateControls()
{
    m_mainSizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(m_mainSizer);
    m_tree = new wxTreeCtrl(this, kTreeId, wxDefaultPosition, wxSize(150, 410),
        wxTR_HIDE_ROOT | wxTR_NO_LINES, wxDefaultValidator, "treeCtrl");
    m_mainSizer->Add(m_tree, 0, wxEXPAND | wxALL, 5);
    m_currentPage
        = new wxPanel(this, kPlaceholderId, wxDefaultPosition, wxSize(300, 80), wxTAB_TRAVERSAL, "panel");
    m_mainSizer->Add(m_currentPage, 1, wxEXPAND | wxALL, 5);
    Bind(wxEVT_TREE_SEL_CHANGED, &TreeControlPanelBase::OnSelectionChanged, this, kTreeId);
}

void TreeControlPanelBase::SetPage(wxWindow* page)
{
    // The former page is neither detached nor destroyed here. Call RemovePage first, or both pages
    // share the layout and m_currentPage no longer leads to the old one.
    m_currentPage = page;
    m_mainSizer->Add(page, 1, wxEXPAND | wxALL, 5);
    m_mainSizer->Layout();
    if (!m_pageFitted) {
        // The panel's own minimum was fixed around the placeholder; the first page sets
        // it anew, so that the parent can take the page's size.
        m_mainSizer->SetSizeHints(this);
        if (wxWindow* parent = GetParent(); parent && parent->GetSizer())
            parent->GetSizer()->SetSizeHints(parent);
        m_pageFitted = true;
    }
}

void TreeControlPanelBase::RemovePage()
{
    if (!m_currentPage)
        return;
    // Detach only takes the page out of the layout and Destroy ends the window, so the pointer is
    // cleared to make a second RemovePage harmless.
    m_mainSizer->Detach(m_currentPage);
    m_currentPage->Destroy();
    m_currentPage = nullptr;
}

void TreeControlPanelBase::OnTreeSelChanged(wxTreeEvent&) { }
