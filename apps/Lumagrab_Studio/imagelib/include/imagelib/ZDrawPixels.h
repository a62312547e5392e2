// The steps of drawing pixels through the GDI adapter: plane copies, colouring,
// palettes and the DIB blit.
#pragma once

#include <cstdint>

#include <win32/Types.h>

#include "imagelib/DrawAdapter.h"
#include "imagelib/ZDibInfo.h"
#include "imagelib/ZImage.h"

// The palette one draw makes on a palette device: its entries and its handle.
struct ZDrawPalette {
    ZLogPalette256 log;
    HPALETTE handle = nullptr;
};

// Each destination pixel := the high byte of the source's 16-bit pixel (or the fourth
// byte of its 32-bit pixel); source rows are stepped by the exact pitch, so memory
// adopted with any pitch is read right. The destination has the source's size.
void ZCopyHighBytePlane(const ZGenericROI& source, ZImage<ZBW8>& destination);
void ZCopyFourthBytePlane(const ZGenericROI& source, ZImage<ZBW8>& destination);

// Gray g becomes (g x red, g x green, g x blue) / 255 of the tint, truncated; the
// destination (of the source's size) takes the RGB colour system.
void ZColorizeGray(Corvane::DrawColor tint, const ZGenericROI& source, ZImage<ZC24>& destination);

// On a palette device: builds the palette once (from the header's colour table in
// palette order, or the 6 x 6 x 6 colour cube), selects and realizes it, and answers
// the palette selected before. Elsewhere: nothing, null.
HPALETTE ZSelectGrayPalette(ZDrawPalette& palette, HDC hdc, const ZDibInfo& header);
HPALETTE ZSelectColorCubePalette(ZDrawPalette& palette, HDC hdc);

// Blits the rectangle (xOrigin, yOrigin, width, height) of the top parent's lines,
// rows `rowLength` pixels long, to (0, 0) of the DC: unscaled, stretched (nearest),
// or blended through a DIB section when opacity is below 1. zoomY 0 means zoomX. A
// zero width or height, or a zoom that is 0, negative or not finite, draws nothing.
void ZBlitDib(int32_t lines, ZDibInfo& header, const ZGenericROI& topParent, HDC hdc, int32_t bitsPerPixel,
    float zoomX, float zoomY, int32_t rowLength, int32_t xOrigin, int32_t yOrigin, int32_t width,
    int32_t height, double opacity);
