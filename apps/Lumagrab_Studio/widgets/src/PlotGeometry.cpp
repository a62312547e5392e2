// Grid, mapping and stride arithmetic of the plot window.
#include "widgets/PlotGeometry.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMaxGridLines = 100.0;
constexpr double kPixelLimit = 100000.0;
} // namespace

std::optional<int> GridExponent(double minimum, double maximum)
{
    // log10 needs a positive maximum; no exponent means no grid.
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || maximum <= minimum || maximum <= 0)
        return std::nullopt;
    double range = maximum - minimum;
    int k = static_cast<int>(std::floor(std::log10(maximum)));
    // Starts from the maximum's magnitude and shrinks to fit the range: 990 to 1000 goes from 3
    // down to 1, a step of 10.
    while (range < std::pow(10.0, k))
        --k;
    // A minimum far below zero would otherwise ask for millions of lines.
    while (range / std::pow(10.0, k) > kMaxGridLines)
        ++k;
    return k;
}

std::vector<double> GridLines(double minimum, double maximum, int exponent)
{
    std::vector<double> lines;
    double step = std::pow(10.0, exponent);
    // Lines count from the minimum and leave out both ends: 0 to 250 with exponent 2 gives 100 and
    // 200.
    for (double x = minimum + step; x < maximum; x += step)
        lines.push_back(x);
    return lines;
}

AxisRange DrawableRange(double minimum, double maximum)
{
    if (!std::isfinite(minimum))
        minimum = 0;
    // An empty range gets a width of 1, so 7 to 7 becomes 7 to 8 and the scale has something to
    // divide by.
    if (!std::isfinite(maximum) || maximum <= minimum)
        maximum = minimum + 1;
    return { minimum, maximum };
}

int PixelOf(double value, double minimum, double scale, int offset)
{
    double pixel = (value - minimum) * scale + offset;
    // NaN would pass through the clamp, and converting NaN or an out-of-range double to int is
    // undefined.
    if (std::isnan(pixel))
        return offset;
    return static_cast<int>(std::clamp(pixel, -kPixelLimit, kPixelLimit));
}

int CurveStride(int count, int clientWidth)
{
    int half = std::max(clientWidth / 2, 0);
    int stride = 1;
    // 5000 points on 800 pixels double the stride up to 16, as 5000 / 16 = 312 is within 400.
    while (count / stride > half)
        stride *= 2;
    return stride;
}

std::vector<int> CurveIndices(int count, int stride)
{
    std::vector<int> indices;
    if (count <= 0)
        return indices;
    for (int i = 0; i < count - 1; i += stride)
        indices.push_back(i);
    // The last point is added separately so the curve reaches its end: count 10 with stride 4
    // gives 0, 4, 8, 9.
    indices.push_back(count - 1);
    return indices;
}
