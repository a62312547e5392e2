// The pixel operations the image map runs on each new surface: gain and offset of
// 16-bit gray, 16-to-8-bit conversion, colour composition and Bayer reconstruction.
#pragma once

#include <cstdint>

#include "imagelib/ZROI.h"

// Each works on regions (an image is one), addressing rows through the region's own
// geometry, so source and destination may have different pitches. They take no
// lock: the caller keeps the regions still. On failure they set the thread's code
// (Z_ERROR_NO_IMAGE_MEMORY a region without pixels, Z_ERROR_NOT_SAME_SIZE sizes differ), trace their name and
// leave the destination unchanged; they never throw.

// destination := source x gain + offset, saturated to 0..65535, in steps of 1/32 of
// the gain (k = gain x 32 truncated; a k beyond 32 bits saturates). Works in place.
// Traces "ImgGainOffset (BW16)".
void ImgGainOffset(const ZROIBW16& source, ZROIBW16& destination, float gain, float offset);

// destination := low byte of (source >> shift); a shift of 16 or more gives 0.
// Traces "ImgConvert ( BW16 to BW8)" on failure.
void ImgConvert(const ZROIBW16& source, ZROI<ZBW8>& destination, uint32_t shift);

// destination red := first, green := second, blue := third; its colour system
// becomes RGB. Traces "ClrCompose" on failure.
void ClrCompose(
    const ZROI<ZBW8>& first, const ZROI<ZBW8>& second, const ZROI<ZBW8>& third, ZROI<ZC24>& destination);

// Bilinear reconstruction of a Bayer mosaic anchored to the source's top image: row
// kinds follow rowFlag, column kinds columnFlag; edges mirror. A source narrower or
// lower than 2 pixels: 1011. Traces "ClrBayerToC24" on failure.
void ClrBayerToC24(const ZROI<ZBW8>& source, ZROI<ZC24>& destination, bool columnFlag, bool rowFlag);
