// The tree's layout as a plain function: stacking, indentation, hiding below a collapsed
// node, and the virtual size.
#include "wxtreemulti/TreeMultiLayout.h"

#include <gtest/gtest.h>

namespace {

using wxtreemulti::LayoutItem;
using wxtreemulti::Rect;
using wxtreemulti::Size;

// Checks LayOut by itself, against rectangles and virtual sizes worked out by hand for the default
// metrics. Node and Window build the depth-first items, captions always 10 high to keep the sums
// short, and one loop runs the table and names the failing case.
LayoutItem Node(int depth, bool expanded, int width = 50)
{
    return { depth, true, expanded, { width, 10 } };
}

LayoutItem Window(int depth, int width, int height)
{
    return { depth, false, true, { width, height } };
}

TEST(TreeMultiLayout, ItemsStackIndentedAndHideBelowACollapsedNode)
{
    // margin 4, indent 16, spacing 2
    struct Case {
        const char* what;
        std::vector<LayoutItem> items;
        std::vector<Rect> rects;
        Size virtualSize;
    };
    // In the two-node case the first window is at x 4 + 16 = 20 and y 4 + 10 + 2 = 16, and the
    // next caption at 16 + 40 + 2 = 58. The content is 20 + 100 + 4 = 124 wide and 70 + 20 + 4 =
    // 94 high.
    const Case cases[] = {
        { "empty", {}, {}, { 0, 0 } },
        { "two expanded nodes, a window each",
            { Node(0, true), Window(1, 100, 40), Node(0, true), Window(1, 30, 20) },
            { { 4, 4, 50, 10 }, { 20, 16, 100, 40 }, { 4, 58, 50, 10 }, { 20, 70, 30, 20 } }, { 124, 94 } },
        { "the first collapsed: its window hidden, the next node moves up",
            { Node(0, false), Window(1, 100, 40), Node(0, true), Window(1, 30, 20) },
            { { 4, 4, 50, 10 }, {}, { 4, 16, 50, 10 }, { 20, 28, 30, 20 } }, { 58, 52 } },
        { "a collapsed inner node hides its subtree only",
            { Node(0, true), Node(1, false), Window(2, 10, 10), Node(2, true), Window(3, 10, 10),
                Window(1, 20, 20) },
            { { 4, 4, 50, 10 }, { 20, 16, 50, 10 }, {}, {}, {}, { 20, 28, 20, 20 } }, { 74, 52 } },
        { "a collapsed top node hides expanded nodes below it",
            { Node(0, false), Node(1, true), Window(2, 300, 300) }, { { 4, 4, 50, 10 }, {}, {} },
            { 58, 18 } },
    };
    for (const Case& c : cases) {
        const wxtreemulti::LayoutResult result = wxtreemulti::LayOut(c.items, {});
        ASSERT_EQ(result.rects.size(), c.items.size()) << c.what;
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(result.rects[i], c.rects[i]) << c.what << ", item " << i;
            // An empty rectangle in the table stands for a hidden item, so every item expected to
            // show needs a width above zero.
            EXPECT_EQ(result.shown[i], c.rects[i].width > 0) << c.what << ", item " << i;
        }
        EXPECT_EQ(result.virtualSize, c.virtualSize) << c.what;
    }
}

} // namespace
