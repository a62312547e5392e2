// The colour-scale road: an 8-bit gray image shown through a 256-colour lookup.
#pragma once

#include <cstdint>

#include <win32/Types.h>

#include "imagelib/ZC24Vector.h"
#include "imagelib/ZImage.h"

// The body of ZImageBW8::Draw, in the calling thread's drawing state. Clears the
// code first; no memory: Z_ERROR_NO_IMAGE_MEMORY, a lookup without 256 entries: Z_ERROR_VECTOR_ELEMENTS, each
// traced as "ZDrawImageInWindow ( BW8 Image)", nothing drawn.
void ZDrawImageInWindow(ZImage<ZBW8>& image, HDC hdc, const ZC24Vector& lookup, float zoomX, float zoomY);

// Copies the lookup into the thread's DIB colour table; without exactly 256 entries
// sets Z_ERROR_VECTOR_ELEMENTS (no trace) and changes nothing.
void ZSetDrawLookup(const ZC24Vector& lookup);

// On a palette device: builds the thread's gray palette on its first call (from the
// colour table as it is then, never again), selects and realizes it, and keeps the
// palette it replaced for ZDrawDib to select back on that DC.
void ZSelectDrawPalette(HDC hdc);

// Fills the thread's DIB header and blits rows of `rowLength` pixels to (0, 0):
// unscaled or stretched (nearest). zoomY 0 means zoomX, a source width or height of 0
// the row length or all lines. Then selects back the palette ZSelectDrawPalette
// replaced, when it did so on this DC.
void ZDrawDib(int32_t lines, HDC hdc, const void* bits, int32_t bitsPerPixel, float zoomX, float zoomY,
    int32_t rowLength, int32_t sourceX, int32_t sourceYOffset, int32_t sourceWidth, int32_t sourceHeight,
    UINT colorUse);
