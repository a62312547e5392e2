// Aliased, pixel-exact lines, rectangles, ellipses, arcs, polygons and single pixels.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "GdiObjects.h"

using namespace gdi::internal;

namespace {

// Writes pixels given in logical coordinates: moved by the viewport origin, clipped.
class Painter {
public:
    // Takes the clip box once, so later changes to the target's clip are not seen. The DC must
    // outlive the painter, and its target must not be null.
    explicit Painter(DeviceContext& dc)
        : m_dc(dc)
        , m_clip(dc.target->ClipBox())
    {
    }

    // Fills x0 up to but not including x1. With a viewport origin of 10 and a clip box 0 .. 100,
    // the span 85 .. 120 becomes device pixels 95 .. 99.
    void Span(int64_t y, int64_t x0, int64_t x1, uint32_t rgb)
    {
        // The sums are made in 64 bits, so a coordinate near the int limit plus the origin cannot
        // wrap round into the visible area.
        y += m_dc.viewportOrg.y;
        x0 = std::max<int64_t>(x0 + m_dc.viewportOrg.x, m_clip.left);
        x1 = std::min<int64_t>(x1 + m_dc.viewportOrg.x, m_clip.right);
        // Clipping a span that lies wholly to one side leaves x0 >= x1, so this one test drops
        // both outside and empty spans.
        if (y < m_clip.top || y >= m_clip.bottom || x0 >= x1)
            return;
        // A bitmap target writes its row without checking bounds, so the clipping above must come
        // first. It also makes the values fit the casts to int.
        m_dc.target->FillSpan(static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), rgb);
    }

    // Pixels y0 .. y1 - 1 of column x, only the rows inside the clip box visited.
    void Column(int64_t x, int64_t y0, int64_t y1, uint32_t rgb)
    {
        // Span adds the origin again, so the clip edges are taken back to logical coordinates
        // here. With an origin of 20 and a clip top of 0, the first visible logical row is -20.
        y0 = std::max<int64_t>(y0, static_cast<int64_t>(m_clip.top) - m_dc.viewportOrg.y);
        y1 = std::min<int64_t>(y1, static_cast<int64_t>(m_clip.bottom) - m_dc.viewportOrg.y);
        for (int64_t y = y0; y < y1; ++y)
            Span(y, x, x + 1, rgb);
    }

    // The rows of t .. b - 1 inside the clip box.
    void Rows(int64_t& t, int64_t& b) const
    {
        // Narrows the range in place. A range wholly outside ends up with t >= b, so a caller's
        // loop from t to b does not run.
        t = std::max<int64_t>(t, static_cast<int64_t>(m_clip.top) - m_dc.viewportOrg.y);
        b = std::min<int64_t>(b, static_cast<int64_t>(m_clip.bottom) - m_dc.viewportOrg.y);
    }

    // A pen's dot: one pixel, or a square of the pen's width centred on it.
    void Dot(int64_t x, int64_t y, int width, uint32_t rgb)
    {
        // Width 0 counts as one pixel, just as width 1 does.
        if (width <= 1) {
            Span(y, x, x + 1, rgb);
            return;
        }
        // The halving rounds down, so an even width has its extra pixel to the right and below: at
        // x = 10, width 3 covers 9 .. 11 and width 4 covers 9 .. 12.
        const int64_t left = x - (width - 1) / 2;
        const int64_t top = y - (width - 1) / 2;
        for (int64_t row = top; row < top + width; ++row)
            Span(row, left, left + width, rgb);
    }

private:
    DeviceContext& m_dc;
    // In device coordinates, whereas the arguments of the methods are logical.
    RECT m_clip;
};

// The defaults describe a missing pen, so PenOf can return the state untouched when there is
// nothing to draw with.
struct PenState {
    bool visible = false;
    int width = 1;
    uint32_t rgb = 0;
};

// Only the width and colour are taken over; PS_NULL is the one style that changes the result, by
// leaving the pen invisible.
PenState PenOf(const DeviceContext& dc)
{
    PenState state;
    if (auto pen = FindAs<Pen>(dc.pen, Kind::Pen); pen != nullptr && pen->log.lopnStyle != PS_NULL) {
        state.visible = true;
        state.width = pen->log.lopnWidth.x;
        state.rgb = ToRgb(pen->log.lopnColor);
    }
    return state;
}

