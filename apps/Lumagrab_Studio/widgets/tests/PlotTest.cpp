// The plot's grid, scaling, stride and series rules, drawn on a recording canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "widgets/PlotGeometry.h"
#include "widgets/PlotModel.h"

namespace {

// The tests check the plot in two layers: the free functions for grid, range, pixel and stride
// arithmetic, and PlotModel, which combines them with named curves. PlotModel draws through the
// PlotCanvas interface, so a Recorder can keep each line with the pen selected at that moment.
// Checks then count lines by pen name and direction instead of comparing images.
struct Line {
    std::string pen;
    int x1, y1, x2, y2;
};

// Calls accumulate over the recorder's life, so each drawing that is counted separately needs a
// new one.
struct Recorder : PlotCanvas {
    std::string pen;
    std::vector<Line> lines;
    std::vector<std::pair<std::string, wxPoint>> texts;
    int rectangles = 0;
    void UseLabelFont() override { }
    void SetPen(const std::string& name) override { pen = name; }
    void DrawRectangle(int, int, int, int) override { ++rectangles; }
    void DrawLine(int x1, int y1, int x2, int y2) override { lines.push_back({ pen, x1, y1, x2, y2 }); }
    void DrawText(const std::string& text, int x, int y) override
    {
        texts.push_back({ text, wxPoint(x, y) });
    }
    wxSize TextExtent(const std::string& text) override
    {
        // A fixed size per character keeps label layout independent of installed fonts.
        return wxSize(6 * static_cast<int>(text.size()), 10);
    }

    // Grid lines are drawn in black across the plot area.
    int Verticals() const
    {
        // A zero-length line counts neither here nor in Horizontals(), and lines in another pen
        // are left out, so series cannot pass for grid.
        int n = 0;
        for (const auto& l : lines)
            n += l.pen == "Black" && l.x1 == l.x2 && l.y1 != l.y2;
        return n;
    }
    int Horizontals() const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.pen == "Black" && l.y1 == l.y2 && l.x1 != l.x2;
        return n;
    }
    int SeriesLines(const std::string& name) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.pen == name;
        return n;
    }
};

PlotAxes Axes(double xMin, double xMax, double yMin, double yMax)
{
    // Fields other than the four limits keep their defaults.
    PlotAxes axes;
    axes.xMin = xMin;
    axes.xMax = xMax;
    axes.yMin = yMin;
    axes.yMax = yMax;
    return axes;
}

TEST(PlotGrid, ExponentsAndLinesOfTheDocumentedRanges)
{
    // Lines fall on multiples of 10 to the exponent strictly between the limits. For 0..255 the
    // step is 100, giving 100 and 200; for 40..50 the step is 10 and both multiples are the limits
    // themselves, so no line is left.
    struct {
        double min, max;
        int exponent;
        std::vector<double> lines;
    } cases[] = {
        { 0, 255, 2, { 100, 200 } },
        { 0, 50, 1, { 10, 20, 30, 40 } },
        { 45, 50, 0, { 46, 47, 48, 49 } },
        { 40, 50, 1, {} },
    };
    for (const auto& c : cases) {
        // The exponent feeds the next call, so a wrong one stops the test.
        ASSERT_EQ(GridExponent(c.min, c.max), c.exponent) << c.min << ".." << c.max;
        EXPECT_EQ(GridLines(c.min, c.max, c.exponent), c.lines) << c.min << ".." << c.max;
    }
}

TEST(PlotGrid, DegenerateAxesHaveNoGridAndDrawOverAUnitRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // No grid is given for an empty or reversed range, for a maximum at or below zero, or for a
    // limit that is not finite.
    for (auto [min, max] :
        { std::pair { 0.0, 0.0 }, std::pair { 5.0, 5.0 }, std::pair { 10.0, 2.0 }, std::pair { -10.0, -5.0 },
            std::pair { -10.0, 0.0 }, std::pair { nan, 1.0 }, std::pair { 0.0, inf } })
        EXPECT_EQ(GridExponent(min, max), std::nullopt) << min << ".." << max;
    // An empty range is widened to 3..4, so scaling has no zero width to divide by.
    EXPECT_EQ(DrawableRange(3, 3).maximum, 4);
    EXPECT_EQ(DrawableRange(nan, 2).minimum, 0);
    // A very wide range must still give a bounded number of lines, or drawing would take very
    // long.
    EXPECT_LE(GridLines(-1e9, 1, *GridExponent(-1e9, 1)).size(), 100u);
    // Pixels are limited to 100000 either way, because converting a double beyond the range of int
    // is undefined.
    EXPECT_EQ(PixelOf(1e300, 0, 1, 20), 100000);
    EXPECT_EQ(PixelOf(-inf, 0, 1, 20), -100000);
}

