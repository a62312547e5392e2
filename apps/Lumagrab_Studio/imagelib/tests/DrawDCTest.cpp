// Frames and masks drawn on a device context give the pixels their recorded calls say.
#include <algorithm>
#include <vector>

#include <gdi/GdiTesting.h>
#include <gdi/TestMemoryDC.h>
#include <gdi/TestSelectedPen.h>
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "RecordingDrawAdapter.h"
#include "imagelib/ZImage.h"

using gdi::testing::MemoryDC;

namespace {

// Background, pen and fill are three different colours, so a missing outline, a missing fill and
// an undrawn pixel can be told apart.
constexpr COLORREF kBackground = RGB(0, 0, 0);
constexpr COLORREF kPen = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The picture the recorded calls describe: lines with both ends in the pen's colour,
// filled boxes outlined in it and filled white (the only fill the library uses).
std::vector<COLORREF> Predict(const RecordingDrawAdapter& recorded, int width, int height)
{
    // Calls are replayed in the order of the log, because a later line or box paints over an
    // earlier one.
    std::vector<COLORREF> picture(static_cast<size_t>(width * height), kBackground);
    // Clips to the picture as the DC clips to its bitmap, so a frame or mask may run over the
    // border without writing outside the vector.
    auto put = [&](int x, int y, COLORREF c) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            picture[static_cast<size_t>(y * width + x)] = c;
    };
    // The log holds only the names of calls; their arguments sit in one list per kind. Each
    // counter therefore moves on only when a call of its kind turns up.
    size_t line = 0;
    size_t box = 0;
    for (const std::string& call : recorded.log) {
        if (call == "DrawLine") {
            const auto& l = recorded.lines[line++];
            // The library draws only horizontal and vertical lines.
            EXPECT_TRUE(l.x1 == l.x2 || l.y1 == l.y2);
            // The min and max make the loops work for lines recorded in either direction, and both
            // ends are painted.
            for (int y = std::min(l.y1, l.y2); y <= std::max(l.y1, l.y2); ++y)
                for (int x = std::min(l.x1, l.x2); x <= std::max(l.x1, l.x2); ++x)
                    put(x, y, kPen);
        } else if (call == "FillRectangle") {
            const auto& b = recorded.boxes[box++];
            // Bounds are inclusive, so a box at x = 10 with width 4 covers the five columns 10 to
            // 14, the outer two being outline.
            for (int y = b.y; y <= b.y + b.height; ++y)
                for (int x = b.x; x <= b.x + b.width; ++x) {
                    const bool edge = x == b.x || y == b.y || x == b.x + b.width || y == b.y + b.height;
                    put(x, y, edge ? kPen : kWhite);
                }
        }
    }
    return picture;
}

void ExpectSame(const MemoryDC& dc, const std::vector<COLORREF>& predicted)
{
    // Counts every wrong pixel but prints just the first three, so a shifted drawing does not
    // flood the log.
    int wrong = 0;
    for (int y = 0; y < dc.height; ++y)
        for (int x = 0; x < dc.width; ++x)
            if (dc.At(x, y) != predicted[static_cast<size_t>(y * dc.width + x)] && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0);
}

// A red pen selected for the scope.
class RedPen : public gdi::testing::SelectedPen {
public:
    RedPen(HDC hdc, int width)
        : SelectedPen(hdc, width, kPen)
    {
    }
};

class DrawDC : public LibraryFixture { };

} // namespace

// Each frame is drawn twice with the same arguments, once into the recorder and once on the DC,
// and the prediction from the first must match the pixels of the second. That ties DrawFrameDC to
// DrawFrame without pixel tables written by hand.
TEST_F(DrawDC, FramesGiveThePixelsTheirCallsPredict)
{
    ZImage<ZBW8> image;
    image.SetSize(64, 48);
    ZROI<ZBW8> region;
    region.Attach(&image);
    region.SetPlacement(6, 5, 20, 12);
    struct Case {
        int mode, handles;
        float zoom, panX, panY;
    };
    const Case cases[]
        = { { 0, 0, 1.0f, 0, 0 }, { 0, 1, 2.0f, 1, 2 }, { 1, 1, 1.5f, 0, 0 }, { 2, 1, 1.0f, 3, 4 } };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: mode 2 with handles 1 reads 21.
        SCOPED_TRACE(c.mode * 10 + c.handles);
        RecordingDrawAdapter recorder(1);
        region.DrawFrame(recorder, c.mode, c.handles, c.zoom, 0.0f, c.panX, c.panY);
        MemoryDC dc(80, 60, kBackground);
        RedPen pen(dc.hdc, 1);
        // Counted after the DC and the pen exist, so an increase can come only from DrawFrameDC
        // leaving an object behind.
        const size_t live = gdi::testing::LiveObjectCount();
        region.DrawFrameDC(dc.hdc, c.mode, c.handles, c.zoom, 0.0f, c.panX, c.panY);
        EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
        ExpectSame(dc, Predict(recorder, 80, 60));
    }
}

TEST_F(DrawDC, MasksGiveThePixelsTheirCallsPredict)
{
    ZImage<ZBW8> image;
    image.SetSize(64, 48);
    ZROI<ZBW8> region;
    region.Attach(&image);
    region.SetPlacement(4, 3, 21, 15);
    region.SetEllipseMask(0, 0, 21, 15);
    // With an empty mask both pictures would be plain background and the comparisons would pass
    // without testing anything.
    ASSERT_GT(region.GetMask().GetNumElements(), 0u);
    for (float zoom : { 1.0f, 2.0f }) {
        RecordingDrawAdapter recorder;
        region.DrawMask(recorder, zoom, 0.0f, 1.0f, 0.0f);
        MemoryDC dc(80, 60, kBackground);
        // The outline is drawn with the pen selected in the DC, and Predict paints it in kPen, so
        // this has to be in place before the draw.
        RedPen pen(dc.hdc, 1);
        region.DrawMaskDC(dc.hdc, zoom, 0.0f, 1.0f, 0.0f);
        ExpectSame(dc, Predict(recorder, 80, 60));
    }
    // An image's DrawMaskDC is the region's.
    image.SetRectangleMask(2, 2, 5, 3);
    RecordingDrawAdapter recorder;
    image.DrawMask(recorder, 1.0f, 0.0f, 0.0f, 0.0f);
    MemoryDC dc(80, 60, kBackground);
    RedPen pen(dc.hdc, 1);
    image.DrawMaskDC(dc.hdc, 1.0f, 0.0f, 0.0f, 0.0f);
    ExpectSame(dc, Predict(recorder, 80, 60));
}
