// The sidebar's fold panel bar: after opening or closing a section it tells its
// listeners (value 1), so that a view repaints what the section changes.
#pragma once

#include "model/Broadcaster.h"
#include "widgets/FoldPanelBar.h"

class BroadcastingFoldPanelBar : public FoldPanelBar {
public:
    using FoldPanelBar::FoldPanelBar;

    void OnCaption(FoldPanel& panel) override;
    Broadcaster& GetListeners() { return listeners_; }

private:
    Broadcaster listeners_;
};
