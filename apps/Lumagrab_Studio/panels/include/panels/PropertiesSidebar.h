// The properties sidebar of a source window: a "Properties" caption with a close cross
// over a fold bar with a "Source" section and, for a source with white balance, a
// collapsed "White Balance" section; each section holds one titled box per parameter.
#pragma once

#include <vector>

#include <wx/panel.h>

#include "model/Parameter.h"
#include "widgets/ClosablePanel.h"

class Broadcaster;
class BroadcastingFoldPanelBar;
class FoldPanel;
class GroupBoxParameterPanel;
class Listener;
class ProjectSource;

// What the sidebar asks of the window that holds it.
class SidebarOwner {
public:
    virtual void ShowSidebar(bool show) = 0;

protected:
    ~SidebarOwner() = default;
};

// Its views write through the source's persistence and listen to it, so that a value
// changed elsewhere (the properties dialog, another view) is shown here; without a
// persistence they write the board and nothing is stored. GUI thread only.
class PropertiesSidebar : public wxPanel, public ClosablePanelListener {
public:
    // parent: the window's sash column; owner: asked to hide the sidebar when its
    // caption's cross is clicked (may be null). No controls before CreateControls.
    PropertiesSidebar(wxWindow* parent, SidebarOwner* owner);
    ~PropertiesSidebar() override;

    // Once: the caption and the sections. broadcaster: the persistence's listeners, where
    // the views are added; source: what the controls' writes are told to. The records
    // are copied: the views keep bindings to the copies.
    void CreateControls(Broadcaster* broadcaster, ProjectSource* source,
        const std::vector<Parameter>& parameters, const std::vector<Parameter>* whiteBalance);
    // The listener hears the fold bar's caption clicks (value 1).
    void Subscribe(Listener* listener);
    // Removes the sidebar's views from the broadcaster's listeners; those not there are
    // skipped.
    void Unsubscribe(Broadcaster* broadcaster);
    // Every view's controls give up their bindings to the source's parameters.
    void UnbindAll();
    // The white-balance section exists and is expanded.
    bool IsWhiteBalanceExpanded() const;

    // The caption's cross: asks the owner to hide the sidebar (kept, not destroyed).
    void OnCaptionClose();
    void OnPanelClosed() override { OnCaptionClose(); }

    BroadcastingFoldPanelBar* GetFoldBar() const { return bar_; }
    ClosablePanel* GetCaptionPanel() const { return caption_; }
    FoldPanel* GetWhiteBalanceFold() const { return whiteBalanceFold_; }
    // In creation order, "Source" first.
    const std::vector<GroupBoxParameterPanel*>& GetViews() const { return views_; }

private:
    GroupBoxParameterPanel* AddView(
        FoldPanel* fold, Broadcaster* broadcaster, ProjectSource* source, std::vector<Parameter>& records);

    SidebarOwner* owner_;
    wxSizer* main_ = nullptr;
    ClosablePanel* caption_ = nullptr;
    BroadcastingFoldPanelBar* bar_ = nullptr;
    FoldPanel* whiteBalanceFold_ = nullptr;
    std::vector<GroupBoxParameterPanel*> views_;
    // The records the views are bound to; they outlive the views' windows.
    std::vector<Parameter> sourceRecords_;
    std::vector<Parameter> whiteBalanceRecords_;
};
