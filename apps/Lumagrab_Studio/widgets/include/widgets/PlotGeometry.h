// The arithmetic of the plot window: grid exponents and lines, value-to-pixel mapping
// and the curve stride, without a window.
#pragma once

#include <optional>
#include <vector>

// The exponent k of the grid step 10^k of an axis min..max: from floor(log10(max)),
// lowered while the range is below 10^k, then raised while more than 100 lines would
// fit. None for a degenerate axis (not finite, max <= min or max <= 0): no grid.
std::optional<int> GridExponent(double minimum, double maximum);
// min + step, min + 2 step, ... while below max.
std::vector<double> GridLines(double minimum, double maximum, int exponent);

// An axis range that can be drawn: a degenerate one (not finite or max <= min) becomes
// the unit range from min (from 0 when min is not finite).
struct AxisRange {
    double minimum;
    double maximum;
};
AxisRange DrawableRange(double minimum, double maximum);

// trunc((v - min) * scale + offset), clamped to +-100000 so that far values stay pixels.
int PixelOf(double value, double minimum, double scale, int offset);

// 1, doubled while count / stride exceeds half the client width.
int CurveStride(int count, int clientWidth);
// 0, s, 2s, ... and always the last index.
std::vector<int> CurveIndices(int count, int stride);
