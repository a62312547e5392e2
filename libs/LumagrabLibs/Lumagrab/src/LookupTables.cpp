// The boards' lookup-table rule and its store into the channel's LUT surface.
#include "LookupTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Catalogue.h"
#include "Driver.h"

namespace lumagrab {

// Works on a 0 to 1 scale and multiplies by outMax at the end. With the default component, size
// 256 and outMax 255, index 255 gives x = 1, y = 1 and entry 255.
uint32_t LutEntry(const LutComponent& c, uint32_t index, uint32_t size, uint32_t outMax)
{
    // An index past the end takes the last entry's input, and a table of one entry avoids dividing
    // by zero.
    const double x = size > 1 ? static_cast<double>(std::min(index, size - 1)) / (size - 1) : 0.0;
    double y = x;
    switch (c.method) {
    case 2:
        // Emphasis 0 gives exponent 1, a straight line. Emphasis 1 gives exponent 0.5, so x = 0.25
        // becomes 0.5.
        y = std::pow(x, std::pow(2.0, -c.emphasis));
        break;
    case 3:
        // The band is centred on the level and includes both its ends: level 0.5 and band 0.5
        // cover 0.25 to 0.75.
        if (x < c.slicingLevel - c.slicingBand / 2)
            y = c.darkResponse;
        else if (x > c.slicingLevel + c.slicingBand / 2)
            y = c.lightResponse;
        else
            y = c.bandResponse;
        break;
    default:
        y = (c.contrast * (x - 0.5) + 0.5 + c.brightness) * c.visibility;
        break;
    }
    // Clamping comes before the inversion and the scaling, so the result stays within 0 to outMax.
    y = std::clamp(y, 0.0, 1.0);
    if (c.negative && c.method != 3)
        y = 1.0 - y;
    return static_cast<uint32_t>(std::lround(y * outMax));
}

// Fills the bound surface from the channel's present values. With no surface bound, or one that no
// longer exists, it does nothing.
void Driver::StoreLut(Target& target)
{
    // Reads a value by parameter and element; a parameter the catalogue lacks gives an empty
    // Value.
    auto number = [&](uint32_t id, uint32_t element) {
        uint32_t listed = 0;
        LUSTATUS refusal = LU_OK;
        const ParamDef* def = FindParam(ObjectKind::Channel, id, &listed, &refusal);
        return def != nullptr ? StoredOrDefault(target, *def, element) : Value();
    };
    const LUHANDLE bound = static_cast<LUHANDLE>(number(LU_PARAM_LUT_SURFACE, 0).i);
    const auto found = surfaces_.find(bound);
    if (bound == 0 || found == surfaces_.end())
        return;
    Surface& surface = *found->second;
    // The clamp keeps the shift within 1 to 16 bits: a width of 8 gives 255 as the largest output.
    const uint32_t outMax = (1u << std::clamp(number(LU_PARAM_LUT_OUT_WIDTH_LOG2, 0).i, 1, 16)) - 1;
    const uint32_t size = 1u << std::clamp(number(LU_PARAM_LUT_SIZE_LOG2, 0).i, 1, 16);
    for (uint32_t k = 0; k < 4; ++k) {
        // Plane sizes are in bytes and an entry takes 4, so a plane of 400 bytes holds 100
        // entries. Planes without memory are skipped.
        auto* table = static_cast<uint32_t*>(surface.planeAddress[k]);
        if (table == nullptr || surface.planeSize[k] <= 0)
            continue;
        LutComponent c;
        // The method is read from element 0 for all four planes, while the other settings are read
        // from the plane's own element k.
        c.method = number(LU_PARAM_LUT_METHOD, 0).i;
        c.contrast = number(LU_PARAM_LUT_CONTRAST, k).f;
        c.brightness = number(LU_PARAM_LUT_BRIGHTNESS, k).f;
        c.visibility = number(LU_PARAM_LUT_VISIBILITY, k).f;
        c.negative = number(LU_PARAM_LUT_NEGATIVE, k).i == 1;
        c.emphasis = number(LU_PARAM_LUT_EMPHASIS, k).f;
        c.slicingLevel = number(LU_PARAM_LUT_SLICING_LEVEL, k).f;
        c.slicingBand = number(LU_PARAM_LUT_SLICING_BAND, k).f;
        c.lightResponse = number(LU_PARAM_LUT_LIGHT_RESPONSE, k).f;
        c.bandResponse = number(LU_PARAM_LUT_BAND_RESPONSE, k).f;
        c.darkResponse = number(LU_PARAM_LUT_DARK_RESPONSE, k).f;
        // The plane bounds what is written: a surface smaller than the table gets its start.
        const uint32_t entries = std::min<uint32_t>(size, static_cast<uint32_t>(surface.planeSize[k]) / 4);
        for (uint32_t i = 0; i < entries; ++i)
            table[i] = LutEntry(c, i, size, outMax);
    }
}

} // namespace lumagrab