// Visible brush colour, or false for a hollow brush.
bool BrushOf(const DeviceContext& dc, uint32_t& rgb)
{
    auto brush = FindAs<Brush>(dc.brush, Kind::Brush);
    if (brush == nullptr || brush->hollow)
        return false;
    // Written only on success; for a hollow brush the caller's value stays as it was.
    rgb = ToRgb(brush->color);
    return true;
}

// Bresenham's line from (x0, y0) to (x1, y1); the end point only when asked.
template <typename Plot>
void WalkLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool withEnd, Plot plot)
{
    // dy is kept negative, so err holds the balance of both axes. From (0, 0) to (4, 2), dx = 4,
    // dy = -2 and err starts at 2; the pixels are (0, 0), (1, 1), (2, 1), (3, 2), and then (4, 2)
    // if the end is wanted.
    const int64_t dx = std::llabs(x1 - x0);
    const int64_t dy = -std::llabs(y1 - y0);
    const int64_t sx = x0 < x1 ? 1 : -1;
    const int64_t sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        // Tested before plotting, so a line of no length gives one pixel with withEnd and none
        // without it.
        const bool last = x0 == x1 && y0 == y1;
        if (last) {
            if (withEnd)
                plot(x0, y0);
            return;
        }
        plot(x0, y0);
        // Both tests below must use the error from before this step. If both hold, the step is
        // diagonal.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The rows of the ellipse inscribed in a w x h box: first and last inside column of
// each row, relative to the box. Pixel (i, j) is inside when its centre lies in the
// ellipse through the box's outer pixel centres widened by half a pixel.
void EllipseRows(int64_t w, int64_t h, std::vector<int64_t>& first, std::vector<int64_t>& last)
{
    first.resize(static_cast<size_t>(h));
    last.resize(static_cast<size_t>(h));
    const double a = static_cast<double>(w - 1);
    const double b = static_cast<double>(h - 1);
    for (int64_t j = 0; j < h; ++j) {
        // The row's distance from the centre as a fraction of the half height. For a 5 x 5 box,
        // row 0 gives -4 / 5 = -0.8, so s is 0.6 and lo is ceil((4 - 3) / 2) = 1: columns 1 .. 3.
        const double dy = (2.0 * static_cast<double>(j) - b) / (b + 1.0);
        const double s = std::sqrt(std::max(0.0, 1.0 - dy * dy));
        // The small subtraction keeps a result that should be whole from being lifted to the next
        // column by rounding error.
        int64_t lo = static_cast<int64_t>(std::ceil((a - (a + 1.0) * s) / 2.0 - 1e-9));
        // The upper limit keeps first <= last, so even the flattest row has a pixel: width 5
        // allows at most 2, which leaves column 2 alone.
        lo = std::clamp<int64_t>(lo, 0, (w - 1) / 2);
        first[static_cast<size_t>(j)] = lo;
        last[static_cast<size_t>(j)] = w - 1 - lo;
    }
}

// Calls outline(x, y) for every pixel on the ellipse's edge and fill(y, x0, x1) for the
// inside rows, box-relative.
template <typename Outline, typename Fill> void WalkEllipse(int64_t w, int64_t h, Outline outline, Fill fill)
{
    std::vector<int64_t> first;
    std::vector<int64_t> last;
    EllipseRows(w, h, first, last);
    for (int64_t j = 0; j < h; ++j) {
        const size_t r = static_cast<size_t>(j);
        // Inside pixels whose four neighbours are inside too.
        int64_t in0 = first[r] + 1;
        int64_t in1 = last[r] - 1;
        // The outer rows have no neighbour on one side, so they are all edge. This branch also
        // keeps r - 1 and r + 1 below within the tables.
        if (j == 0 || j == h - 1) {
            in0 = 1;
            in1 = 0;
        } else {
            // A row above or below that starts further in makes more of this row edge. In a 5 x 5
            // box, row 1 has in0 = max(1, 1, 0) = 1 and in1 = min(3, 3, 4) = 3, so columns 0 and 4
            // are outline.
            in0 = std::max({ in0, first[r - 1], first[r + 1] });
            in1 = std::min({ in1, last[r - 1], last[r + 1] });
        }
        // No inside pixels are left, as in very narrow boxes: the row goes to outline whole and
        // fill is not called.
        if (in0 > in1) {
            for (int64_t i = first[r]; i <= last[r]; ++i)
                outline(i, j);
            continue;
        }
        for (int64_t i = first[r]; i < in0; ++i)
            outline(i, j);
        fill(j, in0, in1 + 1);
        for (int64_t i = in1 + 1; i <= last[r]; ++i)
            outline(i, j);
    }
}

// A pen's line; horizontal and vertical ones of a thin pen go as one clipped span or
// column, so that a line far longer than the device costs no walk along it.
void PenLine(
    Painter& painter, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool withEnd, const PenState& pen)
{
    if (pen.width <= 1 && y0 == y1 && x0 != x1) {
        // The last pixel to draw, one step back towards the start when the end is left out. From
        // 10 to 7 without the end this is 8, and the span covers 8, 9 and 10.
        const int64_t end = withEnd ? x1 : (x1 > x0 ? x1 - 1 : x1 + 1);
        painter.Span(y0, std::min(x0, end), std::max(x0, end) + 1, pen.rgb);
        return;
    }
    // A line of no length fails both shortcuts and reaches WalkLine, which decides by withEnd
    // whether it is a pixel or nothing.
    if (pen.width <= 1 && x0 == x1 && y0 != y1) {
        const int64_t end = withEnd ? y1 : (y1 > y0 ? y1 - 1 : y1 + 1);
        painter.Column(x0, std::min(y0, end), std::max(y0, end) + 1, pen.rgb);
        return;
    }
    // Every step is visited, even those outside the clip box, so the cost grows with the line's
    // length and the pen's width.
    WalkLine(
        x0, y0, x1, y1, withEnd, [&](int64_t px, int64_t py) { painter.Dot(px, py, pen.width, pen.rgb); });
}

void Normalise(int& left, int& top, int& right, int& bottom)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}

