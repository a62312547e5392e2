// The DIB header with a full colour table and the 256-entry logical palette of drawing.
#pragma once

#include <gdi/GdiTypes.h>

// A bitmap header followed by 256 colour entries (or, for 16 bits, three masks in
// the first three entries); laid out as the platform's BITMAPINFO.
struct ZDibInfo {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];

    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// A logical palette with room for 256 entries, laid out as the platform's LOGPALETTE.
struct ZLogPalette256 {
    WORD palVersion = 0x300;
    WORD palNumEntries = 0;
    PALETTEENTRY palPalEntry[256] = {};

    const LOGPALETTE* Log() const { return reinterpret_cast<const LOGPALETTE*>(this); }
};

// Entry k of a palette built from a colour table takes table entry
// ZPaletteOrderLevel(k): 128; 64, 192; 32, 96, 160, 224; ... halving the step down to
// the odd levels 1, 3, ..., 255; and last 0. Palette devices keep the first entries
// best, so the levels that matter most for a ramp come first.
int32_t ZPaletteOrderLevel(int32_t k);
