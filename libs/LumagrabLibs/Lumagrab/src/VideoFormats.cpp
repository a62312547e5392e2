/*
 * Works out where the planes of a frame lie in one buffer and writes a test pattern there.
 * VideoLayout and ColourLayout fill a FrameLayout, Offset adds up its plane sizes so that planes
 * follow one another without gaps, and FillVideoFrame writes through it. VideoByte gives the
 * pattern one byte at a time, without a buffer.
 */
#include "VideoFormats.h"

#include "Frames.h"
#include "Lumagrab/Lumagrab.h"

namespace lumagrab {
namespace {

// Rounds up to a multiple of kPitchAlignment, which must be a power of two for the mask to work:
// with 4, 5 becomes 8 and 8 stays 8.
size_t AlignPitch(size_t bytes)
{
    return (bytes + kPitchAlignment - 1) & ~static_cast<size_t>(kPitchAlignment - 1);
}

} // namespace

const VideoFormat* FindVideoFormat(int32_t outputFormat)
{
    return FindFormatRow(FormatSelector::OutputFormat, outputFormat);
}

size_t FrameLayout::Bytes() const
{
    return Offset(planes);
}

size_t FrameLayout::Offset(int32_t plane) const
{
    size_t offset = 0;
    // A plane at or past the count yields the whole size, which is what Bytes asks for.
    for (int32_t p = 0; p < plane && p < planes; ++p)
        offset += PlaneBytes(p);
    return offset;
}

FrameLayout VideoLayout(const VideoFormat& format, int32_t width, int32_t height)
{
    FrameLayout layout;
    layout.code = format.code;
    layout.planes = format.planes;
    // A negative size becomes 0 rather than a huge size_t.
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
    layout.rowBytes[0] = static_cast<size_t>(format.RowBytes(width));
    layout.pitch[0] = AlignPitch(layout.rowBytes[0]);
    layout.rows[0] = h;
    const size_t s = format.subsampling;
    // With sub-sampling 2, a luma pitch of 8 gives a chroma pitch of 4, and 5 rows give 3.
    for (int32_t p = 1; p < format.planes; ++p) {
        // The pitch is aligned to 4, so a chroma row of ceil(w / s) bytes always fits.
        layout.rowBytes[p] = (w + s - 1) / s;
        layout.pitch[p] = layout.pitch[0] / s;
        layout.rows[p] = (h + s - 1) / s;
    }
    return layout;
}

FrameLayout ColourLayout(int32_t width, int32_t height, int32_t formatItem)
{
    FrameLayout layout;
    layout.code = SurfaceCodeOf(formatItem);
    layout.rowBytes[0] = static_cast<size_t>(width > 0 ? width : 0) * BytesPerPixel(layout.code);
    layout.pitch[0] = PitchOf(width, layout.code);
    layout.rows[0] = static_cast<size_t>(height > 0 ? height : 0);
    return layout;
}

uint8_t VideoByte(uint32_t column, uint32_t row, uint32_t frame, uint32_t plane)
{
    return static_cast<uint8_t>(PatternValue(column, row, frame, plane) >> 8);
}

void FillVideoFrame(uint8_t* buffer, const FrameLayout& layout, uint32_t frame)
{
    for (int32_t p = 0; p < layout.planes; ++p) {
        const uint32_t component = static_cast<uint32_t>(p);
        // A byte depends only on the pattern's level, (29x + 53y + 11 frame) mod 256; 53 is
        // the inverse of 29 modulo 256, so column 53 level of row 0, frame 0 has that level.
        uint8_t byLevel[256];
        // For level 2, column 106 serves, as 29 x 106 = 3074 = 12 x 256 + 2.
        for (uint32_t level = 0; level < 256; ++level)
            byLevel[level] = VideoByte((53u * level) & 0xFFu, 0, 0, component);
        uint8_t* plane = buffer + layout.Offset(p);
        for (size_t y = 0; y < layout.rows[p]; ++y) {
            uint8_t* row = plane + y * layout.pitch[p];
            // Row 1 of frame 2 starts at level 53 + 22 = 75, and its next column has 104.
            uint32_t level = (static_cast<uint32_t>(y) * 53u + frame * 11u) & 0xFFu;
            for (size_t x = 0; x < layout.rowBytes[p]; ++x, level = (level + 29u) & 0xFFu)
                row[x] = byLevel[level];
        }
    }
}

} // namespace lumagrab
