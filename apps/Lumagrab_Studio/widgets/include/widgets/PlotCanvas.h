// What the plot draws on: a device context in the window, a recorder in tests.
#pragma once

#include <string>

#include <wx/gdicmn.h>

class PlotCanvas {
public:
    virtual ~PlotCanvas() = default;
    // The 8-point label font.
    virtual void UseLabelFont() = 0;
    // A pen of the plot by name ("Black" frames and grids; series use their own names).
    virtual void SetPen(const std::string& name) = 0;
    // A rectangle in the current pen over the white brush.
    virtual void DrawRectangle(int x, int y, int width, int height) = 0;
    virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
    virtual void DrawText(const std::string& text, int x, int y) = 0;
    virtual wxSize TextExtent(const std::string& text) = 0;
};
