// The GDI draw adapter's lines, shapes, points and text (DrawImage: ZGdiDrawImage.cpp).
#include "imagelib/GDIDrawAdapter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gdi/Gdi.h>

#include "ZRegionMath.h"

namespace Corvane {

namespace {

// An object selected into a DC for a scope: the previous one goes back at its end, and
// an object made for the scope is deleted then.
class ScopedSelection {
public:
    ~ScopedSelection()
    {
        if (m_old != nullptr)
            SelectObject(m_hdc, m_old);
        if (m_owned != nullptr)
            DeleteObject(m_owned);
    }
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;

protected:
    explicit ScopedSelection(HDC hdc)
        : m_hdc(hdc)
    {
    }
    void Select(HGDIOBJ object, bool owned)
    {
        if (object == nullptr)
            return;
        if (owned)
            m_owned = object;
        m_old = SelectObject(m_hdc, object);
    }

private:
    HDC m_hdc;
    HGDIOBJ m_owned = nullptr;
    HGDIOBJ m_old = nullptr;
};

// A pen of the colour selected for the scope, or the DC's own for the current colour.
class ScopedPen : public ScopedSelection {
public:
    ScopedPen(HDC hdc, DrawColor color)
        : ScopedSelection(hdc)
    {
        if (!color.IsCurrent())
            Select(CreatePen(PS_SOLID, 1, color.ToColorRef()), true);
    }
};

// A solid brush of the colour, the DC's own for the current colour, or the hollow
// stock brush, selected for the scope.
class ScopedBrush : public ScopedSelection {
public:
    enum class Kind { Solid, Hollow };
    ScopedBrush(HDC hdc, DrawColor color, Kind kind = Kind::Solid)
        : ScopedSelection(hdc)
    {
        if (kind == Kind::Hollow)
            Select(GetStockObject(NULL_BRUSH), false);
        else if (!color.IsCurrent())
            Select(CreateSolidBrush(color.ToColorRef()), true);
    }
};

// The library's text font, 10 points at the device's resolution, selected for the scope.
class ScopedTextFont : public ScopedSelection {
public:
    explicit ScopedTextFont(HDC hdc)
        : ScopedSelection(hdc)
    {
        Select(
            CreateFontA(-MulDiv(10, GetDeviceCaps(hdc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, "MS Sans Serif"),
            true);
    }
};

// Text colour, background colour and background mode, put back at the end of a scope.
class SavedTextState {
public:
    explicit SavedTextState(HDC hdc)
        : m_hdc(hdc)
        , m_text(GetTextColor(hdc))
        , m_back(GetBkColor(hdc))
        , m_mode(GetBkMode(hdc))
    {
    }
    ~SavedTextState()
    {
        SetTextColor(m_hdc, m_text);
        SetBkColor(m_hdc, m_back);
        SetBkMode(m_hdc, m_mode);
    }
    SavedTextState(const SavedTextState&) = delete;
    SavedTextState& operator=(const SavedTextState&) = delete;

private:
    HDC m_hdc;
    COLORREF m_text;
    COLORREF m_back;
    int m_mode;
};

// Lines cut at line feeds, with the selected font: widest line, sum of heights.
DrawTextSize MeasureLines(HDC hdc, const std::string& text)
{
    DrawTextSize size { 0.0f, 0.0f };
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            SIZE line {};
            if (GetTextExtentPoint32A(hdc, text.data() + start, static_cast<int>(end - start), &line)) {
                size.width = std::max(size.width, static_cast<float>(line.cx));
                size.height += static_cast<float>(line.cy);
            }
        }
        start = end + 1;
    }
    return size;
}

// DrawText and DrawTextBox: the text centred in a box 4 pixels wider and 2 higher,
// the box filled first when a colour is given for it.
void DrawTextAt(
    HDC hdc, const std::string& text, int32_t x, int32_t y, DrawColor textColor, const DrawColor* boxColor)
{
    SavedTextState saved(hdc);
    ScopedTextFont font(hdc);
    SetBkMode(hdc, TRANSPARENT);
    if (!textColor.IsCurrent())
        SetTextColor(hdc, textColor.ToColorRef());
    const DrawTextSize size = MeasureLines(hdc, text);
    RECT rect { x, y, ZRegionMath::Truncate(x + size.width + 4.0),
        ZRegionMath::Truncate(y + size.height + 2.0) };
    if (boxColor != nullptr) {
        // The DC's background colour for the current-colour value.
        const COLORREF back = GetBkColor(hdc);
        const DrawColor fill = boxColor->IsCurrent() ? DrawColor { static_cast<int32_t>(back & 0xFF),
            static_cast<int32_t>(back >> 8 & 0xFF), static_cast<int32_t>(back >> 16 & 0xFF) }
                                                     : *boxColor;
        ScopedPen pen(hdc, fill);
        ScopedBrush brush(hdc, fill);
        Rectangle(hdc, rect.left, rect.top, rect.right, rect.bottom);
    }
    DrawTextA(hdc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CENTER | DT_VCENTER);
}

std::vector<POINT> ToPoints(DrawPointList list)
{
    std::vector<POINT> points;
    if (list.points == nullptr || list.count <= 0)
        return points;
    points.reserve(static_cast<size_t>(list.count));
    for (int32_t i = 0; i < list.count; ++i)
        points.push_back(
            { ZRegionMath::Truncate(list.points[i].x), ZRegionMath::Truncate(list.points[i].y) });
    return points;
}

// The far corner of a box whose outline covers `origin` .. `origin` + `extent`.
int32_t FarEdge(int32_t origin, int32_t extent)
{
    return ZRegionMath::Saturate(static_cast<int64_t>(origin) + extent + 1);
}

} // namespace

GDIDrawAdapter::~GDIDrawAdapter() = default;

void GDIDrawAdapter::DrawPoint(int32_t x, int32_t y, DrawColor color, double opacity)
{
    if (std::isnan(opacity) || opacity > 1.0)
        opacity = 1.0;
    if (opacity < 0.0)
        opacity = 0.0;
    COLORREF colour = color.ToColorRef();
    if (color.IsCurrent()) {
        LOGPEN pen {};
        if (GetObject(GetCurrentObject(m_hDC, OBJ_PEN), sizeof pen, &pen) == 0)
            return;
        colour = pen.lopnColor;
    }
    if (opacity != 1.0) {
        const COLORREF old = GetPixel(m_hDC, x, y);
        if (old == CLR_INVALID)
            return;
        auto mix = [&](int shift) {
            const double now = static_cast<double>(colour >> shift & 0xFF);
            const double was = static_cast<double>(old >> shift & 0xFF);
            return static_cast<COLORREF>(now * opacity + was * (1.0 - opacity)) << shift;
        };
        colour = mix(0) | mix(8) | mix(16);
    }
    SetPixel(m_hDC, x, y, colour);
}

void GDIDrawAdapter::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DrawColor color)
{
    {
        ScopedPen pen(m_hDC, color);
        MoveToEx(m_hDC, x1, y1, nullptr);
        LineTo(m_hDC, x2, y2);
    }
    // LineTo leaves out the end point.
    DrawPoint(x2, y2, color, 1.0);
}