TEST(PlotStride, AtMostOnePointPerTwoColumnsAndAlwaysTheLast)
{
    // The stride doubles until the points fit in half the columns: 4096 / 16 = 256 is more than
    // 250, so it becomes 32, giving 128. With no width at all it stops at 16, the first power of
    // two above the count of 10.
    EXPECT_EQ(CurveStride(4096, 500), 32);
    EXPECT_EQ(CurveStride(256, 600), 1);
    EXPECT_EQ(CurveStride(10, 0), 16);
    EXPECT_EQ(CurveStride(10, -50), 16);
    // The multiples 0, 32 .. 4064 make 128 indices, and the last point 4095 is added as number
    // 129.
    std::vector<int> indices = CurveIndices(4096, 32);
    EXPECT_EQ(indices.size(), 129u);
    EXPECT_EQ(indices[1], 32);
    EXPECT_EQ(indices.back(), 4095);
    // Here the last point, 8, is already a multiple of the stride and must not appear twice.
    EXPECT_EQ(CurveIndices(9, 4), (std::vector<int> { 0, 4, 8 }));
    EXPECT_EQ(CurveIndices(1, 1), (std::vector<int> { 0 }));
    EXPECT_TRUE(CurveIndices(0, 1).empty());
}

TEST(PlotCurve, ExtentsAreTheCountAndTheValueRangeForEitherValueType)
{
    // A curve reads these arrays in place, as the changed values further down show, so they must
    // outlive it.
    float floats[] = { 3, -1, 7 };
    int32_t integers[] = { 3, -1, 7 };
    struct Case {
        const char* what;
        PlotCurve curve;
        double xMax, yMin, yMax;
    };
    // The maximum of x is the count, not the last index: three points give 3. An empty curve
    // reports zero for all its limits.
    Case cases[] = {
        { "float", PlotCurve(floats, 3), 3, -1, 7 },
        { "integer", PlotCurve(integers, 3), 3, -1, 7 },
        { "empty float", PlotCurve(floats, 0), 0, 0, 0 },
        { "empty integer", PlotCurve(integers, 0), 0, 0, 0 },
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.curve.GetXMin(), 0.0) << c.what;
        EXPECT_EQ(c.curve.GetXMax(), c.xMax) << c.what;
        EXPECT_EQ(c.curve.GetYMin(), c.yMin) << c.what;
        EXPECT_EQ(c.curve.GetYMax(), c.yMax) << c.what;
        EXPECT_EQ(c.curve.GetCount(), static_cast<int32_t>(c.xMax)) << c.what;
    }
    // Only the first two cases hold points to read.
    for (int k = 0; k < 2; ++k) {
        PlotCurve& curve = cases[k].curve;
        const PlotPoint* point = curve.GetPoint(1);
        EXPECT_EQ(point->x, 1.0f);
        EXPECT_EQ(point->y, -1.0f);
        // Both calls return the same address, so the y read through the old pointer changes from
        // -1 to 7. A caller that needs two points at once must copy the first or use
        // GetPointValues().
        EXPECT_EQ(curve.GetPoint(2), point) << "one scratch point, valid until the next call";
        EXPECT_EQ(point->y, 7.0f);
        double x = 0, y = 0;
        curve.GetPointValues(0, x, y);
        EXPECT_EQ(x, 0.0);
        EXPECT_EQ(y, 3.0);
    }

    // The extents are taken once; later values are drawn but keep the old range.
    floats[2] = 100;
    integers[2] = 100;
    for (int k = 0; k < 2; ++k) {
        double x = 0, y = 0;
        cases[k].curve.GetPointValues(2, x, y);
        EXPECT_EQ(y, 100.0);
        EXPECT_EQ(cases[k].curve.GetYMax(), 7.0);
    }
}

TEST(PlotModel, DrawsTheGridOf0To255InA300By200Window)
{
    PlotModel plot;
    // The margin of 20 on each side leaves a plot area of 260 by 160 pixels.
    plot.SetAxes(Axes(0, 255, 0, 255), 20);
    Recorder canvas;
    plot.DrawPlot(canvas, 300, 200);
    EXPECT_EQ(canvas.rectangles, 1);
    EXPECT_EQ(canvas.Verticals(), 2);
    EXPECT_EQ(canvas.Horizontals(), 2);
    // The first line recorded is the vertical one for 100.
    const Line& first = canvas.lines[0];
    // 100 * 260 / 255 + 20 is 121.96, cut to 121.
    EXPECT_EQ(first.x1, static_cast<int>(100 * 260.0 / 255 + 20));
    EXPECT_EQ(first.y1, 20);
    EXPECT_EQ(first.y2, 180);
    bool labelled = false;
    for (const auto& [text, at] : canvas.texts)
        labelled |= text == "100" && at == wxPoint(first.x1 - 10, 180);
    EXPECT_TRUE(labelled);
}

TEST(PlotModel, LongSeriesAreDrawnWithTheStride)
{
    std::vector<int32_t> table(4096);
    for (int i = 0; i < 4096; ++i)
        table[i] = i;
    PlotModel plot;
    plot.SetAxes(Axes(0, 4096, 0, 4096), 20);
    plot.SetCurve("Red", table.data(), 4096);
    Recorder canvas;
    plot.DrawPlot(canvas, 500, 300);
    // The count equals the points drawn, not the gaps between them: 128 at stride 32 plus the last
    // one.
    EXPECT_EQ(canvas.SeriesLines("Red"), 129);
}

