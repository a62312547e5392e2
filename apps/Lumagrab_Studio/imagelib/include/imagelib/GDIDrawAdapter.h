// The draw adapter over a platform device context.
#pragma once

#include <win32/Types.h>

#include "imagelib/DrawAdapter.h"

namespace Corvane {

// Draws into a device context it does not own. Every operation leaves the DC's
// pen, brush, font, text and background colours and background mode as it found
// them, and deletes what it created. Runs on the thread that paints; no lock of its
// own; nothing is reported when the DC refuses a call.
class GDIDrawAdapter : public DrawAdapter {
public:
    explicit GDIDrawAdapter(HDC hdc)
        : m_hDC(hdc)
    {
    }
    // Leaves the DC alone.
    ~GDIDrawAdapter() override;

    // Opacity clamped to 0 .. 1 (not a number counts as 1); below 1 the pixel there
    // is blended in, each channel truncated.
    void DrawPoint(int32_t x, int32_t y, DrawColor color, double opacity) override;
    void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DrawColor color) override;
    void DrawArc(int32_t x, int32_t y, int32_t width, int32_t height, double startAngle, double sweepAngle,
        DrawColor color) override;
    void DrawRectangle(int32_t x, int32_t y, int32_t width, int32_t height, DrawColor color) override;
    void DrawPolygon(DrawPointList points, DrawColor color) override;
    void DrawEllipse(int32_t x, int32_t y, int32_t width, int32_t height, DrawColor color) override;
    void FillRectangle(
        int32_t x, int32_t y, int32_t width, int32_t height, DrawColor outline, DrawColor fill) override;
    void FillEllipse(
        int32_t x, int32_t y, int32_t width, int32_t height, DrawColor outline, DrawColor fill) override;
    void FillPolygon(DrawPointList points, DrawColor outline, DrawColor fill) override;
    // 10-point text, centred in a box 4 pixels wider and 2 higher than the text.
    void DrawText(const std::string& text, int32_t x, int32_t y, DrawColor color) override;
    // DrawText over that box filled in `boxColor` (the DC's background colour for
    // the current-colour value).
    void DrawTextBox(
        const std::string& text, int32_t x, int32_t y, DrawColor textColor, DrawColor boxColor) override;
    // The pixels of an image or region (ZGdiDrawImage.cpp). Nothing is drawn for a
    // type that is not drawn, an object without memory, or a zoom (after zoomY 0
    // becomes zoomX) that is 0, negative or not finite.
    void DrawImage(ZGenericROI* object, float zoomX, float zoomY, int32_t panX, int32_t panY, double opacity,
        DrawColor tint) override;
    DrawTextSize MeasureText(const std::string& text) override;
    int32_t GetPenWidth() override;

private:
    HDC m_hDC;
};

} // namespace Corvane
