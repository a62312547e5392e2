// Frame layouts: where each plane of a frame lies, from the format table's row of its
// code (the video boards' output formats and the cameras' colour formats alike), as the
// accessors report them and the producers write them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lumagrab/FormatTable.h"

namespace lumagrab {

// A video board's output format is the format table's row it selects.
using VideoFormat = FormatRow;

// The row of an output-format value; null for a value without a layout of its own (the
// MPEG-4 placeholders among them).
const VideoFormat* FindVideoFormat(int32_t outputFormat);

constexpr int32_t kMaxPlanes = 3;

// Where a frame's planes lie in one buffer, plane after plane.
struct FrameLayout {
    int32_t code = 0; // the surface code (LU_FORMAT_*)
    int32_t planes = 1;
    size_t rowBytes[kMaxPlanes] = {}; // bytes of pixels in a row
    size_t pitch[kMaxPlanes] = {}; // from one row to the next
    size_t rows[kMaxPlanes] = {};

    size_t PlaneBytes(int32_t plane) const { return pitch[plane] * rows[plane]; }
    size_t Bytes() const;
    size_t Offset(int32_t plane) const;
};

// A video format's layout at this size; plane 0's rows start on kPitchAlignment bytes and
// each chroma plane's pitch is the luma pitch divided by the sub-sampling.
FrameLayout VideoLayout(const VideoFormat& format, int32_t width, int32_t height);
// One plane of a colour-format item (the cameras' formats).
FrameLayout ColourLayout(int32_t width, int32_t height, int32_t formatItem);

// Byte `column` of row `row` of plane `plane` in frame `frame` of a video layout.
uint8_t VideoByte(uint32_t column, uint32_t row, uint32_t frame, uint32_t plane);
// Writes frame `frame` into a buffer laid out as `layout` (a video layout).
void FillVideoFrame(uint8_t* buffer, const FrameLayout& layout, uint32_t frame);

} // namespace lumagrab
