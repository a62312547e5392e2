// The lookup tables a camera board computes from the method's parameters when asked to
// store them (LU_PARAM_LUT_STORE_INDEX := 1), by the rule Lumagrab.h states.
#pragma once

#include <cstdint>

namespace lumagrab {

// The parameters of one component (element k of each method parameter).
struct LutComponent {
    int32_t method = 1; // 1 response control, 2 emphasis, 3 threshold
    double contrast = 1.0, brightness = 0.0, visibility = 1.0;
    bool negative = false;
    double emphasis = 0.0;
    double slicingLevel = 0.5, slicingBand = 0.5;
    double lightResponse = 1.0, bandResponse = 0.5, darkResponse = 0.0;
};

// Entry `index` of a table of `size` entries whose values run from 0 to outMax.
uint32_t LutEntry(const LutComponent& component, uint32_t index, uint32_t size, uint32_t outMax);

} // namespace lumagrab
