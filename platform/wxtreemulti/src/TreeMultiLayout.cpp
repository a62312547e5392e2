// The tree's layout: rows from the top, hidden below a collapsed node.
#include "wxtreemulti/TreeMultiLayout.h"

#include <algorithm>

namespace wxtreemulti {

LayoutResult LayOut(const std::vector<LayoutItem>& items, const LayoutMetrics& metrics)
{
    LayoutResult result;
    result.rects.resize(items.size());
    result.shown.resize(items.size(), false);
    int y = metrics.margin;
    int right = 0;
    bool any = false;
    // Depth of the collapsed node whose subtree is being skipped; -1 while none is.
    int collapsedDepth = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const LayoutItem& item = items[i];
        if (collapsedDepth >= 0 && item.depth > collapsedDepth)
            continue;
        collapsedDepth = item.node && !item.expanded ? item.depth : -1;
        if (any)
            y += metrics.spacing;
        const Rect rect { metrics.margin + item.depth * metrics.indent, y, item.size.width,
            item.size.height };
        result.rects[i] = rect;
        result.shown[i] = true;
        y += rect.height;
        right = std::max(right, rect.x + rect.width);
        any = true;
    }
    result.virtualSize = any ? Size { right + metrics.margin, y + metrics.margin } : Size {};
    return result;
}

} // namespace wxtreemulti
