// The surface codes the driver reports (LU_PARAM_SURFACE_FORMAT), one row each: the item
// that selects the code and how a frame of it lies in memory. The library lays out and
// fills its frames from these rows; applications read surfaces by the same rows.
#pragma once

#include <cstdint>
#include <iterator>

#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

// How the pixels of a row lie.
enum class FormatPacking : int32_t {
    Gray8, // one 8-bit sample a pixel (a video board's RGB8 too: no palette comes with it)
    Gray16, // one sample a pixel in the low bits of a 16-bit word
    Bayer8, // one raw Bayer sample a pixel
    Rgb24, // blue, green, red bytes
    Rgb32, // blue, green, red, unused bytes
    Rgb555, // 16-bit words, red in bits 10 to 14, blue lowest
    Rgb565, // 16-bit words, red in bits 11 to 15, blue lowest
    Yuy2, // Y0 U Y1 V for each pair of pixels
    Y41p, // U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7 for each eight pixels
    PlanarYuv, // a luma plane, then two chroma planes sub-sampled both ways
};

// Which parameter's item selects a code: the cameras' colour format or the video boards'
// output format (whose code is LU_FORMAT_OF_OUTPUT of the item).
enum class FormatSelector : int32_t { ColorFormat, OutputFormat };

struct FormatRow {
    int32_t code; // LU_FORMAT_*
    const char* name; // the selecting item's name
    FormatSelector selector;
    int32_t item; // the selecting item's value
    FormatPacking packing;
    int32_t planes; // 1 packed, 3 planar (luma, then two chroma planes)
    uint32_t groupPixels; // a row of plane 0 is whole groups of this many pixels
    uint32_t groupBytes; // of this many bytes
    uint32_t subsampling; // planar chroma planes: 1 / this of the width and the height
    bool vFirst; // planar: the V plane comes before the U plane
    uint32_t bits; // significant bits of a sample

    // Bytes of pixels in a row of plane 0 that is `width` pixels wide.
    constexpr uint64_t RowBytes(int32_t width) const
    {
        const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
        return (w + groupPixels - 1) / groupPixels * groupBytes;
    }
};

namespace formats {
using S = FormatSelector;
using P = FormatPacking;
// clang-format off
inline constexpr FormatRow kRows[] = {
    // code                     name      selector         item packing      planes px bytes sub vFirst bits
    { LU_FORMAT_Y8,             "Y8",     S::ColorFormat,  1,   P::Gray8,     1,     1, 1,    1,  false, 8 },
    { LU_FORMAT_Y10,            "Y10",    S::ColorFormat,  2,   P::Gray16,    1,     1, 2,    1,  false, 10 },
    { LU_FORMAT_Y12,            "Y12",    S::ColorFormat,  3,   P::Gray16,    1,     1, 2,    1,  false, 12 },
    { LU_FORMAT_BAYER8,         "BAYER8", S::ColorFormat,  4,   P::Bayer8,    1,     1, 1,    1,  false, 8 },
    { LU_FORMAT_RGB24,          "RGB24",  S::ColorFormat,  5,   P::Rgb24,     1,     1, 3,    1,  false, 8 },
    { LU_FORMAT_OF_OUTPUT(1),   "YUY2",   S::OutputFormat, 1,   P::Yuy2,      1,     2, 4,    1,  false, 8 },
    { LU_FORMAT_OF_OUTPUT(2),   "YV12",   S::OutputFormat, 2,   P::PlanarYuv, 3,     1, 1,    2,  true,  8 },
    { LU_FORMAT_OF_OUTPUT(3),   "Y41P",   S::OutputFormat, 3,   P::Y41p,      1,     8, 12,   1,  false, 8 },
    { LU_FORMAT_OF_OUTPUT(4),   "IYUV",   S::OutputFormat, 4,   P::PlanarYuv, 3,     1, 1,    2,  false, 8 },
    { LU_FORMAT_OF_OUTPUT(5),   "YVU9",   S::OutputFormat, 5,   P::PlanarYuv, 3,     1, 1,    4,  true,  8 },
    { LU_FORMAT_OF_OUTPUT(6),   "RGB24",  S::OutputFormat, 6,   P::Rgb24,     1,     1, 3,    1,  false, 8 },
    { LU_FORMAT_OF_OUTPUT(7),   "RGB555", S::OutputFormat, 7,   P::Rgb555,    1,     1, 2,    1,  false, 5 },
    { LU_FORMAT_OF_OUTPUT(8),   "RGB565", S::OutputFormat, 8,   P::Rgb565,    1,     1, 2,    1,  false, 6 },
    { LU_FORMAT_OF_OUTPUT(9),   "RGB8",   S::OutputFormat, 9,   P::Gray8,     1,     1, 1,    1,  false, 8 },
    { LU_FORMAT_OF_OUTPUT(10),  "RGB32",  S::OutputFormat, 10,  P::Rgb32,     1,     1, 4,    1,  false, 8 },
};
// clang-format on
} // namespace formats

// Every code, once.
inline constexpr const auto& LuFormatTable = formats::kRows;

// The row of a surface code; null for a code the driver never reports.
constexpr const FormatRow* FindFormatRow(int32_t code)
{
    for (const FormatRow& row : LuFormatTable)
        if (row.code == code)
            return &row;
    return nullptr;
}

// The row an item of the selecting parameter chooses; null for an item without a layout
// of its own (the MPEG-4 output formats, which keep the camera's).
constexpr const FormatRow* FindFormatRow(FormatSelector selector, int32_t item)
{
    for (const FormatRow& row : LuFormatTable)
        if (row.selector == selector && row.item == item)
            return &row;
    return nullptr;
}

} // namespace lumagrab
