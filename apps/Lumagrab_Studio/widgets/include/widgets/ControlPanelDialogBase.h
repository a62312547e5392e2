// The frame of the studio's properties dialog: a page list, help and view-switch buttons,
// and one replaceable content page.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

class ControlPanelDialogBase : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(ControlPanelDialogBase);

public:
    static constexpr int kPageListId = 20105;
    static constexpr int kSwitchViewId = 20103;
    static constexpr int kPlaceholderId = 20104;

    ControlPanelDialogBase() = default;
    ControlPanelDialogBase(wxWindow* parent, wxWindowID id, const wxString& caption,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

    // Makes page the current page in the content sizer; the previous page must have been
    // removed. Does not lay out.
    void SetPage(wxWindow* page);
    // Detaches, hides and destroys (deferred) the current page; nothing without one.
    virtual void RemovePage();
    virtual void OnSwitchView(wxCommandEvent& event);
    virtual void OnHelp(wxCommandEvent& event);

    wxWindow* GetCurrentPage() const { return m_currentPage; }
    wxListView* GetPageList() const { return m_pageList; }

protected:
    void CreateControls();

    wxListView* m_pageList = nullptr;
    wxBitmapButton* m_switchView = nullptr;
    wxBoxSizer* m_contentSizer = nullptr;
    wxWindow* m_currentPage = nullptr;

private:
    void OnHelpClicked(wxCommandEvent& event) { OnHelp(event); }
    void OnSwitchViewClicked(wxCommandEvent& event) { OnSwitchView(event); }
};
