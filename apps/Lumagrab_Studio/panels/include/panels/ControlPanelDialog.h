// The properties window of one open source.
#pragma once

#include "model/Broadcaster.h"

#include "widgets/ControlPanelDialogBase.h"

#include <wx/imaglist.h>

class CategoryTreePanel;
class LUTPanel;
class SHCPanel;
class SourceController;
class WBOPanel;

// Whether the "table" button (normal or expert view) can act: on the category page, or
// on a lookup-table page of a colour format.
bool TableButtonEnabled(bool categoryPage, bool lookupTablePage, bool colourFormat);

// The one properties window: the sections of one source as large icons ("Source" and,
// once their pages exist, "Lookup Table", "Shading Correction", "White Balance"), the
// selected section's page beside them. Its listeners hear 1 after every change of
// section and when it is closed; closing only hides it. GUI thread only.
class ControlPanelDialog : public ControlPanelDialogBase {
public:
    // Creates it on the first call (a null parent then throws the studio exception
    // "NullParentWindow exception in ControlPanelDialog::GetInstance()").
    static ControlPanelDialog* GetInstance(wxWindow* parent);
    // The instance, or null before the first GetInstance.
    static ControlPanelDialog* GetExisting();
    // Empties and destroys the window and forgets it.
    static void DestroyInstance();
    // An instance exists and is shown (the window's own IsShown keeps its name).
    static bool IsInstanceShown();
    // Shown with the white-balance page, whose search area the view then draws.
    static bool IsShownWithOverlay();

    ~ControlPanelDialog() override;

    // Shows the sections of the controller's source (not owned; null: an empty dialog).
    void SetSource(SourceController* controller);
    SourceController* GetSource() const { return m_controller; }
    // Empties the sections, the title and the page; the controller stays.
    void Clear();

    void RemovePage() override;
    void OnSwitchView(wxCommandEvent& event) override;
    void OnHelp(wxCommandEvent& event) override;

    CategoryTreePanel* GetCategoryPage() const { return m_categoryPage; }
    WBOPanel* GetWhiteBalancePage() const { return m_whiteBalancePage; }
    LUTPanel* GetLookupTablePage() const { return m_lookupTablePage; }
    SHCPanel* GetShadingPage() const { return m_shadingPage; }

    Broadcaster listeners;

private:
    explicit ControlPanelDialog(wxWindow* parent);

    void UpdateTitle();
    void FillSections();
    void BuildPage();
    void OnSectionSelected(wxListEvent& event);
    void OnUpdateTable(wxUpdateUIEvent& event);
    void OnClose(wxCloseEvent& event);

    SourceController* m_controller = nullptr;
    CategoryTreePanel* m_categoryPage = nullptr;
    WBOPanel* m_whiteBalancePage = nullptr;
    LUTPanel* m_lookupTablePage = nullptr;
    SHCPanel* m_shadingPage = nullptr;
    wxImageList m_images;
};