void GDIDrawAdapter::DrawArc(int32_t x, int32_t y, int32_t width, int32_t height, double startAngle,
    double sweepAngle, DrawColor color)
{
    // The two points only give directions from the centre.
    const double cx = x + width / 2.0;
    const double cy = y + height / 2.0;
    const int32_t sx = ZRegionMath::Truncate(cx + width * std::cos(startAngle));
    const int32_t sy = ZRegionMath::Truncate(cy + height * std::sin(startAngle));
    const int32_t ex = ZRegionMath::Truncate(cx + width * std::cos(startAngle + sweepAngle));
    const int32_t ey = ZRegionMath::Truncate(cy + height * std::sin(startAngle + sweepAngle));
    ScopedPen pen(m_hDC, color);
    if (sweepAngle > 0)
        Arc(m_hDC, x, y, FarEdge(x, width), FarEdge(y, height), ex, ey, sx, sy);
    else
        Arc(m_hDC, x, y, FarEdge(x, width), FarEdge(y, height), sx, sy, ex, ey);
}

void GDIDrawAdapter::DrawRectangle(int32_t x, int32_t y, int32_t width, int32_t height, DrawColor color)
{
    ScopedPen pen(m_hDC, color);
    ScopedBrush brush(m_hDC, color, ScopedBrush::Kind::Hollow);
    Rectangle(m_hDC, x, y, FarEdge(x, width), FarEdge(y, height));
}

void GDIDrawAdapter::DrawPolygon(DrawPointList points, DrawColor color)
{
    const std::vector<POINT> corners = ToPoints(points);
    if (corners.empty())
        return;
    ScopedPen pen(m_hDC, color);
    ScopedBrush brush(m_hDC, color, ScopedBrush::Kind::Hollow);
    Polygon(m_hDC, corners.data(), static_cast<int>(corners.size()));
}

void GDIDrawAdapter::DrawEllipse(int32_t x, int32_t y, int32_t width, int32_t height, DrawColor color)
{
    ScopedPen pen(m_hDC, color);
    ScopedBrush brush(m_hDC, color, ScopedBrush::Kind::Hollow);
    Ellipse(m_hDC, x, y, FarEdge(x, width), FarEdge(y, height));
}

void GDIDrawAdapter::FillRectangle(
    int32_t x, int32_t y, int32_t width, int32_t height, DrawColor outline, DrawColor fill)
{
    ScopedPen pen(m_hDC, outline);
    ScopedBrush brush(m_hDC, fill);
    Rectangle(m_hDC, x, y, FarEdge(x, width), FarEdge(y, height));
}

void GDIDrawAdapter::FillEllipse(
    int32_t x, int32_t y, int32_t width, int32_t height, DrawColor outline, DrawColor fill)
{
    ScopedPen pen(m_hDC, outline);
    ScopedBrush brush(m_hDC, fill);
    Ellipse(m_hDC, x, y, FarEdge(x, width), FarEdge(y, height));
}

void GDIDrawAdapter::FillPolygon(DrawPointList points, DrawColor outline, DrawColor fill)
{
    const std::vector<POINT> corners = ToPoints(points);
    if (corners.empty())
        return;
    ScopedPen pen(m_hDC, outline);
    ScopedBrush brush(m_hDC, fill);
    Polygon(m_hDC, corners.data(), static_cast<int>(corners.size()));
}

void GDIDrawAdapter::DrawText(const std::string& text, int32_t x, int32_t y, DrawColor color)
{
    DrawTextAt(m_hDC, text, x, y, color, nullptr);
}

void GDIDrawAdapter::DrawTextBox(
    const std::string& text, int32_t x, int32_t y, DrawColor textColor, DrawColor boxColor)
{
    DrawTextAt(m_hDC, text, x, y, textColor, &boxColor);
}

DrawTextSize GDIDrawAdapter::MeasureText(const std::string& text)
{
    ScopedTextFont font(m_hDC);
    return MeasureLines(m_hDC, text);
}

int32_t GDIDrawAdapter::GetPenWidth()
{
    LOGPEN pen {};
    if (GetObject(GetCurrentObject(m_hDC, OBJ_PEN), sizeof pen, &pen) == 0)
        return 0;
    return pen.lopnWidth.x;
}

} // namespace Corvane
