// Image files: the format codes, the writer record and the shared writer body.
#pragma once

#include <cstdint>
#include <cstdio>

#include "imagelib/ZUnit.h"

class ZGenericROI;

// Format codes of Save. 5 and 9, negative codes and codes above 12 name no format.
inline constexpr int16_t Z_FILE_TIFF_BILEVEL = 0;
inline constexpr int16_t Z_FILE_TIFF_GRAY = 1;
inline constexpr int16_t Z_FILE_TIFF_COLOR = 2;
inline constexpr int16_t Z_FILE_TIFF_BILEVEL_PACKBITS = 3;
inline constexpr int16_t Z_FILE_TIFF_GRAY_PACKBITS = 4;
inline constexpr int16_t Z_FILE_BMP_BILEVEL = 6;
inline constexpr int16_t Z_FILE_BMP_GRAY = 7;
inline constexpr int16_t Z_FILE_BMP_COLOR = 8;
inline constexpr int16_t Z_FILE_JPEG_GRAY = 10;
inline constexpr int16_t Z_FILE_JPEG_COLOR = 11;
inline constexpr int16_t Z_FILE_BY_EXTENSION = 12;

// The record of one Save call, on its stack: what the writers need of the source
// and of the file. The pixel type is described by planes and bits per plane
// (ZBW8 1 x 8, ZBW16 1 x 16, ZC24 3 x 8, ZC24A 1 x 32, ZC15 3 x 5, ZC16 5-6-5).
struct ImageFileContext {
    uint8_t un8Header[14] = {};
    FILE* pFile = nullptr;
    const ZGenericROI* pSource = nullptr;
    ZUnit Unit = {};
    const uint8_t* pCursor = nullptr;
    uint32_t un32Width = 0;
    uint32_t un32Height = 0;
    int32_t n32Pitch = 0;
    int32_t n32Skip = 0;
    uint32_t un32Planes = 0;
    uint32_t un32Bits[3] = {};
    float f32ResolutionX = 0.0f;
    float f32ResolutionY = 0.0f;
    // The thread's settings, read once.
    int32_t n32JpegQuality = 50;
    uint8_t un8Threshold = 128;
    int32_t n32StripSize = 8192;
};

// The shared writer: takes the source's geometry and resolution, writes the file
// under a temporary name in the target's folder and renames it over `path` on
// success; on failure the temporary file is removed and a previous file stays.
// Sets the thread's code: 0, Z_ERROR_NO_IMAGE_MEMORY (no pixels), Z_ERROR_FILE_OPEN (cannot create),
// Z_ERROR_FILE_WRITE (TIFF, BMP write), Z_ERROR_JPEG_WRITE (JPEG), Z_ERROR_TIFF_FORMAT/Z_ERROR_BMP_FORMAT
// (sizes the format cannot hold). The format is one the pixel type accepts (the Save operations check it).
void SaveImageFile(ImageFileContext& context, int16_t format, const char* path);

// Writes the contents of `format` into the open file; answers the error code.
int32_t WriteImageFile(ImageFileContext& context, int16_t format);

// A resolution as a TIFF RATIONAL: the denominator doubles with the value while
// the value's integer part and the denominator stay below 2^31 - 1. Values the
// field cannot hold (negative, not a number, 2^32 or more) are first clamped into
// 0 .. 2^32 - 1.
void TiffMakeRational(float value, uint32_t* numerator, uint32_t* denominator);
