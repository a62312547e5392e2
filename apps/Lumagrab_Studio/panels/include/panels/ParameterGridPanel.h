// Panels that lay parameter records out as labelled value controls.
#pragma once

#include "panels/ParameterView.h"

#include <wx/panel.h>

class wxFlexGridSizer;

// One grid of rows (name, gap, control). A second Refresh replaces the grid and
// destroys the windows of the first.
class ParameterGridPanel : public wxPanel, public ParameterView {
public:
    ParameterGridPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL | wxNO_BORDER);

    using wxPanel::Refresh;
    void Refresh() override;

private:
    wxBoxSizer* m_main = nullptr;
    wxFlexGridSizer* m_grid = nullptr;
};

// The normal view of a category: a grid of the level-1 ("select") records on top, a
// line, a grid of the others. Built at the first Refresh; later ones re-read the controls.
class ParameterFormPanel : public wxPanel, public ParameterView {
public:
    ParameterFormPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    using wxPanel::Refresh;
    void Refresh() override;

    wxFlexGridSizer* GetLevel1Grid() const { return m_level1; }
    wxFlexGridSizer* GetLevel2Grid() const { return m_level2; }
    wxWindow* GetLine() const { return m_line; }

private:
    void Build();

    wxBoxSizer* m_main = nullptr;
    bool m_built = false;
    wxFlexGridSizer* m_level1 = nullptr;
    wxFlexGridSizer* m_level2 = nullptr;
    wxWindow* m_line = nullptr;
};

// One titled box per record, stacked, each with a narrow vertical control. Each Refresh
// appends a set of boxes.
class GroupBoxParameterPanel : public wxPanel, public ParameterView {
public:
    GroupBoxParameterPanel(wxWindow* parent, wxWindowID id);

    using wxPanel::Refresh;
    void Refresh() override;

private:
    wxBoxSizer* m_main = nullptr;
};

// A colour legend, then one titled row per record with one control per colour component
// (elements 0 red, 1 green, 2 blue and, with luminance, 3).
class ComponentGridPanel : public wxPanel, public ParameterView {
public:
    ComponentGridPanel(wxWindow* parent, wxWindowID id, bool withLuminance);

    using wxPanel::Refresh;
    void Refresh() override;

private:
    wxBoxSizer* m_main = nullptr;
    wxBoxSizer* m_legend = nullptr;
    bool m_withLuminance;
};
