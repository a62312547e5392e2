// The predefined units of length.
#include "imagelib/ZUnit.h"

#include <cfloat>

namespace {

// A unit's id is its row number here, so the rows must keep the order of the ids; magnitudes are
// metres per unit.
constexpr ZUnit kUnits[Z_PREDEFINED_UNIT_COUNT] = {
    { 0, 0, 1.0f, "None" },
    { 0, 0, 0.000001f, "\xB5m" },
    { 0, 0, 0.001f, "mm" },
    { 0, 0, 0.01f, "cm" },
    { 0, 0, 0.1f, "dm" },
    { 0, 0, 1.0f, "m" },
    { 0, 0, 10.0f, "Dm" },
    { 0, 0, 100.0f, "Hm" },
    { 0, 0, 1000.0f, "Km" },
    { 0, 0, 0.0000254f, "mil" },
    { 0, 0, 0.0254f, "inch" },
    { 0, 0, 0.3048f, "feet" },
    { 0, 0, 0.9144f, "yard" },
    { 0, 0, 1609.344f, "mile" },
};

} // namespace

// One inch against mm gives 0.0254 / 0.001, about 25.4 mm.
float ZUnit::Ratio(const ZUnit& other) const
{
    if (f32Magnitude == 0.0f)
        return FLT_MAX;
    return f32Magnitude / other.f32Magnitude;
}

const ZUnit& ZPredefinedUnit(ZUnitId id)
{
    // A negative or too large id falls back to row 0, "None", with magnitude 1.
    const auto index = static_cast<int32_t>(id);
    return kUnits[index >= 0 && index < Z_PREDEFINED_UNIT_COUNT ? index : 0];
}
