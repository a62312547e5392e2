// The names of the colour systems.
#include "imagelib/ZColorSystem.h"

namespace {

// Turns a colour system's number into the name of its constant: the value indexes the array
// directly, so the order of the entries must follow the numbering from 0.
constexpr const char* kNames[] = {
    "Z_COLOR_SYSTEM_NONE",
    "Z_COLOR_SYSTEM_BILEVEL",
    "Z_COLOR_SYSTEM_GRAY_LEVEL",
    "Z_COLOR_SYSTEM_XYZ",
    "Z_COLOR_SYSTEM_RGB",
    "Z_COLOR_SYSTEM_LAB",
    "Z_COLOR_SYSTEM_LUV",
    "Z_COLOR_SYSTEM_YUV",
    "Z_COLOR_SYSTEM_YIQ",
    "Z_COLOR_SYSTEM_LCH",
    "Z_COLOR_SYSTEM_ISH",
    "Z_COLOR_SYSTEM_LSH",
    "Z_COLOR_SYSTEM_VSH",
    "Z_COLOR_SYSTEM_YSH",
    "Z_COLOR_SYSTEM_LABELIZED",
    "Z_COLOR_SYSTEM_GRADIENT",
};

} // namespace

const char* ZColorSystemName(int32_t value)
{
    if (value == Z_COLOR_SYSTEM_UNKNOWN)
        return "Z_COLOR_SYSTEM_UNKNOWN";
    // The value is signed, so both ends are tested; with 16 names, 15 is the last index.
    if (value >= 0 && value < static_cast<int32_t>(sizeof kNames / sizeof kNames[0]))
        return kNames[value];
    return "Z_COLOR_SYSTEM : <UNKNOWN>";
}
