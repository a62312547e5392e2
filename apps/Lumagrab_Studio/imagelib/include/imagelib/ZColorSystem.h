// The colour systems of images and their names.
#pragma once

#include <cstdint>

enum ZColorSystem : int32_t {
    Z_COLOR_SYSTEM_UNKNOWN = -1,
    Z_COLOR_SYSTEM_NONE = 0,
    Z_COLOR_SYSTEM_BILEVEL = 1,
    Z_COLOR_SYSTEM_GRAY_LEVEL = 2,
    Z_COLOR_SYSTEM_XYZ = 3,
    Z_COLOR_SYSTEM_RGB = 4,
    Z_COLOR_SYSTEM_LAB = 5,
    Z_COLOR_SYSTEM_LUV = 6,
    Z_COLOR_SYSTEM_YUV = 7,
    Z_COLOR_SYSTEM_YIQ = 8,
    Z_COLOR_SYSTEM_LCH = 9,
    Z_COLOR_SYSTEM_ISH = 10,
    Z_COLOR_SYSTEM_LSH = 11,
    Z_COLOR_SYSTEM_VSH = 12,
    Z_COLOR_SYSTEM_YSH = 13,
    Z_COLOR_SYSTEM_LABELIZED = 14,
    Z_COLOR_SYSTEM_GRADIENT = 15,
};

// The name the dumps print: "Z_COLOR_SYSTEM_RGB" and so on; never null.
const char* ZColorSystemName(int32_t value);
