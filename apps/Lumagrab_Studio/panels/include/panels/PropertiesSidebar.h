// Stand-in of the properties sidebar of a source window: a fold bar with one empty
// section. The sidebar's own work (caption with close button, the parameter views of the
// source and white-balance sections, their bindings) completes it; the operations the
// analysis window calls are already here with their final meaning.
#pragma once

#include <vector>

#include <wx/panel.h>

#include "model/Parameter.h"

class Broadcaster;
class BroadcastingFoldPanelBar;
class Listener;
class ProjectSource;

class PropertiesSidebar : public wxPanel {
public:
    // parent: the window's sash column. No controls before CreateControls.
    explicit PropertiesSidebar(wxWindow* parent);

    // The fold bar and its one section. The stand-in keeps none of the arguments.
    void CreateControls(Broadcaster* broadcaster, ProjectSource* source,
        const std::vector<Parameter>& parameters, const std::vector<Parameter>* whiteBalance);
    // The listener hears the fold bar's caption clicks.
    void Subscribe(Listener* listener);
    // Removes the sidebar's parameter views from the broadcaster: none yet.
    void Unsubscribe(Broadcaster* broadcaster);
    // The parameter views give up their bindings: none yet.
    void UnbindAll();
    // The white-balance section exists and is expanded: never yet.
    bool IsWhiteBalanceExpanded() const;

    BroadcastingFoldPanelBar* GetFoldBar() const { return bar_; }

private:
    BroadcastingFoldPanelBar* bar_ = nullptr;
};
