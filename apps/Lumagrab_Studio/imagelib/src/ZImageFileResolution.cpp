// Resolutions of the image files: units, RATIONALs and the clamped integer fields.
#include <cmath>
#include <cstring>

#include "ZImageWriters.h"

namespace {

// Clamps into [low, high]; not-a-number gives low.
double Clamp(double value, double low, double high)
{
    if (std::isnan(value) || value < low)
        return low;
    return value > high ? high : value;
}

} // namespace

// Units are compared by the text of their names and not by address, so a copy of a predefined unit
// is still recognised.
ZResolutionKind ZResolutionKindOf(const ZUnit& unit)
{
    if (std::strcmp(unit.pszName, ZPredefinedUnit(ZUnitId::None).pszName) == 0)
        return ZResolutionKind::None;
    if (std::strcmp(unit.pszName, ZPredefinedUnit(ZUnitId::Inch).pszName) == 0)
        return ZResolutionKind::Inch;
    return ZResolutionKind::Other;
}

int32_t ZBmpPixelsPerMetre(float resolution, const ZUnit& unit)
{
    // The unit None counts as one metre.
    const double metres = ZResolutionKindOf(unit) == ZResolutionKind::None ? 1.0 : unit.f32Magnitude;
    // A resolution of 300 with a magnitude of 0.0254 gives 11811. Clamping comes before the cast,
    // because casting an infinite or too large value is undefined.
    return static_cast<int32_t>(Clamp(std::trunc(resolution / metres), INT32_MIN, INT32_MAX));
}

float ZTiffResolution(float resolution, const ZUnit& unit)
{
    if (ZResolutionKindOf(unit) != ZResolutionKind::Other)
        return resolution;
    // Other units become values per centimetre: 10 at a magnitude of 0.001 gives 100.
    return resolution / (unit.f32Magnitude * 100.0f);
}

uint16_t ZJpegDensity(float resolution, const ZUnit& unit)
{
    return static_cast<uint16_t>(Clamp(std::trunc(ZTiffResolution(resolution, unit)), 0.0, 65535.0));
}

void TiffMakeRational(float value, uint32_t* numerator, uint32_t* denominator)
{
    double v = Clamp(value, 0.0, 4294967295.0);
    uint32_t d = 1;
    // Doubling both keeps the ratio while the numerator gains precision: 72 ends as 2415919104 /
    // 33554432. Zero stops through the denominator, at 2147483648.
    while (static_cast<uint32_t>(static_cast<int64_t>(v)) < 2147483647u && d < 2147483647u) {
        v *= 2.0;
        d *= 2;
    }
    *numerator = static_cast<uint32_t>(static_cast<int64_t>(v));
    *denominator = d;
}
