// The plot canvas over a toolkit device context.
#pragma once

#include <map>
#include <string>

#include <wx/dc.h>
#include <wx/pen.h>

#include "widgets/PlotCanvas.h"

class DcPlotCanvas : public PlotCanvas {
public:
    // pens: the plot's pens by name; both must outlive the canvas.
    DcPlotCanvas(wxDC& dc, const std::map<std::string, wxPen>& pens);

    void UseLabelFont() override;
    void SetPen(const std::string& name) override;
    void DrawRectangle(int x, int y, int width, int height) override;
    void DrawLine(int x1, int y1, int x2, int y2) override;
    void DrawText(const std::string& text, int x, int y) override;
    wxSize TextExtent(const std::string& text) override;

private:
    wxDC& m_dc;
    const std::map<std::string, wxPen>& m_pens;
};
