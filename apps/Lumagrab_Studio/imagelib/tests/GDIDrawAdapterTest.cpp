// The GDI draw adapter on a memory DC, pixels read back; the DC's state is kept.
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gdi/GdiTesting.h>
#include <gdi/TestMemoryDC.h>
#include <gdi/TestSelectedPen.h>
#include <gtest/gtest.h>

#include "imagelib/GDIDrawAdapter.h"

using Corvane::DrawColor;
using Corvane::GDIDrawAdapter;
using gdi::testing::MemoryDC;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr DrawColor kRed { 255, 0, 0 };
constexpr DrawColor kBlue { 0, 0, 255 };

// What every operation must leave as it found it.
struct DCState {
    // Handles are compared by value, so an operation that selects its own pen, brush or font must
    // select the former one again.
    HGDIOBJ pen, brush, font;
    COLORREF text, back;
    int mode;
    // Catches an object that was deselected but not deleted, which the handles alone would not
    // show.
    size_t live;
    friend bool operator==(const DCState&, const DCState&) = default;
};

DCState StateOf(HDC hdc)
{
    // The values fill the fields in declaration order, so a field added to the struct needs its
    // value at the same place here.
    return { GetCurrentObject(hdc, OBJ_PEN), GetCurrentObject(hdc, OBJ_BRUSH),
        GetCurrentObject(hdc, OBJ_FONT), GetTextColor(hdc), GetBkColor(hdc), GetBkMode(hdc),
        gdi::testing::LiveObjectCount() };
}

// A green pen as the DC's own.
class OwnPen : public gdi::testing::SelectedPen {
public:
    // Pure green is none of kRed, kBlue and kWhite, so a pixel drawn with the DC's own pen can be
    // told from the others.
    explicit OwnPen(HDC hdc, int width = 1)
        : SelectedPen(hdc, width, RGB(0, 255, 0))
    {
    }
};

} // namespace

TEST(GDIDrawAdapter, OnePixelRectangleAndLine)
{
    MemoryDC dc(20, 20);
    ASSERT_NE(dc.hdc, nullptr);
    GDIDrawAdapter adapter(dc.hdc);
    // Zero width and height still draw the one corner pixel, which leaves 20 * 20 - 1 = 399 white
    // ones.
    adapter.DrawRectangle(10, 10, 0, 0, kRed);
    EXPECT_EQ(dc.At(10, 10), RGB(255, 0, 0));
    EXPECT_EQ(dc.Count(kWhite), 399);
    dc.Fill(kWhite);
    adapter.DrawLine(4, 5, 4, 5, kBlue);
    EXPECT_EQ(dc.At(4, 5), RGB(0, 0, 255));
    EXPECT_EQ(dc.Count(kWhite), 399);
    // A line draws both ends; the outline covers x .. x + width inclusive.
    dc.Fill(kWhite);
    adapter.DrawLine(1, 1, 5, 1, kRed);
    EXPECT_EQ(dc.Count(RGB(255, 0, 0)), 5);
    dc.Fill(kWhite);
    // Covers x 2 .. 6 and y 3 .. 5: two full rows of 5 and, in row 4, only the two side pixels, 12
    // in all.
    adapter.DrawRectangle(2, 3, 4, 2, kRed);
    EXPECT_EQ(dc.At(6, 5), RGB(255, 0, 0));
    EXPECT_EQ(dc.At(4, 4), kWhite);
    EXPECT_EQ(dc.Count(RGB(255, 0, 0)), 2 * 5 + 2);
}

