// Series, axes, grid and labels of a plot.
#include "widgets/PlotModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "widgets/PlotGeometry.h"

namespace {

std::string Label(double value)
{
    // Rounds to a whole number; text beyond 63 characters is cut off.
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

} // namespace

PlotModel::PlotModel()
{
    // These names double as curve names: DrawCurve looks up the pen by the curve's name, so a
    // curve under another name is stored and scaled but not drawn.
    m_pens["Red"] = { 255, 0, 0, false };
    m_pens["Green"] = { 0, 255, 0, false };
    m_pens["Blue"] = { 0, 0, 255, false };
    m_pens["Black"] = { 0, 0, 0, false };
    m_pens["DashedRed"] = { 255, 0, 0, true };
    m_pens["DashedGreen"] = { 0, 255, 0, true };
    m_pens["DashedBlue"] = { 0, 0, 255, true };
}

void PlotModel::AddCurve(const std::string& name, const float* values, int32_t count)
{
    // A curve already stored under this name is kept and the new array ignored; SetCurve is the
    // one that replaces.
    if (!m_curves.count(name))
        m_curves[name] = std::make_unique<PlotCurve>(values, count);
    AutoScale();
    m_visible.insert(name);
}

void PlotModel::SetCurve(const std::string& name, const int32_t* values, int32_t count)
{
    // A new PlotCurve is needed even for the same array once its contents change, since extremes
    // are taken at construction.
    m_curves[name] = std::make_unique<PlotCurve>(values, count);
    AutoScale();
    m_visible.insert(name);
}

// Affects drawing only: hidden curves still count in the automatic scaling. A name without a curve
// is accepted and later skipped by DrawCurve.
void PlotModel::ShowCurve(const std::string& name, bool visible)
{
    if (visible)
        m_visible.insert(name);
    else
        m_visible.erase(name);
}

void PlotModel::SetAxes(const PlotAxes& axes, int32_t margin)
{
    m_axes = axes;
    m_margin = margin;
    // With automatic scaling on, the limits just passed in are overwritten at once, provided there
    // is a curve.
    AutoScale();
}

void PlotModel::AutoScale()
{
    // AutoScaleX and AutoScaleY dereference the first curve, so they must not run on an empty map.
    if (m_curves.empty())
        return;
    if (m_axes.autoScaleX)
        AutoScaleX();
    if (m_axes.autoScaleY)
        AutoScaleY();
}

void PlotModel::AutoScaleX()
{
    auto first = m_curves.begin()->second.get();
    double low = first->GetXMin(), high = first->GetXMax();
    for (const auto& [name, curve] : m_curves) {
        low = std::min(low, curve->GetXMin());
        high = std::max(high, curve->GetXMax());
    }
    // Two curves of 100 and 250 values give 0 to 250.
    m_axes.xMin = low;
    m_axes.xMax = high;
}

void PlotModel::AutoScaleY()
{
    auto first = m_curves.begin()->second.get();
    double low = first->GetYMin(), high = first->GetYMax();
    for (const auto& [name, curve] : m_curves) {
        low = std::min(low, curve->GetYMin());
        high = std::max(high, curve->GetYMax());
    }
    // Limits are stored in scaled units, matching DrawCurve, which multiplies each value by the
    // same factor: data from 1 to 5 with a factor of 2 gives an axis from 2 to 10.
    m_axes.yMin = low * m_axes.yFactor;
    m_axes.yMax = high * m_axes.yFactor;
}

void PlotModel::DrawPlot(PlotCanvas& canvas, int width, int height)
{
    m_width = width;
    m_height = height;
    // Must come before the curves: it computes the ranges and scales DrawCurve uses, and its frame
    // rectangle would otherwise be painted over them.
    DrawAxes(canvas);
    if (showCurves)
        for (const std::string& name : m_visible)
            DrawCurve(canvas, name);
}

void PlotModel::DrawAxes(PlotCanvas& canvas)
{
    const int w = m_width, h = m_height, m = m_margin;
    canvas.UseLabelFont();

    std::optional<int> xExponent = GridExponent(m_axes.xMin, m_axes.xMax);
    std::optional<int> yExponent = GridExponent(m_axes.yMin, m_axes.yMax);
    // Without an exponent the previous one stays in m_axes.
    if (xExponent)
        m_axes.xGridExponent = *xExponent;
    if (yExponent)
        m_axes.yGridExponent = *yExponent;
    // Degenerate axes draw over a unit range, without a grid.
    AxisRange x = DrawableRange(m_axes.xMin, m_axes.xMax);
    AxisRange y = DrawableRange(m_axes.yMin, m_axes.yMax);
    // The substitute range is kept apart from m_axes, so the range labels still show the real
    // limits.
    m_xMin = x.minimum;
    m_xMax = x.maximum;
    m_yMin = y.minimum;
    m_yMax = y.maximum;
    // Pixels per unit inside the margins: width 500, margin 50 and a range of 200 give 400 / 200 =
    // 2.
    m_xScale = (w - 2.0 * m) / (m_xMax - m_xMin);
    m_yScale = (h - 2.0 * m) / (m_yMax - m_yMin);

    canvas.SetPen("Black");
    canvas.DrawRectangle(m, m, w - 2 * m, h - 2 * m);

    int xLimit = m;
    int yLimit = h - m - 10;
    if (showRangeLabels) {
        std::string xMinText = Label(m_axes.xMin);
        std::string yMinText = Label(m_axes.yMin);
        canvas.DrawText(xMinText, m, h - 20);
        canvas.DrawText(Label(m_axes.xMax), w - 2 * m, h - 20);
        canvas.DrawText(yMinText, 0, h - m - 10);
        canvas.DrawText(Label(m_axes.yMax), 0, m - 10);
        // Grid labels have to start to the right of the minimum's text, with a gap of 15 pixels.
        xLimit = m + canvas.TextExtent(xMinText).GetWidth() + 15;
        yLimit = h - m - 10 + canvas.TextExtent(yMinText).GetHeight() + 5;
    }
    if (!showGrid)
        return;

    if (xExponent) {
        bool labelled = false;
        int previousEnd = 0;
        for (double value : GridLines(m_xMin, m_xMax, *xExponent)) {
            int px = PixelOf(value, m_xMin, m_xScale, m);
            canvas.DrawLine(px, m, px, h - m);
            std::string text = Label(value);
            int textWidth = canvas.TextExtent(text).GetWidth();
            // The line is drawn regardless; its label only if it clears the previous label, the
            // maximum's label starting at w - 2 * m, and the minimum's. A 30-pixel text at px 200
            // starts at 190 and sets previousEnd to 225, so the next label needs px above 235.
            if ((!labelled || px - 10 > previousEnd) && px + textWidth + 5 < w - 2 * m && px - 10 > xLimit) {
                canvas.DrawText(text, px - 10, h - 20);
                labelled = true;
                previousEnd = px - 10 + textWidth + 5;
            }
        }
    }
    if (yExponent) {
        for (double value : GridLines(m_yMin, m_yMax, *yExponent)) {
            // Pixels grow downwards, so the result is flipped: with h 400 and m 50 the minimum
            // lands at 350, the bottom of the frame.
            int py = h - PixelOf(value, m_yMin, m_yScale, 0) - m;
            canvas.DrawLine(m, py, w - m, py);
            std::string text = Label(value);
            int textHeight = canvas.TextExtent(text).GetHeight();
            if (py + textHeight - 5 < yLimit && py - 10 > m - 10)
                canvas.DrawText(text, 0, py - 10);
        }
    }
}

void PlotModel::DrawCurve(PlotCanvas& canvas, const std::string& name)
{
    auto curve = m_curves.find(name);
    // Covers names made visible without a curve as well as curves without a matching pen.
    if (curve == m_curves.end() || !m_pens.count(name))
        return;
    canvas.SetPen(name);
    int count = curve->second->GetCount();
    if (count == 0)
        return;
    bool joined = false;
    int lastX = 0, lastY = 0;
    // Long curves are thinned by picking points, not by averaging, so values between the chosen
    // indices do not appear.
    for (int index : CurveIndices(count, CurveStride(count, m_width))) {
        double x = 0, y = 0;
        curve->second->GetPointValues(index, x, y);
        double scaled = m_axes.yFactor * y;
        if (!std::isfinite(scaled)) {
            joined = false; // a gap: the next point starts afresh
            continue;
        }
        // Nothing is clipped to the frame here: with fixed limits, values outside the axes give
        // pixels outside it.
        int px = PixelOf(x, m_xMin, m_xScale, m_margin);
        int py = m_height - PixelOf(scaled, m_yMin, m_yScale, 0) - m_margin;
        // A first point, or one after a gap, starts and ends on itself and so only sets the start
        // of the next segment.
        canvas.DrawLine(joined ? lastX : px, joined ? lastY : py, px, py);
        lastX = px;
        lastY = py;
        joined = true;
    }
}
