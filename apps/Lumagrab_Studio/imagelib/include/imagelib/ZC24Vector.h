// A vector of 24-bit colour values with the plotting attributes of its curve.
#pragma once

#include <cstdint>

#include "imagelib/DrawAdapter.h"
#include "imagelib/ZPixelTypes.h"
#include "imagelib/ZVectorTemplate.h"

// Plotting attributes of a curve. Nothing in the library reads them; they travel
// with the vectors that carry them.
class ZPlot {
public:
    virtual ~ZPlot() = default;

    Corvane::DrawColor m_PlotColor = Corvane::DrawColor::Current();
    int32_t m_n32PlotLineWidth = 1;
    int32_t m_bPlotVisible = 1;
};

// A vector of colours; the image map builds colour ramps of it and the colour-scale
// drawing takes one of exactly 256 entries as its colour table.
class ZC24Vector : public ZVectorTemplate<ZC24>, public ZPlot {
public:
    ZC24Vector() = default;
    // An empty vector with that capacity (Z_ERROR_NO_MEMORY traced when it cannot be had).
    explicit ZC24Vector(uint32_t capacity) { SetMaxElements(capacity, false); }

    using ZVectorTemplate<ZC24>::AddElement;
    // Appends the colour of the three low bytes: bits 0-7 blue, 8-15 green, 16-23 red.
    void AddElement(uint32_t value)
    {
        AddElement(ZC24 { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16) });
    }
};
