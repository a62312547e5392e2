// The series, pens, axes and drawing of a plot, apart from its window.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "widgets/PlotAxes.h"
#include "widgets/PlotCanvas.h"
#include "widgets/PlotCurve.h"

struct PlotPenStyle {
    unsigned char red, green, blue;
    bool dashed;
};

class PlotModel {
public:
    PlotModel();
    virtual ~PlotModel() = default;

    // A new float series under name (an existing name keeps its series), auto-scaling,
    // name made visible.
    void AddCurve(const std::string& name, const float* values, int32_t count);
    // Replaces the series of name by one over the integer array; auto-scaling, visible.
    void SetCurve(const std::string& name, const int32_t* values, int32_t count);
    void ShowCurve(const std::string& name, bool visible);
    void SetAxes(const PlotAxes& axes, int32_t margin);

    // The whole picture in width x height: axes, then the visible series by name.
    void DrawPlot(PlotCanvas& canvas, int width, int height);

    const PlotAxes& GetAxes() const { return m_axes; }
    const std::map<std::string, PlotPenStyle>& GetPens() const { return m_pens; }
    double GetXScale() const { return m_xScale; }
    double GetYScale() const { return m_yScale; }

    bool showCurves = true;
    bool showGrid = true;
    bool showRangeLabels = true;

protected:
    void AutoScale();
    void AutoScaleX();
    void AutoScaleY();
    void DrawAxes(PlotCanvas& canvas);
    void DrawCurve(PlotCanvas& canvas, const std::string& name);

    std::map<std::string, std::unique_ptr<PlotCurve>> m_curves;
    std::map<std::string, PlotPenStyle> m_pens;
    std::set<std::string> m_visible;
    PlotAxes m_axes;
    int32_t m_margin = 20;
    double m_xScale = 1.0;
    double m_yScale = 1.0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    // The ranges drawn at the last repaint (degenerate axes made drawable).
    double m_xMin = 0, m_xMax = 1, m_yMin = 0, m_yMax = 1;
};
