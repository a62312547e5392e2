// The fold panel bar: sections in a vertical sizer, shown or hidden under their captions.
#include "widgets/FoldPanelBar.h"

#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// The caption bar: a line of text on a darker band that hands clicks to its bar.
class CaptionBar : public wxPanel {
public:
    // The caption is a child window of the bar and keeps plain pointers to the bar and to the
    // section it toggles.
    CaptionBar(FoldPanelBar* bar, FoldPanel* panel, const wxString& text)
        : wxPanel(bar, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "caption")
        , bar_(bar)
        , panel_(panel)
    {
        SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
        auto* label = new wxStaticText(this, wxID_ANY, text);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(label, 1, wxALL, 3);
        SetSizer(sizer);
        Bind(wxEVT_LEFT_DOWN, &CaptionBar::OnClick, this);
        // Mouse events do not propagate to the parent window, so the text needs its own binding;
        // the one above covers only the band around it.
        label->Bind(wxEVT_LEFT_DOWN, &CaptionBar::OnClick, this);
    }

private:
    void OnClick(wxMouseEvent&) { bar_->OnCaption(*panel_); }

    FoldPanelBar* bar_;
    FoldPanel* panel_;
};

} // namespace

FoldPanelBar::FoldPanelBar(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style, long extraStyle)
    : wxPanel(parent, id, position, size, style, "foldPanelBar")
{
    // Added to the extra style already set rather than replacing it.
    if (extraStyle != 0)
        SetExtraStyle(GetExtraStyle() | extraStyle);
    SetSizer(new wxBoxSizer(wxVERTICAL));
}

// The FoldPanel records are owned here; their caption and content windows are children of the bar,
// which the toolkit destroys.
FoldPanelBar::~FoldPanelBar()
{
    for (FoldPanel* panel : panels_)
        delete panel;
}

// The returned section stays owned by the bar and is valid as long as the bar is. Its panel_ is
// the parent that windows for AddFoldPanelWindow must have.
FoldPanel* FoldPanelBar::AddFoldPanel(const wxString& caption, bool collapsed)
{
    auto* panel = new FoldPanel;
    panels_.push_back(panel);
    panel->caption_ = new CaptionBar(this, panel, caption);
    panel->panel_
        = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "foldPanel");
    GetSizer()->Add(panel->caption_, 0, wxEXPAND);
    GetSizer()->Add(panel->panel_, 0, wxEXPAND);
    Apply(panel, !collapsed);
    return panel;
}

void FoldPanelBar::AddFoldPanelWindow(FoldPanel* panel, wxWindow* window, int spacing, int left, int right)
{
    // A sizer may only manage children of its own window, so a window with another parent is
    // silently ignored.
    if (panel == nullptr || window == nullptr || window->GetParent() != panel->panel_)
        return;
    wxSizer* sizer = panel->panel_->GetSizer();
    // The sizer is made with the first window added.
    if (sizer == nullptr) {
        sizer = new wxBoxSizer(wxVERTICAL);
        panel->panel_->SetSizer(sizer);
    }
    // With spacing 5, left 10 and right 20, the window sits 5 pixels below the previous row and
    // fills the width between the two side gaps.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(left);
    row->Add(window, 1);
    row->AddSpacer(right);
    sizer->AddSpacer(spacing);
    sizer->Add(row, 0, wxEXPAND);
    // The content panel grows first, then the bar moves the sections below it.
    panel->panel_->Fit();
    Layout();
}

void FoldPanelBar::Expand(FoldPanel* panel)
{
    Apply(panel, true);
}

void FoldPanelBar::Collapse(FoldPanel* panel)
{
    Apply(panel, false);
}

void FoldPanelBar::OnCaption(FoldPanel& panel)
{
    Apply(&panel, !panel.expanded_);
}

// Shared end of Expand, Collapse, caption clicks and creation, so the flag and the visibility
// change together. Sizers give hidden windows no room, so Layout closes or opens the gap.
void FoldPanelBar::Apply(FoldPanel* panel, bool expanded)
{
    if (panel == nullptr)
        return;
    panel->expanded_ = expanded;
    panel->panel_->Show(expanded);
    Layout();
}
