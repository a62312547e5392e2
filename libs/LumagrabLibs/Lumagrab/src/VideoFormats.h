// The video boards' output formats: one table gives each format's name, planes and row
// sizes, and from it the frame layout that the accessors report and the producers write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumagrab {

struct VideoFormat {
    int32_t code; // the output-format value
    const char* name; // its item name
    int32_t planes; // 1 packed, 3 planar (luma, then two chroma planes)
    uint32_t groupPixels; // a packed row is whole groups of this many pixels
    uint32_t groupBytes; // of this many bytes (planar: of the luma plane)
    uint32_t subsampling; // planar chroma planes: 1 / this of the width and the height
};

// The ten layouts, by code; null for any other code (the MPEG-4 placeholders among them).
const VideoFormat* FindVideoFormat(int32_t code);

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
