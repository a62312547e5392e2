// Lines, rectangles, ellipses, arcs, polygons and pixels, read back pixel by pixel.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdi/GdiTesting.h"
#include "gdi/TestMemoryDC.h"

using gdi::testing::MemoryDC;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// The picture as text: '.' white, 'R' red, 'B' blue, '?' anything else.
std::vector<std::string> Picture(const MemoryDC& dc)
{
    std::vector<std::string> rows;
    for (int y = 0; y < dc.height; ++y) {
        std::string row;
        for (int x = 0; x < dc.width; ++x) {
            const COLORREF c = dc.At(x, y);
            row += c == kWhite ? '.' : c == kRed ? 'R' : c == kBlue ? 'B' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A red 1-pixel pen and a blue brush selected for the scope.
class Tools {
public:
    // The blue brush is created even when hollow is set and NULL_BRUSH is selected in its place,
    // so the destructor has the same work in both cases.
    explicit Tools(HDC hdc, bool hollow = false)
        : m_hdc(hdc)
    {
        m_pen = CreatePen(PS_SOLID, 1, kRed);
        m_brush = CreateSolidBrush(kBlue);
        m_oldPen = SelectObject(hdc, m_pen);
        m_oldBrush = SelectObject(hdc, hollow ? GetStockObject(NULL_BRUSH) : m_brush);
    }
    ~Tools()
    {
        // The old objects go back first, because DeleteObject refuses whatever is still selected.
        // The DC has to be alive at this point, so a Tools is declared after its MemoryDC.
        SelectObject(m_hdc, m_oldPen);
        SelectObject(m_hdc, m_oldBrush);
        DeleteObject(m_pen);
        DeleteObject(m_brush);
    }

private:
    HDC m_hdc;
    HPEN m_pen;
    HBRUSH m_brush;
    HGDIOBJ m_oldPen;
    HGDIOBJ m_oldBrush;
};

using Rows = std::vector<std::string>;

} // namespace

TEST(GdiRaster, LinesLeaveOutTheirEndPoint)
{
    MemoryDC dc(6, 5);
    Tools tools(dc.hdc);
    POINT previous {};
    EXPECT_TRUE(MoveToEx(dc.hdc, 0, 0, &previous));
    EXPECT_TRUE(LineTo(dc.hdc, 4, 0)); // horizontal
    EXPECT_TRUE(LineTo(dc.hdc, 4, 3)); // vertical, from where the last one ended
    // The position is where the last line ended, (4, 3), although that pixel itself was not drawn.
    MoveToEx(dc.hdc, 0, 1, &previous);
    EXPECT_EQ(previous.x, 4);
    EXPECT_EQ(previous.y, 3);
    EXPECT_TRUE(LineTo(dc.hdc, 3, 4)); // diagonal
    MoveToEx(dc.hdc, 5, 4, nullptr);
    EXPECT_TRUE(LineTo(dc.hdc, 5, 4)); // a point to itself: nothing
    // The first line draws x = 0 to 3 only; the fifth R of the top row is the start of the
    // vertical line. The diagonal covers (0, 1), (1, 2) and (2, 3).
    EXPECT_EQ(Picture(dc), (Rows { "RRRRR.", "R...R.", ".R..R.", "..R...", "......" }));
}

TEST(GdiRaster, RectanglesLeaveOutTheRightAndBottomEdges)
{
    MemoryDC dc(7, 6);
    {
        Tools tools(dc.hdc);
        // Covers 1 to 4 both ways: a red edge one pixel wide around 2 x 2 blue pixels.
        EXPECT_TRUE(Rectangle(dc.hdc, 1, 1, 5, 5));
        EXPECT_TRUE(Rectangle(dc.hdc, 6, 0, 7, 1)); // one pixel
        EXPECT_TRUE(Rectangle(dc.hdc, 6, 3, 6, 5)); // empty: nothing
    }
    EXPECT_EQ(Picture(dc), (Rows { "......R", ".RRRR..", ".RBBR..", ".RBBR..", ".RRRR..", "......." }));

    dc.Fill(kWhite);
    {
        Tools tools(dc.hdc, true);
        // Corners given the other way round; the hollow brush keeps the inside.
        EXPECT_TRUE(Rectangle(dc.hdc, 5, 5, 1, 1));
    }
    EXPECT_EQ(Picture(dc), (Rows { ".......", ".RRRR..", ".R..R..", ".R..R..", ".RRRR..", "......." }));
}

TEST(GdiRaster, EllipsesFitTheirBoxSymmetrically)
{
    MemoryDC dc(9, 8);
    {
        Tools tools(dc.hdc);
        EXPECT_TRUE(Ellipse(dc.hdc, 0, 0, 7, 7));
        EXPECT_TRUE(Ellipse(dc.hdc, 8, 7, 9, 8)); // one pixel
    }
    const Rows picture = Picture(dc);
    EXPECT_EQ(picture[7], "........R");
    EXPECT_EQ(picture[3], "RBBBBBR..");
    // The box covers 0 to 6, so x mirrors to 6 - x and y to 6 - y. Being square, it must also stay
    // the same with x and y swapped.
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(picture[y].substr(7, 1), ".") << "right edge left out, row " << y;
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(picture[y][x], picture[y][6 - x]) << x << "," << y;
            EXPECT_EQ(picture[y][x], picture[6 - y][x]) << x << "," << y;
            EXPECT_EQ(picture[y][x], picture[x][y]) << x << "," << y;
        }
    }
    // The corners are outside, the inside is filled and edged.
    EXPECT_EQ(picture[0][0], '.');
    EXPECT_EQ(picture[0][3], 'R');
    EXPECT_EQ(picture[3][3], 'B');
}

