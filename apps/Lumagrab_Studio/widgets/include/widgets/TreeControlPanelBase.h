// A panel with a category tree on the left and one replaceable page on the right.
#pragma once

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

class TreeControlPanelBase : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(TreeControlPanelBase);

public:
    static constexpr int kTreeId = 20201;
    static constexpr int kPlaceholderId = 20202;

    TreeControlPanelBase() = default;
    TreeControlPanelBase(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    // Makes page the current page and lays out; the first page also fits the parent to
    // its sizer, later pages never resize it.
    void SetPage(wxWindow* page);
    // Detaches and destroys (deferred) the current page; nothing without one.
    virtual void RemovePage();
    virtual void OnTreeSelChanged(wxTreeEvent& event);

    wxTreeCtrl* GetTree() const { return m_tree; }
    wxWindow* GetCurrentPage() const { return m_currentPage; }

protected:
    void CreateControls();

    wxBoxSizer* m_mainSizer = nullptr;
    wxTreeCtrl* m_tree = nullptr;
    wxWindow* m_currentPage = nullptr;
    bool m_pageFitted = false;

private:
    void OnSelectionChanged(wxTreeEvent& event) { OnTreeSelChanged(event); }
};
