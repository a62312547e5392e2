// One data series of a plot: a view of the caller's float or integer array (never
// copied), with its extremes taken once.
#pragma once

#include <cstdint>

struct PlotPoint {
    float x = 0;
    float y = 0;
};

class PlotCurve {
public:
    PlotCurve(const float* values, int32_t count);
    PlotCurve(const int32_t* values, int32_t count);
    virtual ~PlotCurve() = default;

    // (index, value) in the scratch point.
    virtual const PlotPoint* GetPoint(int32_t index);
    virtual int32_t GetCount() const { return m_count; }
    virtual void GetPointValues(int32_t index, double& x, double& y) const;

    double GetXMin() const { return m_xMin; }
    double GetXMax() const { return m_xMax; }
    double GetYMin() const { return m_yMin; }
    double GetYMax() const { return m_yMax; }

private:
    // Extremes of the finite values (NaN and infinities are neither drawn nor counted);
    // 0 and 0 when there is none.
    void ComputeExtremes();
    double Value(int32_t index) const;

    double m_xMin = 0;
    double m_xMax = 0;
    double m_yMin = 0;
    double m_yMax = 0;
    PlotPoint m_point;
    const float* m_floats = nullptr;
    const int32_t* m_integers = nullptr;
    int32_t m_count = 0;
};
