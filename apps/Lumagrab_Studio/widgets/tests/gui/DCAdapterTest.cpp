// The device context adapter drawn on a bitmap: handle, text, font and ownership.
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/image.h>

#include <gdi/Gdi.h>
#include <gdi/GdiTesting.h>

#include "widgets/DCAdapter.h"
#include "widgets_testing/Toolkit.h"

namespace {

const wxColour kBackground(0, 0, 255);
const wxColour kFrame(255, 0, 0);
const wxColour kText(0, 255, 0);

// A bitmap cleared to the background, with a memory DC over it for the test's length.
struct Canvas {
    explicit Canvas(int width = 160, int height = 60)
        : bitmap(width, height, 24)
        , dc(bitmap)
    {
        dc.SetBackground(wxBrush(kBackground));
        dc.Clear();
    }
    wxImage Image()
    {
        dc.SelectObject(wxNullBitmap);
        wxImage image = bitmap.ConvertToImage();
        dc.SelectObject(bitmap);
        return image;
    }
    wxBitmap bitmap;
    wxMemoryDC dc;
};

wxColour At(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// The box around every pixel that is not the background: an empty box when none.
wxRect Ink(const wxImage& image)
{
    wxRect box;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (At(image, x, y) != kBackground)
                box = box.IsEmpty() ? wxRect(x, y, 1, 1) : box.Union(wxRect(x, y, 1, 1));
    return box;
}

wxFont Font(int points)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
}

TEST(DCAdapter, AFrameThroughTheHandleAndTheTextLandOnOneBitmap)
{
    Canvas canvas;
    DCAdapter adapter(canvas.dc, nullptr);
    const HDC hdc = adapter.GetHDC();
    ASSERT_NE(hdc, nullptr);

    // The pen is set after the handle was taken: the handle must follow it.
    adapter.SetPen(wxPen(kFrame, 1));
    EXPECT_TRUE(MoveToEx(hdc, 4, 4, nullptr));
    EXPECT_TRUE(LineTo(hdc, 40, 4));
    EXPECT_TRUE(LineTo(hdc, 40, 30));
    EXPECT_TRUE(LineTo(hdc, 4, 30));
    EXPECT_TRUE(LineTo(hdc, 4, 4));
    // What the overlay does after each region: the null pen, which then draws nothing.
    adapter.SetPen(wxNullPen);
    EXPECT_TRUE(MoveToEx(hdc, 4, 45, nullptr));
    LineTo(hdc, 40, 45);

    adapter.SetFont(Font(14));
    adapter.SetTextForeground(kText);
    int32_t width = -1;
    int32_t height = -1;
    adapter.GetTextExtent("Lg", width, height);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    adapter.DrawText("Lg", 60, 10);

    const wxImage image = canvas.Image();
    for (auto [x, y] : { std::pair { 4, 4 }, std::pair { 20, 4 }, std::pair { 40, 17 }, std::pair { 20, 30 },
             std::pair { 4, 17 } })
        EXPECT_EQ(At(image, x, y), kFrame) << x << "," << y;
    EXPECT_EQ(At(image, 20, 17), kBackground) << "the frame is not filled";
    EXPECT_EQ(At(image, 20, 45), kBackground) << "the null pen drew";

    // The text's ink: inside its measured box, and in the text colour where it is solid.
    wxImage text = image.GetSubImage(wxRect(50, 0, 110, 60));
    const wxRect ink = Ink(text);
    ASSERT_FALSE(ink.IsEmpty()) << "no text drawn";
    EXPECT_TRUE(wxRect(10, 10, width, height).Contains(ink))
        << ink.x << "," << ink.y << " " << ink.width << "x" << ink.height;
    int solid = 0;
    for (int y = ink.GetTop(); y <= ink.GetBottom(); ++y)
        for (int x = ink.GetLeft(); x <= ink.GetRight(); ++x)
            solid += At(text, x, y) == kText ? 1 : 0;
    EXPECT_GT(solid, 0);
}

TEST(DCAdapter, AnEmptyTextMeasuresNothingAndDrawsNothing)
{
    Canvas canvas;
    DCAdapter adapter(canvas.dc, nullptr);
    adapter.SetFont(Font(20));
    adapter.SetTextForeground(kText);
    int32_t width = -1;
    int32_t height = -1;
    adapter.GetTextExtent("", width, height);
    EXPECT_EQ(width, 0);
    EXPECT_NE(height, -1) << "both outputs are written";
    adapter.DrawText("", 10, 10);
    EXPECT_TRUE(Ink(canvas.Image()).IsEmpty());
}

TEST(DCAdapter, MeasuringAndDrawingFollowTheContextsFont)
{
    Canvas canvas(300, 80);
    DCAdapter adapter(canvas.dc, nullptr);
    adapter.SetTextForeground(kText);
    const std::string text = "MMMM";

    int32_t smallWidth = 0;
    int32_t smallHeight = 0;
    adapter.SetFont(Font(8));
    adapter.GetTextExtent(text, smallWidth, smallHeight);
    int32_t largeWidth = 0;
    int32_t largeHeight = 0;
    adapter.SetFont(Font(24));
    adapter.GetTextExtent(text, largeWidth, largeHeight);
    EXPECT_GT(largeWidth, 2 * smallWidth);
    EXPECT_GT(largeHeight, smallHeight);

    // Drawn in the large font, the ink spans more than the small text's whole width.
    adapter.DrawText(text, 5, 5);
    const wxRect ink = Ink(canvas.Image());
    EXPECT_GT(ink.width, smallWidth);
    EXPECT_TRUE(wxRect(5, 5, largeWidth, largeHeight).Contains(ink));

    // The adapter keeps no font: one set on the context directly is what it measures.
    canvas.dc.SetFont(Font(8));
    int32_t width = 0;
    int32_t height = 0;
    adapter.GetTextExtent(text, width, height);
    EXPECT_EQ(width, smallWidth);
    EXPECT_EQ(height, smallHeight);
}

static_assert(!std::is_copy_constructible_v<DCAdapter>);
static_assert(!std::is_copy_assignable_v<DCAdapter>);
static_assert(std::is_nothrow_move_constructible_v<DCAdapter>);
static_assert(std::is_nothrow_move_assignable_v<DCAdapter>);

TEST(DCAdapter, EachHandleIsFreedOnceWhateverTheMoves)
{
    Canvas canvas;
    Canvas other;
    const size_t before = gdi::testing::LiveObjectCount();
    {
        DCAdapter first(canvas.dc, nullptr);
        const HDC hdc = first.GetHDC();
        ASSERT_NE(hdc, nullptr);
        // A handle over a toolkit DC comes with objects of its own: count them once.
        const size_t perHandle = gdi::testing::LiveObjectCount() - before;
        ASSERT_GT(perHandle, 0u);

        DCAdapter moved(std::move(first));
        EXPECT_EQ(first.GetHDC(), nullptr);
        EXPECT_EQ(moved.GetHDC(), hdc);
        EXPECT_EQ(gdi::testing::LiveObjectCount(), before + perHandle);

        // Assigning over an adapter frees the handle it held, and only that one.
        DCAdapter target(other.dc, nullptr);
        EXPECT_EQ(gdi::testing::LiveObjectCount(), before + 2 * perHandle);
        target = std::move(moved);
        EXPECT_EQ(target.GetHDC(), hdc);
        EXPECT_EQ(gdi::testing::LiveObjectCount(), before + perHandle);

        // The handle that moved still draws on the first canvas, in the pen set through
        // the adapter that holds it now.
        target.SetPen(wxPen(kFrame, 1));
        EXPECT_TRUE(MoveToEx(hdc, 0, 1, nullptr));
        EXPECT_TRUE(LineTo(hdc, 10, 1));
        EXPECT_EQ(At(canvas.Image(), 5, 1), kFrame);
        EXPECT_TRUE(Ink(other.Image()).IsEmpty());

        // A moved-from adapter is inert, not a second owner.
        int32_t width = -1;
        int32_t height = -1;
        first.GetTextExtent("x", width, height);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
    }
    EXPECT_EQ(gdi::testing::LiveObjectCount(), before);
}

} // namespace