// The box of an ellipse or arc, corners put in order; false (after a line naming
// `function`) for boxes taller than the row tables this layer keeps.
bool EllipseBox(const char* function, int& left, int& top, int& right, int& bottom, int64_t& w, int64_t& h)
{
    Normalise(left, top, right, bottom);
    // Subtracted in 64 bits, since the distance between two int coordinates may not fit an int.
    w = static_cast<int64_t>(right) - left;
    h = static_cast<int64_t>(bottom) - top;
    // EllipseRows keeps two 64-bit entries for each row, so the limit holds the tables to 16 MiB.
    // The width needs no table.
    if (h > (1 << 20)) {
        Unsupported(function, "an ellipse taller than 2^20 pixels");
        return false;
    }
    return true;
}

} // namespace

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return FALSE;
    // Copied out before the position is overwritten below.
    if (previous != nullptr)
        *previous = dc->position;
    dc->position = { x, y };
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "LineTo");
    if (dc == nullptr)
        return FALSE;
    const PenState pen = PenOf(*dc);
    if (pen.visible) {
        Painter painter(*dc);
        // The end point is left out; a following LineTo starts there and draws it, so joints are
        // not drawn twice.
        PenLine(painter, dc->position.x, dc->position.y, x, y, false, pen);
    }
    // The position moves even when the pen is invisible.
    dc->position = { x, y };
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "Rectangle");
    if (dc == nullptr)
        return FALSE;
    Normalise(left, top, right, bottom);
    const PenState pen = PenOf(*dc);
    uint32_t fill = 0;
    const bool filled = BrushOf(*dc, fill);
    Painter painter(*dc);
    const int64_t l = left, t = top, r = right, b = bottom;
    if (!pen.visible) {
        // Without a pen the filled area is a pixel smaller each way.
        int64_t y0 = t, y1 = b - 1;
        // Span would clip these rows as well, but a very tall rectangle would still cost one loop
        // step for each hidden row.
        painter.Rows(y0, y1);
        // Rectangle(0, 0, 10, 10) fills 0 .. 8 both ways here, while a thin pen would draw its
        // border on 0 and 9.
        for (int64_t y = y0; filled && y < y1; ++y)
            painter.Span(y, l, r - 1, fill);
        return TRUE;
    }
    if (r - l < 1 || b - t < 1)
        return TRUE;
    // The inside is filled first, so the part of a wide pen that reaches inwards covers the brush.
    int64_t y0 = t + 1, y1 = b - 1;
    painter.Rows(y0, y1);
    for (int64_t y = y0; filled && y < y1; ++y)
        painter.Span(y, l + 1, r - 1, fill);
    if (pen.width <= 1) {
        painter.Span(t, l, r, pen.rgb);
        // A box one pixel high has a single row serving as top and bottom, which is drawn once;
        // the right column below is treated alike.
        if (b - 1 > t)
            painter.Span(b - 1, l, r, pen.rgb);
        // The corners already belong to the two spans, so the columns start a row below and stop a
        // row above.
        painter.Column(l, t + 1, b - 1, pen.rgb);
        if (r - 1 > l)
            painter.Column(r - 1, t + 1, b - 1, pen.rgb);
        return TRUE;
    }
    // The first corner is repeated to close the path. Dots are centred on the edge pixels, so a
    // wide pen also reaches outside the box: width 3 with l = 10 covers columns 9 .. 11.
    const int64_t corners[5][2] = { { l, t }, { r - 1, t }, { r - 1, b - 1 }, { l, b - 1 }, { l, t } };
    for (int i = 0; i < 4; ++i)
        PenLine(painter, corners[i][0], corners[i][1], corners[i + 1][0], corners[i + 1][1], true, pen);
    return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "Ellipse");
    if (dc == nullptr)
        return FALSE;
    int64_t w = 0, h = 0;
    if (!EllipseBox("Ellipse", left, top, right, bottom, w, h))
        return FALSE;
    if (w < 1 || h < 1)
        return TRUE;
    const PenState pen = PenOf(*dc);
    uint32_t fill = 0;
    const bool filled = BrushOf(*dc, fill);
    Painter painter(*dc);
    WalkEllipse(
        w, h,
        [&](int64_t i, int64_t j) {
            // Without a pen the edge pixels take the brush colour, so the ellipse keeps its full
            // size, unlike Rectangle.
            if (pen.visible)
                painter.Dot(left + i, top + j, pen.width, pen.rgb);
            else if (filled)
                painter.Span(top + j, left + i, left + i + 1, fill);
        },
        [&](int64_t j, int64_t x0, int64_t x1) {
            if (filled)
                painter.Span(top + j, left + x0, left + x1, fill);
        });
    return TRUE;
}

BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "Arc");
    if (dc == nullptr)
        return FALSE;
    int64_t w = 0, h = 0;
    if (!EllipseBox("Arc", left, top, right, bottom, w, h))
        return FALSE;
    if (w < 1 || h < 1)
        return TRUE;
    const PenState pen = PenOf(*dc);
    // The brush plays no part in an arc, so without a pen there is nothing to draw.
    if (!pen.visible)
        return TRUE;
    // Angles counterclockwise on the screen (y grows downward), from the centre.
    const double cx = left + (w - 1) / 2.0;
    // The centre is measured between pixel positions: a box 10 high from 0 has its centre at 4.5,
    // between rows 4 and 5.
    const double cy = top + (h - 1) / 2.0;
    auto angle = [&](double x, double y) {
        const double a = std::atan2(-(y - cy), x - cx);
        return a < 0 ? a + 2 * std::numbers::pi : a;
    };
    const double start = angle(xStart, yStart);
    double span = angle(xEnd, yEnd) - start;
    // Makes the sweep positive; equal start and end directions give the whole ellipse. From 270 to
    // 90 degrees, -180 becomes 180.
    if (span <= 0)
        span += 2 * std::numbers::pi;
    Painter painter(*dc);
    WalkEllipse(
        w, h,
        [&](int64_t i, int64_t j) {
            // The pixel's angle past the start, wrapped like the sweep. With a start at 270
            // degrees and a sweep of 180, a pixel at 0 degrees has d = 90 and is drawn; one at 180
            // has d = 270 and is not.
            double d = angle(static_cast<double>(left + i), static_cast<double>(top + j)) - start;
            if (d < 0)
                d += 2 * std::numbers::pi;
            // The tolerance keeps a pixel lying on the end direction from being lost to rounding.
            if (d <= span + 1e-12)
                painter.Dot(left + i, top + j, pen.width, pen.rgb);
        },
        [](int64_t, int64_t, int64_t) {});
    return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* points, int count)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "Polygon");
    if (dc == nullptr || points == nullptr || count < 2)
        return FALSE;
    const PenState pen = PenOf(*dc);
    uint32_t fill = 0;
    Painter painter(*dc);
    if (BrushOf(*dc, fill)) {
        // Alternate filling: a pixel is inside when a ray from its centre crosses the
        // edges an odd number of times.
        int64_t minY = points[0].y;
        int64_t maxY = points[0].y;
        for (int i = 1; i < count; ++i) {
            minY = std::min<int64_t>(minY, points[i].y);
            maxY = std::max<int64_t>(maxY, points[i].y);
        }
        const RECT clip = dc->target->ClipBox();
        // Only rows inside the clip box are scanned, so the cost does not follow the height of a
        // polygon reaching far off the device.
        minY = std::max<int64_t>(minY, static_cast<int64_t>(clip.top) - dc->viewportOrg.y);
        maxY = std::min<int64_t>(maxY, static_cast<int64_t>(clip.bottom) - dc->viewportOrg.y);
        std::vector<double> crossings;
        for (int64_t y = minY; y < maxY; ++y) {
            // Vertices have whole coordinates, so a scan line at a half never passes through one
            // and no vertex is counted twice.
            const double yc = static_cast<double>(y) + 0.5;
            crossings.clear();
            for (int i = 0; i < count; ++i) {
                const POINT& p = points[i];
                const POINT& q = points[(i + 1) % count];
                // Skips edges that do not cross the scan line. Horizontal edges are always among
                // them, so the division below never has a zero divisor.
                if ((p.y <= yc) == (q.y <= yc))
                    continue;
                crossings.push_back(p.x + (yc - p.y) * (q.x - p.x) / static_cast<double>(q.y - p.y));
            }
            std::sort(crossings.begin(), crossings.end());
            // The edges form a closed loop, so crossings come in pairs, and the inside lies
            // between the first and second of each pair.
            for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
                // A pixel belongs to the span when its centre is at or past the left crossing and
                // before the right one. For the triangle (0, 0), (4, 0), (0, 4), row 1 crosses at
                // 0 and 2.5, which fills pixels 0 and 1.
                const int64_t x0 = static_cast<int64_t>(std::ceil(crossings[k] - 0.5));
                const int64_t x1 = static_cast<int64_t>(std::ceil(crossings[k + 1] - 0.5));
                painter.Span(y, x0, x1, fill);
            }
        }
    }
    if (pen.visible) {
        // The modulo adds the closing edge. Each edge omits its end, which the next one draws as
        // its start.
        for (int i = 0; i < count; ++i) {
            const POINT& p = points[i];
            const POINT& q = points[(i + 1) % count];
            PenLine(painter, p.x, p.y, q.x, q.y, false, pen);
        }
    }
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    // FindDC is used instead of FindTargetDC, so the target has to be tested here.
    if (dc == nullptr || dc->target == nullptr)
        return CLR_INVALID;
    const int64_t dx = static_cast<int64_t>(x) + dc->viewportOrg.x;
    const int64_t dy = static_cast<int64_t>(y) + dc->viewportOrg.y;
    const RECT clip = dc->target->ClipBox();
    uint32_t rgb = 0;
    // A target may also refuse to be read: a cairo one always does, so the result there is
    // CLR_INVALID even for visible pixels.
    if (dx < clip.left || dx >= clip.right || dy < clip.top || dy >= clip.bottom
        || !dc->target->ReadPixel(static_cast<int>(dx), static_cast<int>(dy), rgb))
        return CLR_INVALID;
    return ToColorRef(rgb);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "SetPixel");
    if (dc == nullptr)
        return CLR_INVALID;
    const int64_t dx = static_cast<int64_t>(x) + dc->viewportOrg.x;
    const int64_t dy = static_cast<int64_t>(y) + dc->viewportOrg.y;
    const RECT clip = dc->target->ClipBox();
    if (dx < clip.left || dx >= clip.right || dy < clip.top || dy >= clip.bottom)
        return CLR_INVALID;
    // FillSpan relies on the range test above, which also makes the casts to int lossless.
    dc->target->FillSpan(static_cast<int>(dy), static_cast<int>(dx), static_cast<int>(dx) + 1, ToRgb(color));
    // The colour asked for with its top byte cleared, not a value read back from the target.
    return color & 0x00FFFFFFu;
}
