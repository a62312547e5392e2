// What tests (and only tests) ask of the drawing layer beyond the platform's functions.
#pragma once

#include <cstddef>

#include "gdi/Gdi.h"

namespace gdi::testing {

// Makes the DC answer as a palette device (RASTERCAPS with RC_PALETTE, 8 bits per
// pixel, 256 palette entries) or as the true-colour device every DC starts as.
// FALSE for a bad handle.
BOOL SetPaletteDevice(HDC hdc, bool paletteDevice);

// Lets blits take loops built for AVX2 where the processor has it (the default), or
// keeps them to the baseline loops, so tests reach both on any processor.
void SetWideLoops(bool allowed);

// Objects and DCs alive in the table, stock objects not counted.
size_t LiveObjectCount();

} // namespace gdi::testing
