// A plot's data series over the caller's array.
#include "widgets/PlotCurve.h"

#include <algorithm>
#include <cmath>

// Presents a caller's float or integer array as a series with the index as x. The array is not
// copied, so it must outlive the curve; the extremes are computed once, at construction.
PlotCurve::PlotCurve(const float* values, int32_t count)
    : m_floats(values)
    , m_count(std::max(count, 0))
{
    ComputeExtremes();
}

PlotCurve::PlotCurve(const int32_t* values, int32_t count)
    : m_integers(values)
    , m_count(std::max(count, 0))
{
    ComputeExtremes();
}

double PlotCurve::Value(int32_t index) const
{
    // Integers pass through float, so 16777217 reads as 16777216.
    return m_floats ? static_cast<double>(m_floats[index])
                    : static_cast<double>(static_cast<float>(m_integers[index]));
}

void PlotCurve::ComputeExtremes()
{
    m_xMin = 0;
    // The count, not the last index: five values span 0 to 5.
    m_xMax = m_count;
    bool any = false;
    for (int32_t i = 0; i < m_count; ++i) {
        double y = Value(i);
        // NaN and infinity would spoil the extremes.
        if (!std::isfinite(y))
            continue;
        m_yMin = any ? std::min(m_yMin, y) : y;
        m_yMax = any ? std::max(m_yMax, y) : y;
        any = true;
    }
}

const PlotPoint* PlotCurve::GetPoint(int32_t index)
{
    m_point.x = static_cast<float>(index);
    m_point.y = static_cast<float>(Value(index));
    // The next call overwrites this shared point.
    return &m_point;
}

void PlotCurve::GetPointValues(int32_t index, double& x, double& y) const
{
    x = index;
    y = Value(index);
}
