// The least fold panel bar: a column of sections, each a caption bar over a panel that
// expands and collapses when its caption is clicked.
#pragma once

#include <vector>

#include <wx/panel.h>
#include <wx/string.h>

class FoldPanelBar;

// One section: the caption bar and, below it, the panel that callers fill.
class FoldPanel {
public:
    wxWindow* GetCaption() const { return caption_; }
    wxPanel* GetPanel() const { return panel_; }
    bool IsExpanded() const { return expanded_; }

private:
    friend class FoldPanelBar;
    wxWindow* caption_ = nullptr;
    wxPanel* panel_ = nullptr;
    bool expanded_ = true;
};

class FoldPanelBar : public wxPanel {
public:
    FoldPanelBar(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL, long extraStyle = 0);
    ~FoldPanelBar() override;

    // A new section at the bottom; owned by the bar.
    FoldPanel* AddFoldPanel(const wxString& caption, bool collapsed = false);
    // Places window (a child of the section's panel) below what the section holds: spacing
    // pixels above it, left and right pixels beside it, as wide as the section.
    void AddFoldPanelWindow(FoldPanel* panel, wxWindow* window, int spacing, int left, int right);
    void Expand(FoldPanel* panel);
    void Collapse(FoldPanel* panel);
    size_t GetCount() const { return panels_.size(); }
    FoldPanel* GetFoldPanel(size_t index) const { return index < panels_.size() ? panels_[index] : nullptr; }

    // A click on the caption of panel: expands a collapsed section and collapses an
    // expanded one. Derived bars extend it.
    virtual void OnCaption(FoldPanel& panel);

private:
    void Apply(FoldPanel* panel, bool expanded);

    std::vector<FoldPanel*> panels_;
};
