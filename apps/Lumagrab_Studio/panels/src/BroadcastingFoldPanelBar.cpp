// The broadcasting fold panel bar.
#include "panels/BroadcastingFoldPanelBar.h"

void BroadcastingFoldPanelBar::OnCaption(FoldPanel& panel)
{
    FoldPanelBar::OnCaption(panel);
    listeners_.Broadcast(1);
}