TEST(GdiRaster, PolygonsFillAlternate)
{
    MemoryDC dc(10, 10);
    Tools tools(dc.hdc);
    // An outer square and an inner one walked in the same polygon: the inner one is a hole.
    const POINT points[] = { { 0, 0 }, { 9, 0 }, { 9, 9 }, { 0, 9 }, { 0, 0 }, { 3, 3 }, { 6, 3 }, { 6, 6 },
        { 3, 6 }, { 3, 3 } };
    // Both squares run the same way round, so only alternate filling leaves a hole. The path
    // between them is walked there and back, which cancels for the fill but leaves a red diagonal
    // from (0, 0) to (3, 3); the rows checked below avoid it.
    EXPECT_TRUE(Polygon(dc.hdc, points, 10));
    const Rows picture = Picture(dc);
    EXPECT_EQ(picture[8], "RBBBBBBBBR");
    EXPECT_EQ(picture[4], "RBBR..RBBR");
    // Unlike Rectangle, a polygon's outline includes its bottom row, y = 9.
    EXPECT_EQ(picture[9], "RRRRRRRRRR");
    EXPECT_FALSE(Polygon(dc.hdc, points, 1));
    EXPECT_FALSE(Polygon(dc.hdc, nullptr, 3));
}

TEST(GdiRaster, ArcsGoCounterclockwiseFromStartToEnd)
{
    MemoryDC dc(11, 11);
    Tools tools(dc.hdc);
    // From the right (3 o'clock) to the top (12 o'clock): the upper right quarter only.
    EXPECT_TRUE(Arc(dc.hdc, 0, 0, 11, 11, 10, 5, 5, 0));
    const Rows picture = Picture(dc);
    EXPECT_EQ(picture[0][5], 'R');
    EXPECT_EQ(picture[5][10], 'R');
    // The box is centred on (5, 5), so all pixels left of column 5 or below row 5 have to stay
    // white.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x)
            if (x < 5 || y > 5) {
                EXPECT_EQ(picture[y][x], '.') << x << "," << y;
            }
}

TEST(GdiRaster, PixelsAndTheViewportOrigin)
{
    MemoryDC dc(4, 4);
    EXPECT_EQ(SetPixel(dc.hdc, 1, 2, kRed), kRed);
    EXPECT_EQ(dc.At(1, 2), kRed);
    EXPECT_EQ(GetPixel(dc.hdc, 1, 2), kRed);
    // One step beyond each of the four sides.
    for (POINT outside : { POINT { -1, 0 }, POINT { 4, 0 }, POINT { 0, 4 }, POINT { 0, -1 } }) {
        EXPECT_EQ(GetPixel(dc.hdc, outside.x, outside.y), CLR_INVALID);
        EXPECT_EQ(SetPixel(dc.hdc, outside.x, outside.y, kRed), CLR_INVALID);
    }
    SetViewportOrgEx(dc.hdc, 2, 1, nullptr);
    // With the origin at (2, 1), logical (-1, 1) is device (1, 2), the pixel set above.
    EXPECT_EQ(GetPixel(dc.hdc, -1, 1), kRed);
    Tools tools(dc.hdc);
    Rectangle(dc.hdc, 0, 0, 2, 1);
    EXPECT_EQ(dc.At(2, 1), kRed);
    EXPECT_EQ(dc.At(3, 1), kRed);
    // The rectangle is one pixel high, so it is all edge: two red pixels, plus the one set at the
    // start.
    EXPECT_EQ(dc.Count(kRed), 3);
}

TEST(GdiRaster, FarCoordinatesAreClippedWithoutAWalk)
{
    MemoryDC dc(4, 4);
    Tools tools(dc.hdc);
    // The line spans 4,000,000,000 pixels, more than a 32-bit int holds, so the difference of the
    // two ends cannot be taken in int.
    MoveToEx(dc.hdc, -2000000000, 1, nullptr);
    EXPECT_TRUE(LineTo(dc.hdc, 2000000000, 1));
    EXPECT_TRUE(Rectangle(dc.hdc, -2000000000, -2000000000, 2000000000, 2000000000));
    // The rectangle's edges lie far outside, so its blue inside covers the whole bitmap, including
    // the red line.
    EXPECT_EQ(dc.Count(kBlue), 16);
}

TEST(GdiRaster, ADCWithoutADibSectionDrawsNothing)
{
    // No bitmap was selected into this DC, so there are no pixels to draw on and the calls report
    // failure.
    HDC hdc = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(LineTo(hdc, 1, 1));
    EXPECT_FALSE(Rectangle(hdc, 0, 0, 1, 1));
    EXPECT_EQ(GetPixel(hdc, 0, 0), CLR_INVALID);
    DeleteDC(hdc);
}
