// The expert view of a category: every parameter in a name-and-value list, one editor.
#pragma once

#include "panels/ListRules.h"
#include "panels/ParameterView.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/imaglist.h>
#include <wx/panel.h>

#include <memory>

class AutoSizeListView;
class ParameterComboBox;
class ParameterFloatTextCtrl;
class ParameterSliderAndSpin;
class ParameterSpinCtrl;
class ParameterTextCtrl;
class wxListEvent;

// Rows show each record's name (with its level's icon) and value; the selected row is
// edited below the list by the one editor its type takes. Any change told to the view
// re-reads every row. The view's control vector stays empty: the editors are bound one
// row at a time. GUI thread only.
class ParameterListPanel : public wxPanel, public ParameterView {
public:
    ParameterListPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    // Nothing for null records. A listener replaces the previous one on every editor.
    void AttachList(Listener* listener, std::vector<Parameter>* records);
    using wxPanel::Refresh;
    void Refresh() override;
    void OnChanged(Broadcaster* broadcaster) override;
    void CommitAll() override;
    void AutoSizeColumns();

    AutoSizeListView* GetList() const { return m_list; }
    ValueControl* GetCurrentEditor() const { return m_current; }
    ValueControl* GetEditor(ListEditor kind) const;
    wxWindow* GetEditorWindow(ListEditor kind) const;

private:
    void OnItemSelected(wxListEvent& event);
    void StyleRow(long row, Parameter& record);

    wxBoxSizer* m_main = nullptr;
    wxBoxSizer* m_editorSizer = nullptr;
    wxImageList m_images;
    AutoSizeListView* m_list = nullptr;
    ParameterComboBox* m_combo = nullptr;
    ParameterTextCtrl* m_text = nullptr;
    ParameterSpinCtrl* m_spin = nullptr;
    ParameterSliderAndSpin* m_slider = nullptr;
    ParameterFloatTextCtrl* m_float = nullptr;
    ValueControl* m_current = nullptr;
    wxColour m_grey;
    wxFont m_bold;
};
