// Where the items of a tree of windows go: a plain function, without a window.
#pragma once

#include <vector>

namespace wxtreemulti {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// One item of the tree, in depth-first order: a node shows a caption (and, when
// collapsed, hides everything below it); a window item shows its window.
struct LayoutItem {
    int depth = 0; // 0 for a top-level node; an item below a node at depth d has d + 1
    bool node = false;
    bool expanded = true; // nodes only
    Size size; // a node's caption, a window's own size
};

struct LayoutMetrics {
    int margin = 4; // around the whole content
    int indent = 16; // per level of depth
    int spacing = 2; // between two shown items
};

struct LayoutResult {
    std::vector<Rect> rects; // one per item, in unscrolled coordinates; hidden items keep {}
    std::vector<bool> shown; // one per item
    Size virtualSize; // what the items cover, with the margin on every side
};

// Stacks the shown items from the top, each indented by its depth. An item is hidden
// when a node above it (of smaller depth, before it in the order) is collapsed.
LayoutResult LayOut(const std::vector<LayoutItem>& items, const LayoutMetrics& metrics);

} // namespace wxtreemulti
