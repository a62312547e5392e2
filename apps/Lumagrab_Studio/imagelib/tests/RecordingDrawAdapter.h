// A draw adapter that records what regions ask it to draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagelib/DrawAdapter.h"

// A draw adapter that records what it is asked to draw, for tests of the drawing
// code of regions, masks and frames. Every call is also logged by name in order.
class RecordingDrawAdapter : public Corvane::DrawAdapter {
public:
    // Serves for points too, which are stored with both ends equal. The comparison lets a test
    // match a whole vector of lines at once.
    struct Line {
        int32_t x1, y1, x2, y2;
        Corvane::DrawColor color;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Box {
        int32_t x, y, width, height;
        Corvane::DrawColor outline, fill;
        friend bool operator==(const Box&, const Box&) = default;
    };
    struct Image {
        // Only the address is kept, so the object must still be alive if a test follows it.
        ZGenericROI* object;
        float zoomX, zoomY;
        int32_t panX, panY;
        double opacity;
        Corvane::DrawColor tint;
    };

    explicit RecordingDrawAdapter(int32_t penWidth = 1)
        : penWidth(penWidth)
    {
    }

    void DrawPoint(int32_t x, int32_t y, Corvane::DrawColor color, double) override
    {
        log.push_back("DrawPoint");
        points.push_back({ x, y, x, y, color });
    }
    void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Corvane::DrawColor color) override
    {
        log.push_back("DrawLine");
        lines.push_back({ x1, y1, x2, y2, color });
    }
    // Arcs, ellipses, polygons and texts leave only their name in the log; their geometry and
    // colours are dropped, so a test can check that they were drawn and in which order, but not
    // where.
    void DrawArc(int32_t, int32_t, int32_t, int32_t, double, double, Corvane::DrawColor) override
    {
        log.push_back("DrawArc");
    }
    void DrawRectangle(int32_t x, int32_t y, int32_t width, int32_t height, Corvane::DrawColor color) override
    {
        log.push_back("DrawRectangle");
        // An outline has no fill colour, so Current() is stored in its place. Such a box compares
        // equal to a filled one whose fill is Current(); only the log tells the two apart.
        boxes.push_back({ x, y, width, height, color, Corvane::DrawColor::Current() });
    }
    void DrawPolygon(Corvane::DrawPointList, Corvane::DrawColor) override { log.push_back("DrawPolygon"); }
    void DrawEllipse(int32_t, int32_t, int32_t, int32_t, Corvane::DrawColor) override
    {
        log.push_back("DrawEllipse");
    }
    void FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, Corvane::DrawColor outline,
        Corvane::DrawColor fill) override
    {
        log.push_back("FillRectangle");
        boxes.push_back({ x, y, width, height, outline, fill });
    }
    void FillEllipse(int32_t, int32_t, int32_t, int32_t, Corvane::DrawColor, Corvane::DrawColor) override
    {
        log.push_back("FillEllipse");
    }
    void FillPolygon(Corvane::DrawPointList, Corvane::DrawColor, Corvane::DrawColor) override
    {
        log.push_back("FillPolygon");
    }
    void DrawText(const std::string&, int32_t, int32_t, Corvane::DrawColor) override
    {
        log.push_back("DrawText");
    }
    void DrawTextBox(const std::string&, int32_t, int32_t, Corvane::DrawColor, Corvane::DrawColor) override
    {
        log.push_back("DrawTextBox");
    }
    void DrawImage(ZGenericROI* object, float zoomX, float zoomY, int32_t panX, int32_t panY, double opacity,
        Corvane::DrawColor tint) override
    {
        log.push_back("DrawImage");
        images.push_back({ object, zoomX, zoomY, panX, panY, opacity, tint });
    }
    Corvane::DrawTextSize MeasureText(const std::string&) override
    {
        log.push_back("MeasureText");
        // Text measures as empty, so a caller that places something by the text's size gets the
        // same result for any string.
        return { 0.0f, 0.0f };
    }
    // Adds nothing to the log, so an expected sequence of calls does not depend on how often the
    // pen width is asked for.
    int32_t GetPenWidth() override { return penWidth; }

    // Public and read at each call, so a test can change the width between two drawings.
    int32_t penWidth;
    // The one place that keeps the order across kinds of drawing; the vectors below keep it only
    // within their own kind.
    std::vector<std::string> log;
    std::vector<Line> lines;
    std::vector<Line> points;
    std::vector<Box> boxes;
    std::vector<Image> images;
};
