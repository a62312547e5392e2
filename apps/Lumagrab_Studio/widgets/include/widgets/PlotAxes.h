// The axes of a plot, copied in by its owner.
#pragma once

#include <cstdint>
#include <string>

struct PlotAxes {
    std::string xLabel; // carried, never drawn
    std::string yLabel;
    int32_t yFactor = 1; // every y value is multiplied by it before it is drawn or scaled
    bool autoScaleX = false;
    bool autoScaleY = false;
    double xMin = 0;
    double xMax = 0;
    double yMin = 0;
    double yMax = 0;
    int32_t xGridExponent = 1; // recomputed at every repaint
    int32_t yGridExponent = 1;
};
