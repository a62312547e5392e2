// The three file writers behind WriteImageFile, and what they share.
#pragma once

#include <cstdint>

#include "imagelib/ZImageFile.h"

// Each writes the whole file into context.pFile and answers 0 or an error code.
int32_t ZWriteTiff(ImageFileContext& context, int16_t format);
int32_t ZWriteBmp(ImageFileContext& context);
int32_t ZWriteJpeg(ImageFileContext& context, int16_t format);

// First pixel of row y of the source.
inline const uint8_t* ZSourceRow(const ImageFileContext& context, uint32_t y)
{
    return context.pCursor + static_cast<int64_t>(y) * context.n32Pitch;
}

// Resolution in the source's unit converted for each format; values a field cannot
// hold are clamped into its range (not-a-number gives the low end).
enum class ZResolutionKind : int32_t { None, Inch, Other };
ZResolutionKind ZResolutionKindOf(const ZUnit& unit);
// Pixels per metre for BMP, as a signed 32-bit field.
int32_t ZBmpPixelsPerMetre(float resolution, const ZUnit& unit);
// The TIFF resolution value: unchanged for None and inch, per centimetre otherwise.
float ZTiffResolution(float resolution, const ZUnit& unit);
// The JPEG density, a 16-bit field, in the same unit as the TIFF value.
uint16_t ZJpegDensity(float resolution, const ZUnit& unit);
