// What regions draw through: colours and the drawing calls of a device.
#pragma once

#include <cstdint>
#include <string>

class ZGenericROI;

namespace Corvane {

// A colour for drawing: red, green and blue, of which only the low byte of each is
// used. {-1, -1, -1} is the current-colour value: the device's own pen, brush or
// text colour is used instead.
struct DrawColor {
    int32_t red;
    int32_t green;
    int32_t blue;

    static constexpr DrawColor Current() { return { -1, -1, -1 }; }
    static constexpr DrawColor White() { return { 255, 255, 255 }; }

    constexpr bool IsCurrent() const { return red == -1 && green == -1 && blue == -1; }
    // red | green << 8 | blue << 16, from the low bytes.
    constexpr uint32_t ToColorRef() const
    {
        return (static_cast<uint32_t>(red) & 0xFFu) | (static_cast<uint32_t>(green) & 0xFFu) << 8
            | (static_cast<uint32_t>(blue) & 0xFFu) << 16;
    }
    friend constexpr bool operator==(const DrawColor&, const DrawColor&) = default;
};

// A polygon's corners; coordinates are truncated toward zero before drawing.
struct DrawPointF {
    float x;
    float y;
};

struct DrawPointList {
    const DrawPointF* points;
    int32_t count;
};

struct DrawTextSize {
    float width;
    float height;
};

// The drawing interface of the image library, so that images, regions, masks and
// frames do not depend on a window system. Coordinates are device units. An adapter
// belongs to the thread that draws with it; nothing is reported on failure.
class DrawAdapter {
public:
    virtual ~DrawAdapter() = default;

    // opacity 0 .. 1; 1 replaces the pixel.
    virtual void DrawPoint(int32_t x, int32_t y, DrawColor color, double opacity) = 0;
    // Draws both end points.
    virtual void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DrawColor color) = 0;
    // Angles in radians.
    virtual void DrawArc(int32_t x, int32_t y, int32_t width, int32_t height, double startAngle,
        double sweepAngle, DrawColor color)
        = 0;
    // The outline covers x .. x + width and y .. y + height inclusive.
    virtual void DrawRectangle(int32_t x, int32_t y, int32_t width, int32_t height, DrawColor color) = 0;
    virtual void DrawPolygon(DrawPointList points, DrawColor color) = 0;
    virtual void DrawEllipse(int32_t x, int32_t y, int32_t width, int32_t height, DrawColor color) = 0;
    virtual void FillRectangle(
        int32_t x, int32_t y, int32_t width, int32_t height, DrawColor outline, DrawColor fill)
        = 0;
    virtual void FillEllipse(
        int32_t x, int32_t y, int32_t width, int32_t height, DrawColor outline, DrawColor fill)
        = 0;
    virtual void FillPolygon(DrawPointList points, DrawColor outline, DrawColor fill) = 0;
    virtual void DrawText(const std::string& text, int32_t x, int32_t y, DrawColor color) = 0;
    virtual void DrawTextBox(
        const std::string& text, int32_t x, int32_t y, DrawColor textColor, DrawColor boxColor)
        = 0;
    // Puts the pixels of an image or region on the device; tint Current() means none.
    virtual void DrawImage(ZGenericROI* object, float zoomX, float zoomY, int32_t panX, int32_t panY,
        double opacity, DrawColor tint)
        = 0;
    // Lines cut at line feeds: the widest line's width, the sum of the line heights.
    virtual DrawTextSize MeasureText(const std::string& text) = 0;
    virtual int32_t GetPenWidth() = 0;
};

} // namespace Corvane
