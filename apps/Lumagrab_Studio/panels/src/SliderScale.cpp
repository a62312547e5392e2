// Slider positions of linear and logarithmic ranges.
#include "panels/SliderScale.h"

#include <algorithm>
#include <cmath>

// Converts between values and slider positions, either in linear steps or logarithmically with 100
// positions to a decade. For picks the mode once, and the other methods rely on its limits, offset
// and scale. Rounding makes the conversion lossy: with a step of 5, value 7 gives position 1,
// which gives back 5.
SliderScale SliderScale::For(int32_t minimum, int32_t maximum, int32_t step, bool largeRange)
{
    SliderScale scale;
    scale.minimum = minimum;
    scale.maximum = std::max(minimum, maximum);
    scale.logarithmic = largeRange;
    // The offset moves a minimum of -1 or 0 up to 1, whose logarithm is 0, so the slider starts at
    // position 0. A step below 1 becomes 1, which keeps the divisions valid.
    if (largeRange)
        scale.offset = minimum == -1 ? 2 : minimum == 0 ? 1 : 0;
    else
        scale.scale = std::max(step, 1);
    return scale;
}

int32_t SliderScale::Position(int32_t value) const
{
    value = std::clamp(value, minimum, maximum);
    if (!logarithmic)
        return value / scale;
    const double shifted = static_cast<double>(value) + offset;
    return shifted < 1.0 ? 0 : static_cast<int32_t>(std::floor(std::log10(shifted) * 100.0));
}

int32_t SliderScale::Value(int32_t position) const
{
    // Undoes Position: with offset 1, value 9 is at log10(10) * 100 = 100, and position 100 gives
    // 10 - 1 = 9. Clamping in double precedes the cast, which a huge power would overflow.
    double value = logarithmic ? std::pow(10.0, position * 0.01) - offset
                               : static_cast<double>(position) * static_cast<double>(scale);
    value = std::clamp(value, static_cast<double>(minimum), static_cast<double>(maximum));
    return static_cast<int32_t>(value);
}

int32_t SliderScale::FirstPosition() const
{
    if (!logarithmic)
        return minimum / scale;
    const double shifted = static_cast<double>(minimum) + offset;
    return shifted < 1.0 ? 0 : static_cast<int32_t>(std::floor(std::log10(shifted) * 100.0));
}

int32_t SliderScale::LastPosition() const
{
    if (!logarithmic)
        return maximum / scale;
    // Rounded up so the end of the slider reaches the maximum. For 0 to 100, log10(101) * 100 is
    // about 200.4: position 200 gives only 99, while 201 passes 100 and is clamped to it.
    const double shifted = static_cast<double>(maximum) + offset;
    return shifted < 1.0 ? 0 : static_cast<int32_t>(std::ceil(std::log10(shifted) * 100.0));
}