TEST(GDIDrawAdapter, PointsBlendWithClampedOpacity)
{
    struct Case {
        double opacity;
        COLORREF expected;
    };
    // Red over white keeps red at 255 and scales the other two channels by 1 - opacity, with the
    // fraction dropped: 255 * 0.5 = 127.5 gives 127, and 255 * 0.75 = 191.25 gives 191. Values
    // outside 0 .. 1 are clamped, and NaN counts as opaque.
    const Case cases[] = {
        { 0.5, RGB(255, 127, 127) },
        { 2.0, RGB(255, 0, 0) },
        { -1.0, kWhite },
        { std::numeric_limits<double>::quiet_NaN(), RGB(255, 0, 0) },
        { 0.25, RGB(255, 191, 191) },
    };
    for (const Case& c : cases) {
        MemoryDC dc(3, 3);
        GDIDrawAdapter adapter(dc.hdc);
        adapter.DrawPoint(1, 1, kRed, c.opacity);
        EXPECT_EQ(dc.At(1, 1), c.expected) << c.opacity;
    }
    // The current colour is the pen's.
    MemoryDC dc(3, 3);
    // Declared after the DC, so it is destroyed first, while the DC still exists.
    OwnPen pen(dc.hdc);
    GDIDrawAdapter adapter(dc.hdc);
    adapter.DrawPoint(0, 0, DrawColor::Current(), 1.0);
    adapter.DrawLine(0, 2, 2, 2, DrawColor::Current());
    EXPECT_EQ(dc.At(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(dc.At(2, 2), RGB(0, 255, 0));
}

TEST(GDIDrawAdapter, MeasureTextAddsLinesAndSkipsEmptyOnes)
{
    MemoryDC dc(4, 4);
    GDIDrawAdapter adapter(dc.hdc);
    const Corvane::DrawTextSize a = adapter.MeasureText("A");
    const Corvane::DrawTextSize bb = adapter.MeasureText("BB");
    const Corvane::DrawTextSize both = adapter.MeasureText("A\nBB");
    EXPECT_GT(bb.width, a.width);
    // The width is that of the widest line, the height the sum of the lines.
    EXPECT_EQ(both.width, bb.width);
    EXPECT_EQ(both.height, a.height + bb.height);
    // The empty line in the middle and the one after the last newline add no height.
    EXPECT_EQ(adapter.MeasureText("A\n\nBB\n").height, both.height);
    const Corvane::DrawTextSize empty = adapter.MeasureText("");
    EXPECT_EQ(empty.width, 0.0f);
    EXPECT_EQ(empty.height, 0.0f);
}

TEST(GDIDrawAdapter, TextBoxesFillWithTheGivenOrTheBackgroundColour)
{
    MemoryDC dc(80, 30);
    SetBkColor(dc.hdc, RGB(0, 255, 0));
    GDIDrawAdapter adapter(dc.hdc);
    const Corvane::DrawTextSize size = adapter.MeasureText("Hi");
    adapter.DrawTextBox("Hi", 3, 2, kRed, DrawColor::Current());
    // The box is 4 wider and 2 higher than the text.
    const int boxWidth = static_cast<int>(size.width) + 4;
    const int boxHeight = static_cast<int>(size.height) + 2;
    EXPECT_EQ(dc.At(3, 2), RGB(0, 255, 0));
    // The last pixel inside is 3 + boxWidth - 1 across and 2 + boxHeight - 1 down; one further on
    // either axis must still be white.
    EXPECT_EQ(dc.At(2 + boxWidth, 1 + boxHeight), RGB(0, 255, 0));
    EXPECT_EQ(dc.At(3 + boxWidth, 2), kWhite);
    EXPECT_EQ(dc.At(3, 2 + boxHeight), kWhite);
    EXPECT_GT(dc.Count(RGB(255, 0, 0)), 0);
    // Holds only if each pixel of the box is pure green or pure red, so the text must be drawn
    // without smoothed edges.
    EXPECT_EQ(dc.Count(RGB(0, 255, 0)) + dc.Count(RGB(255, 0, 0)), boxWidth * boxHeight);

    dc.Fill(kWhite);
    adapter.DrawTextBox("Hi", 3, 2, kRed, kBlue);
    EXPECT_EQ(dc.At(3, 2), RGB(0, 0, 255));
    EXPECT_EQ(dc.Count(RGB(0, 255, 0)), 0);
    // Plain text leaves the background alone.
    dc.Fill(kWhite);
    adapter.DrawText("Hi", 3, 2, kRed);
    EXPECT_EQ(dc.Count(RGB(0, 255, 0)), 0);
    EXPECT_GT(dc.Count(RGB(255, 0, 0)), 0);
    EXPECT_EQ(dc.Count(RGB(255, 0, 0)) + dc.Count(kWhite), 80 * 30);
}

TEST(GDIDrawAdapter, FillsOutlinesAndPenWidth)
{
    MemoryDC dc(20, 20);
    GDIDrawAdapter adapter(dc.hdc);
    adapter.FillRectangle(1, 1, 4, 4, kRed, kBlue);
    EXPECT_EQ(dc.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(dc.At(5, 5), RGB(255, 0, 0));
    EXPECT_EQ(dc.At(3, 3), RGB(0, 0, 255));
    // The bounding box is 10 .. 16 on both axes: the centre is (13, 13), the curve touches the top
    // at (13, 10), and the corner stays white.
    adapter.FillEllipse(10, 10, 6, 6, kRed, kBlue);
    EXPECT_EQ(dc.At(13, 13), RGB(0, 0, 255));
    EXPECT_EQ(dc.At(13, 10), RGB(255, 0, 0));
    EXPECT_EQ(dc.At(10, 10), kWhite);
    const Corvane::DrawPointF corners[]
        = { { 0.9f, 12.9f }, { 6.5f, 12.2f }, { 6.9f, 18.7f }, { 0.2f, 18.1f } };
    adapter.FillPolygon({ corners, 4 }, kRed, kBlue);
    // Truncated toward zero: (0, 12) .. (6, 18).
    EXPECT_EQ(dc.At(0, 12), RGB(255, 0, 0));
    EXPECT_EQ(dc.At(3, 15), RGB(0, 0, 255));
    // Nothing is asserted here: given a null pointer with a count of 3, the call only has to
    // return.
    adapter.DrawPolygon({ nullptr, 3 }, kRed);
    {
        OwnPen pen(dc.hdc, 3);
        // Read while the 3-wide pen is selected; the inner scope then ends, so the next check sees
        // the former pen again.
        EXPECT_EQ(GDIDrawAdapter(dc.hdc).GetPenWidth(), 3);
    }
    EXPECT_EQ(adapter.GetPenWidth(), 0); // the black stock pen: width 0, one pixel wide
}

TEST(GDIDrawAdapter, ArcsGoFromTheStartAngle)
{
    MemoryDC dc(21, 21);
    GDIDrawAdapter adapter(dc.hdc);
    // A quarter from angle 0 (right) sweeping positive: toward +y, the lower right.
    adapter.DrawArc(0, 0, 20, 20, 0.0, std::numbers::pi / 2, kRed);
    // The centre row 10, where the arc starts at (20, 10), counts as lower. A sweep in the other
    // direction would put pixels in upper.
    int upper = 0;
    int lower = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            if (dc.At(x, y) == RGB(255, 0, 0))
                (y < 10 ? upper : lower) += 1;
    EXPECT_GT(lower, 0);
    EXPECT_EQ(upper, 0);
    EXPECT_EQ(dc.At(20, 10), RGB(255, 0, 0));
}

TEST(GDIDrawAdapter, EveryOperationLeavesTheDCAsItFoundIt)
{
    MemoryDC dc(40, 40);
    OwnPen pen(dc.hdc);
    // Unusual colours, so that an operation which put back default colours instead of the former
    // ones would be noticed.
    SetTextColor(dc.hdc, RGB(1, 2, 3));
    SetBkColor(dc.hdc, RGB(4, 5, 6));
    SetBkMode(dc.hdc, OPAQUE);
    GDIDrawAdapter adapter(dc.hdc);
    const Corvane::DrawPointF corners[] = { { 1, 1 }, { 9, 1 }, { 5, 7 } };
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        { "DrawPoint", [&] { adapter.DrawPoint(1, 1, kRed, 0.5); } },
        { "DrawLine", [&] { adapter.DrawLine(0, 0, 9, 5, kRed); } },
        { "DrawLine current", [&] { adapter.DrawLine(0, 0, 9, 5, DrawColor::Current()); } },
        { "DrawArc", [&] { adapter.DrawArc(0, 0, 9, 9, 0.5, -1.0, kRed); } },
        { "DrawRectangle", [&] { adapter.DrawRectangle(0, 0, 9, 9, kRed); } },
        { "DrawPolygon",
            [&] {
                adapter.DrawPolygon({ corners, 3 }, kRed);
            } },
        { "DrawEllipse", [&] { adapter.DrawEllipse(0, 0, 9, 9, kRed); } },
        { "FillRectangle", [&] { adapter.FillRectangle(0, 0, 9, 9, kRed, kBlue); } },
        { "FillRectangle current",
            [&] { adapter.FillRectangle(0, 0, 9, 9, DrawColor::Current(), DrawColor::Current()); } },
        { "FillEllipse", [&] { adapter.FillEllipse(0, 0, 9, 9, kRed, kBlue); } },
        { "FillPolygon",
            [&] {
                adapter.FillPolygon({ corners, 3 }, kRed, kBlue);
            } },
        { "DrawText", [&] { adapter.DrawText("A\nB", 1, 1, kRed); } },
        { "DrawTextBox", [&] { adapter.DrawTextBox("A", 1, 1, kRed, kBlue); } },
        { "DrawTextBox current",
            [&] { adapter.DrawTextBox("A", 1, 1, DrawColor::Current(), DrawColor::Current()); } },
        { "MeasureText", [&] { adapter.MeasureText("AB"); } },
        { "GetPenWidth", [&] { adapter.GetPenWidth(); } },
    };
    const DCState before = StateOf(dc.hdc);
    // The snapshot is not taken again, so a leaked object or a lost setting fails the later
    // entries too; the first name reported is the one to look at.
    for (const auto& [name, operation] : operations) {
        operation();
        EXPECT_EQ(StateOf(dc.hdc), before) << name;
    }
}