TEST(PlotModel, AddCurveKeepsTheFirstSeriesSetCurveReplacesIt)
{
    std::vector<float> small(10, 5.0f), large(10, 50.0f);
    std::vector<int32_t> larger(10, 70);
    PlotModel plot;
    PlotAxes axes;
    axes.autoScaleX = axes.autoScaleY = true;
    plot.SetAxes(axes, 20);
    plot.AddCurve("Red", small.data(), 10);
    plot.AddCurve("Red", large.data(), 10);
    // The second AddCurve under the same name is ignored, so the scale still ends at 5 rather than
    // 50.
    EXPECT_EQ(plot.GetAxes().yMax, 5.0);
    // Replacing the series also rescales the axes, even when the value type changes from float to
    // integer.
    plot.SetCurve("Red", larger.data(), 10);
    EXPECT_EQ(plot.GetAxes().yMax, 70.0);
}

TEST(PlotModel, AutoScaleTakesTheCountAndTheYFactor)
{
    std::vector<int32_t> values(256);
    for (int i = 0; i < 256; ++i)
        values[i] = i * 100 / 255;
    PlotModel plot;
    PlotAxes axes;
    axes.autoScaleX = axes.autoScaleY = true;
    axes.yFactor = 4;
    // The curve is set before the axes here, the reverse of the test above; auto-scaling must work
    // in either order.
    plot.SetCurve("Green", values.data(), 256);
    plot.SetAxes(axes, 20);
    EXPECT_EQ(plot.GetAxes().xMin, 0);
    EXPECT_EQ(plot.GetAxes().xMax, 256);
    EXPECT_EQ(plot.GetAxes().yMin, 0);
    EXPECT_EQ(plot.GetAxes().yMax, 400);
}

TEST(PlotModel, OnlyVisibleSeriesWithAPenAreDrawn)
{
    std::vector<float> values(20, 1.0f);
    PlotModel plot;
    plot.SetAxes(Axes(0, 20, 0, 2), 20);
    // "Purple" has data but no pen, and "Green" is switched on without data; neither may draw a
    // line.
    plot.AddCurve("Purple", values.data(), 20);
    plot.AddCurve("Blue", values.data(), 20);
    plot.ShowCurve("Green", true);
    Recorder canvas;
    plot.DrawPlot(canvas, 300, 200);
    EXPECT_EQ(canvas.SeriesLines("Purple"), 0);
    EXPECT_EQ(canvas.SeriesLines("Green"), 0);
    EXPECT_GT(canvas.SeriesLines("Blue"), 0);

    plot.ShowCurve("Blue", false);
    Recorder hidden;
    plot.DrawPlot(hidden, 300, 200);
    EXPECT_EQ(hidden.SeriesLines("Blue"), 0);

    plot.ShowCurve("Blue", true);
    // This switch hides the curves as a whole, whatever their own state, and leaves the frame and
    // grid.
    plot.showCurves = false;
    Recorder axesOnly;
    plot.DrawPlot(axesOnly, 300, 200);
    EXPECT_EQ(axesOnly.SeriesLines("Blue"), 0);
    EXPECT_EQ(axesOnly.rectangles, 1);
    EXPECT_GT(axesOnly.Verticals(), 0);
}

TEST(PlotModel, DegenerateAndNonFiniteDataEndWithinTheWindow)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // All values are equal, so the automatic y range is empty and takes the unit-range path.
    std::vector<float> zeros(50, 0.0f);
    std::vector<float> holes = { 1, 2, nan, 4, inf, 6, -inf, 8 };
    PlotModel plot;
    PlotAxes axes;
    axes.autoScaleX = axes.autoScaleY = true;
    plot.SetAxes(axes, 20);
    plot.AddCurve("Red", zeros.data(), 50);
    Recorder canvas;
    plot.DrawPlot(canvas, 300, 200);
    EXPECT_EQ(canvas.Horizontals(), 0) << "an all-zero series has no y grid";
    // One pixel beyond the 300 pixel side is allowed for rounding; y values are held to the same
    // bound.
    for (const auto& l : canvas.lines)
        for (int v : { l.x1, l.y1, l.x2, l.y2 })
            EXPECT_TRUE(v >= -1 && v <= 301) << v;

    plot.AddCurve("Green", holes.data(), static_cast<int32_t>(holes.size()));
    EXPECT_EQ(plot.GetAxes().yMax, 8.0) << "infinities are not counted";
    Recorder withHoles;
    plot.DrawPlot(withHoles, 300, 200);
    // Five of the eight values are finite, and one line is drawn for each.
    EXPECT_EQ(withHoles.SeriesLines("Green"), 5) << "the non-finite points are not drawn";

    PlotModel empty;
    // Both ranges are reversed, the series is empty and the window has no size, so each fallback
    // is needed in a single drawing.
    empty.SetAxes(Axes(10, 2, 0, -5), 20);
    std::vector<float> none;
    empty.AddCurve("Red", none.data(), 0);
    Recorder nothing;
    empty.DrawPlot(nothing, 0, 0);
    EXPECT_EQ(nothing.SeriesLines("Red"), 0);
}

} // namespace
