// Text through pango: extents, colours, background mode and placement in a rectangle.
#include <algorithm>

#include <gtest/gtest.h>

#include "gdi/GdiTesting.h"
#include "gdi/TestMemoryDC.h"

using gdi::testing::MemoryDC;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// A 10-point font at 96 pixels per inch selected for the scope.
class TenPoint {
public:
    explicit TenPoint(HDC hdc)
        : m_hdc(hdc)
    {
        // A negative height asks for the character height rather than the cell height: 10 * 96 /
        // 72 is 13.33, so -13 is passed.
        m_font = CreateFontA(-MulDiv(10, GetDeviceCaps(hdc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
            ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, "MS Sans Serif");
        m_old = SelectObject(hdc, m_font);
    }
    ~TenPoint()
    {
        // Selected back first, since a selected font cannot be deleted.
        SelectObject(m_hdc, m_old);
        DeleteObject(m_font);
    }

private:
    HDC m_hdc;
    HFONT m_font;
    HGDIOBJ m_old;
};

struct Box {
    // Starts inside out so that the first matching pixel sets all four sides. Right and bottom are
    // inclusive, and a right of -1 means the colour was not found.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

Box Bounds(const MemoryDC& dc, COLORREF color)
{
    Box box;
    for (int y = 0; y < dc.height; ++y)
        for (int x = 0; x < dc.width; ++x)
            if (dc.At(x, y) == color) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

} // namespace

TEST(GdiText, ExtentsGrowWithTheTextAndTheFont)
{
    MemoryDC dc(10, 10);
    TenPoint font(dc.hdc);
    SIZE a {}, bb {}, empty {};
    ASSERT_TRUE(GetTextExtentPoint32A(dc.hdc, "A", 1, &a));
    ASSERT_TRUE(GetTextExtentPoint32A(dc.hdc, "BB", 2, &bb));
    ASSERT_TRUE(GetTextExtentPoint32A(dc.hdc, "", 0, &empty));
    EXPECT_GT(a.cx, 0);
    EXPECT_GT(bb.cx, a.cx);
    // 13 pixels of character height: a cell somewhat taller.
    EXPECT_GE(a.cy, 13);
    EXPECT_LE(a.cy, 20);
    EXPECT_EQ(bb.cy, a.cy);
    EXPECT_EQ(empty.cx, 0);
    // Empty text has no width but still the height of a line.
    EXPECT_EQ(empty.cy, a.cy);
    EXPECT_FALSE(GetTextExtentPoint32A(dc.hdc, "A", -1, &a));
    EXPECT_FALSE(GetTextExtentPoint32A(dc.hdc, nullptr, 1, &a));
    EXPECT_FALSE(GetTextExtentPoint32A(dc.hdc, "A", 1, nullptr));

    // An unknown face still gives a usable font. At 30 pixels against 13 its line is more than
    // twice as high; the 4 allows for rounding and different metrics.
    HFONT big = CreateFontA(-30, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "No Such Face At All");
    ASSERT_NE(big, nullptr);
    const HGDIOBJ old = SelectObject(dc.hdc, big);
    SIZE large {};
    ASSERT_TRUE(GetTextExtentPoint32A(dc.hdc, "A", 1, &large));
    EXPECT_GT(large.cy, 2 * a.cy - 4);
    SelectObject(dc.hdc, old);
    DeleteObject(big);
    // A character width other than 0 is refused.
    EXPECT_EQ(CreateFontA(-10, 5, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Sans"), nullptr);
}

TEST(GdiText, DrawTextCentresInTheTextColourOverTheBackground)
{
    MemoryDC dc(120, 40);
    TenPoint font(dc.hdc);
    SetTextColor(dc.hdc, kRed);
    SetBkColor(dc.hdc, kGreen);
    SetBkMode(dc.hdc, TRANSPARENT);
    RECT rect { 10, 5, 110, 35 };
    SIZE extent {};
    GetTextExtentPoint32A(dc.hdc, "Hello", 5, &extent);
    // DT_VCENTER counts on a single line only: here the text stays at the top.
    EXPECT_EQ(DrawTextA(dc.hdc, "Hello", -1, &rect, DT_CENTER | DT_VCENTER), extent.cy);
    const Box ink = Bounds(dc, kRed);
    ASSERT_GE(ink.right, 0);
    // The green background colour is set, but in TRANSPARENT mode it must not appear.
    EXPECT_EQ(dc.Count(kGreen), 0);
    // The rectangle is 100 wide from x = 10, so half of the spare width lies left of the text.
    EXPECT_GE(ink.left, 10 + (100 - extent.cx) / 2);
    EXPECT_LE(ink.right, 10 + (100 + extent.cx) / 2);
    EXPECT_GE(ink.top, 5);
    EXPECT_LT(ink.bottom, 5 + extent.cy);
    // Aliased: only the text colour and the white around it.
    EXPECT_EQ(dc.Count(kRed) + dc.Count(kWhite), 120 * 40);

    dc.Fill(kWhite);
    SetBkMode(dc.hdc, OPAQUE);
    const int height = DrawTextA(dc.hdc, "Hello", 5, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // In OPAQUE mode the background fills the whole text cell, so the green box shows its exact
    // place and size.
    const Box back = Bounds(dc, kGreen);
    EXPECT_EQ(back.top, 5 + (30 - extent.cy) / 2);
    EXPECT_EQ(back.bottom - back.top + 1, extent.cy);
    EXPECT_EQ(back.right - back.left + 1, extent.cx);
    // The answer runs from the rectangle's top to the text's bottom. With a text height of 16, the
    // text covers rows 12 to 27 and the answer is 23.
    EXPECT_EQ(height, back.bottom + 1 - 5);
    EXPECT_EQ(DrawTextA(dc.hdc, "x", 1, &rect, 0x400 /* DT_CALCRECT */), 0);
}

TEST(GdiText, TextIsClippedToItsRectangle)
{
    MemoryDC dc(60, 30);
    TenPoint font(dc.hdc);
    SetTextColor(dc.hdc, kRed);
    SetBkMode(dc.hdc, TRANSPARENT);
    RECT rect { 0, 0, 8, 30 };
    DrawTextA(dc.hdc, "WWWWWW", -1, &rect, 0);
    const Box ink = Bounds(dc, kRed);
    // Without any ink, right would be -1 and the clipping check below would pass for nothing.
    ASSERT_GE(ink.right, 0);
    EXPECT_LT(ink.right, 8);
}
