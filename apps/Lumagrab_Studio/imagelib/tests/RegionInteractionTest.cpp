// Hit tests, dragging and pixel reads of regions.
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZROI.h"

namespace {

struct Box {
    int32_t x, y, width, height;
    friend bool operator==(const Box&, const Box&) = default;
};

// Found by GoogleTest through the argument's namespace, so a failed comparison prints the
// placement instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << "(" << b.x << ", " << b.y << ", " << b.width << " x " << b.height << ")";
}

Box BoxOf(const ZGenericROI& r)
{
    return { r.GetOrgX(), r.GetOrgY(), r.GetWidth(), r.GetHeight() };
}

class Interaction : public LibraryFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before any library call made here.
        LibraryFixture::SetUp();
        image.SetSize(100, 80);
        region.Attach(&image);
        region.SetPlacement(10, 10, 40, 20);
    }

    // Declared before the region, so it is destroyed after it and the region never outlives its
    // parent.
    ZImageBW8 image;
    ZROIBW8 region;
};

TEST_F(Interaction, HitTestFindsEachHandle)
{
    struct Case {
        int32_t x, y, code;
    };
    // The frame runs from (10, 10) to (50, 30): its right and bottom sides lie at origin plus
    // size, one past the last pixel. An edge is hit only near its midpoint, so (20, 15) counts as
    // inside. The tolerance holds for each axis by itself: (34, 34) is 4 away from (30, 30) both
    // ways and still hits.
    const std::vector<Case> cases = {
        { 30, 10, Z_HANDLE_TOP },
        { 30, 30, Z_HANDLE_BOTTOM },
        { 10, 20, Z_HANDLE_LEFT },
        { 50, 20, Z_HANDLE_RIGHT },
        { 10, 10, Z_HANDLE_TOP_LEFT },
        { 50, 10, Z_HANDLE_TOP_RIGHT },
        { 10, 30, Z_HANDLE_BOTTOM_LEFT },
        { 50, 30, Z_HANDLE_BOTTOM_RIGHT },
        { 20, 15, Z_HANDLE_INSIDE },
        { 60, 15, Z_HANDLE_OUTSIDE },
        // The tolerance is inclusive: 4 view pixels away still hits, 5 does not.
        { 6, 20, Z_HANDLE_LEFT },
        { 5, 20, Z_HANDLE_OUTSIDE },
        { 34, 34, Z_HANDLE_BOTTOM },
        { 35, 35, Z_HANDLE_OUTSIDE },
        { 54, 6, Z_HANDLE_TOP_RIGHT },
        { 55, 6, Z_HANDLE_OUTSIDE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_EQ(region.HitTest(c.x, c.y, 1.0f, 1.0f, 0.0f, 0.0f), c.code);
        // The grab point is recorded whatever the answer.
        EXPECT_EQ(region.GetCursorX(), c.x - 10);
        EXPECT_EQ(region.GetCursorY(), c.y - 10);
    }
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Interaction, HitTestFollowsZoomAndPan)
{
    // Zoom 2 (zoomY 0 means zoomX): the frame is (20, 20)-(100, 60) in the view.
    EXPECT_EQ(region.HitTest(60, 20, 2.0f, 0.0f, 0.0f, 0.0f), Z_HANDLE_TOP);
    // The grab point is in image pixels relative to the region's origin: 60 / 2 - 10 = 20 across
    // and 20 / 2 - 10 = 0 down.
    EXPECT_EQ(region.GetCursorX(), 20);
    EXPECT_EQ(region.GetCursorY(), 0);
    EXPECT_EQ(region.HitTest(100, 60, 2.0f, 0.0f, 0.0f, 0.0f), Z_HANDLE_BOTTOM_RIGHT);

    // Pan 5, 5 at zoom 1 moves the frame to (15, 15)-(55, 35).
    EXPECT_EQ(region.HitTest(15, 25, 1.0f, 1.0f, 5.0f, 5.0f), Z_HANDLE_LEFT);
    // The pan is taken off before the origin: 15 - 5 - 10 = 0.
    EXPECT_EQ(region.GetCursorX(), 0);
}

TEST_F(Interaction, MidpointWinsOnAShortFrame)
{
    region.SetPlacement(10, 10, 6, 20);
    // (10, 10) is within 4 of the top-left corner and of the top midpoint (13, 10).
    EXPECT_EQ(region.HitTest(10, 10, 1.0f, 1.0f, 0.0f, 0.0f), Z_HANDLE_TOP);
    // Exactly the bottom-right corner, yet the midpoint (13, 30), 3 pixels away, gives the answer.
    EXPECT_EQ(region.HitTest(16, 30, 1.0f, 1.0f, 0.0f, 0.0f), Z_HANDLE_BOTTOM);
}

TEST_F(Interaction, UnusableZoomHitsNothing)
{
    // Records the grab point (10, 5) with a usable zoom. The calls below must leave it alone; at
    // zoom 1 their point (30, 20) would have replaced it with (20, 10).
    region.HitTest(20, 15, 1.0f, 1.0f, 0.0f, 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A zoomY of 0 takes over zoomX, so the first and last pairs are unusable on both axes, while
    // the others fail on one axis only.
    for (auto [zx, zy] : { std::pair { 0.0f, 0.0f }, std::pair { 0.0f, 1.0f }, std::pair { inf, 1.0f },
             std::pair { 1.0f, nan }, std::pair { nan, 0.0f } }) {
        SCOPED_TRACE(::testing::Message() << zx << ", " << zy);
        EXPECT_EQ(region.HitTest(30, 20, zx, zy, 0.0f, 0.0f), Z_HANDLE_OUTSIDE);
        EXPECT_EQ(region.GetCursorX(), 10);
        EXPECT_EQ(region.GetCursorY(), 5);
        region.Drag(Z_HANDLE_INSIDE, 60, 60, zx, zy, 0.0f, 0.0f);
        region.Drag(Z_HANDLE_BOTTOM_RIGHT, 60, 60, zx, zy, 0.0f, 0.0f);
        EXPECT_EQ(BoxOf(region), (Box { 10, 10, 40, 20 }));
    }
    EXPECT_EQ(ZGetError(), 0);
}

TEST_F(Interaction, DragMovesAndResizes)
{
    struct Case {
        const char* what;
        Box start;
        // Only a move uses the grab point. The resizing cases press at (0, 0), which records (-10,
        // -10), and expect to find that unchanged afterwards.
        int32_t pressX, pressY; // the HitTest before the drag
        // Written as numbers, which ties the handle codes to their values: a renumbering would
        // fail here even if the names still matched.
        int32_t code, x, y;
        float zoom;
        Box expected;
        int32_t cursorX, cursorY;
    };
    // A move puts the origin at the pointer minus the grab point, with the pointer first held
    // inside the 100 x 80 parent: 500, 500 becomes 99, 79, the origin 89, 74, and 11 x 6 pixels
    // remain. Past the left edge, 2 - 5 = -3 cuts three columns, so the width drops to 17 and the
    // grab point from 5 to 2, staying on the same pixel. A resize holds the opposite side fixed:
    // the left edge pulled to 90 stops at 49, as the right side stays at 50.
    const std::vector<Case> cases = {
        { "move keeps the grab point", { 10, 10, 40, 20 }, 20, 15, 1, 30, 25, 1.0f, { 20, 20, 40, 20 }, 10,
            5 },
        { "move clamped to the last column and row", { 10, 10, 40, 20 }, 20, 15, 1, 500, 500, 1.0f,
            { 89, 74, 11, 6 }, 10, 5 },
        { "move past the left edge cuts the region", { 10, 10, 20, 20 }, 15, 15, 1, 2, 15, 1.0f,
            { 0, 10, 17, 20 }, 2, 5 },
        { "move at zoom 2", { 10, 10, 40, 20 }, 40, 30, 1, 60, 50, 2.0f, { 20, 20, 40, 20 }, 10, 5 },
        { "right edge", { 10, 10, 40, 20 }, 0, 0, 3, 70, 0, 1.0f, { 10, 10, 60, 20 }, -10, -10 },
        { "right edge left of the left edge keeps width 1", { 10, 10, 40, 20 }, 0, 0, 3, 0, 20, 1.0f,
            { 10, 10, 1, 20 }, -10, -10 },
        { "left edge right of the right edge keeps width 1", { 10, 10, 40, 20 }, 0, 0, 5, 90, 20, 1.0f,
            { 49, 10, 1, 20 }, -10, -10 },
        { "left edge outward", { 10, 10, 40, 20 }, 0, 0, 5, 4, 20, 1.0f, { 4, 10, 46, 20 }, -10, -10 },
        { "top edge to the parent's top", { 10, 10, 40, 20 }, 0, 0, 2, 30, -7, 1.0f, { 10, 0, 40, 30 }, -10,
            -10 },
        { "bottom edge above the top keeps height 1", { 10, 10, 40, 20 }, 0, 0, 4, 30, 2, 1.0f,
            { 10, 10, 40, 1 }, -10, -10 },
        { "top-left corner", { 10, 10, 40, 20 }, 0, 0, 6, 5, 5, 1.0f, { 5, 5, 45, 25 }, -10, -10 },
        { "bottom-left corner", { 10, 10, 40, 20 }, 0, 0, 7, 20, 40, 1.0f, { 20, 10, 30, 30 }, -10, -10 },
        { "top-right corner", { 10, 10, 40, 20 }, 0, 0, 8, 60, 20, 1.0f, { 10, 20, 50, 10 }, -10, -10 },
        { "bottom-right corner at zoom 2", { 10, 10, 40, 20 }, 0, 0, 9, 140, 80, 2.0f, { 10, 10, 60, 30 },
            -10, -10 },
        { "code 0 changes nothing", { 10, 10, 40, 20 }, 0, 0, 0, 70, 70, 1.0f, { 10, 10, 40, 20 }, -10, -10 },
        { "code 10 changes nothing", { 10, 10, 40, 20 }, 0, 0, 10, 70, 70, 1.0f, { 10, 10, 40, 20 }, -10,
            -10 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each drag changes the region, so every case starts from its own placement.
        region.SetPlacement(c.start.x, c.start.y, c.start.width, c.start.height);
        region.HitTest(c.pressX, c.pressY, c.zoom, 0.0f, 0.0f, 0.0f);
        // Reset after the press, so that the error check below speaks for the drag alone.
        Fresh();
        region.Drag(c.code, c.x, c.y, c.zoom, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(BoxOf(region), c.expected);
        EXPECT_EQ(region.GetCursorX(), c.cursorX);
        EXPECT_EQ(region.GetCursorY(), c.cursorY);
        EXPECT_EQ(ZGetError(), 0);
    }
}

TEST_F(Interaction, DragWithoutParentMovesNothing)
{
    ZROIBW8 loose;
    loose.SetSize(20, 10);
    // The codes that move the origin: the whole region, the top or left edge, or a corner touching
    // one of them. They need the parent for their limits, so without one they report an error and
    // change nothing.
    for (int32_t code : { 1, 2, 5, 6, 7, 8 }) {
        SCOPED_TRACE(code);
        Fresh();
        loose.Drag(code, 3, 3, 1.0f, 1.0f, 0.0f, 0.0f);
        EXPECT_EQ(BoxOf(loose), (Box { 0, 0, 20, 10 }));
        EXPECT_EQ(ZGetError(), Z_ERROR_ROI_NO_PARENT);
        EXPECT_EQ(Traced(), Names { "ZROI::GetTopParent" });
    }
    // The right and bottom edges read no parent.
    Fresh();
    loose.Drag(Z_HANDLE_BOTTOM_RIGHT, 30, 40, 1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(BoxOf(loose), (Box { 0, 0, 30, 40 }));
    EXPECT_EQ(ZGetError(), 0);
}

// Pixels are read and regions dragged only for the types the studio displays.
template <typename Pixel> constexpr bool kReadable = requires(ZROI<Pixel>& r)
{
    // Both calls must compile for the answer to be true; neither is ever run.
    r.GetPixel(0, 0);
    r.Drag(1, 0, 0, 1.0f, 1.0f, 0.0f, 0.0f);
};
static_assert(
    kReadable<
        ZBW8> && kReadable<ZBW16> && kReadable<ZC15> && kReadable<ZC16> && kReadable<ZC24> && kReadable<ZC24A>);
// False means that at least one of the two calls is ruled out by its declaration. A check placed
// inside a function body would not be seen here.
static_assert(!kReadable<ZBW1> && !kReadable<ZBW32> && !kReadable<ZYUY2> && !kReadable<ZRaw96>);

TEST_F(Interaction, GetPixelCopiesTheRecord)
{
    ZImage<ZC24> colour;
    colour.SetSize(8, 6);
    ZROIC24 part;
    part.Attach(&colour);
    part.SetPlacement(2, 1, 4, 4);
    // The region starts at (2, 1), so its pixel (3, 2) is the image's (5, 3).
    uint8_t* p = colour.GetImagePtr(5, 3);
    p[0] = 0x11; // blue
    p[1] = 0x22; // green
    p[2] = 0x33; // red
    const ZC24 pixel = part.GetPixel(3, 2);
    EXPECT_EQ(pixel.un8Blue, 0x11);
    EXPECT_EQ(pixel.un8Green, 0x22);
    EXPECT_EQ(pixel.un8Red, 0x33);

    ZImage<ZBW16> deep;
    deep.SetSize(3, 3);
    const uint16_t level = 0xBEEF;
    // Copied as bytes because the address is not typed as a 16-bit value; the level keeps the
    // machine's own byte order, so the comparison does not depend on it.
    std::memcpy(deep.GetImagePtr(2, 1), &level, sizeof level);
    EXPECT_EQ(deep.GetPixel(2, 1).un16Gray, 0xBEEF);
}

} // namespace
