// Surface formats and sizes, and the test pattern the simulated frames carry.
#include "Frames.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Catalogue.h"
#include "Lumagrab/FormatTable.h"
#include "Lumagrab/Lumagrab.h"
#include "VideoFormats.h"

namespace lumagrab {

int32_t SurfaceCodeOf(int32_t colorFormatItem)
{
    const FormatRow* row = FindFormatRow(FormatSelector::ColorFormat, colorFormatItem);
    return row != nullptr ? row->code : 0;
}

uint32_t BytesPerPixel(int32_t code)
{
    // A video layout's pixels come in groups and planes: it has no bytes per pixel.
    const FormatRow* row = FindFormatRow(code);
    return row != nullptr && row->selector == FormatSelector::ColorFormat ? row->groupBytes / row->groupPixels
                                                                          : 0;
}

size_t PitchOf(int32_t width, int32_t code)
{
    const size_t row = static_cast<size_t>(width) * BytesPerPixel(code);
    return (row + kPitchAlignment - 1) & ~static_cast<size_t>(kPitchAlignment - 1);
}

uint64_t SurfaceBytes(int32_t width, int32_t height, int32_t formatItem)
{
    return static_cast<uint64_t>(PitchOf(width, SurfaceCodeOf(formatItem))) * static_cast<uint64_t>(height);
}

bool IsBayerCode(int32_t code)
{
    const FormatRow* row = FindFormatRow(code);
    return row != nullptr && row->packing == FormatPacking::Bayer8;
}

namespace {

// The 16-bit value of a component at a level of the stripes.
uint16_t LevelValue(uint32_t level, uint32_t component)
{
    return static_cast<uint16_t>((level * 0x0101u + component * 0x5555u) & 0xFFFFu);
}

// The level of the stripes at (x, y) in frame `frame`.
uint32_t Level(uint32_t x, uint32_t y, uint32_t frame)
{
    return (x * 29u + y * 53u + frame * 11u) & 0xFFu;
}

// Where row y of frame `frame` starts in its sequence: the level
// (29x + 53y + 11f) mod 256 equals 29 (x + 53 (53y + 11f)) mod 256, 53 being the inverse
// of 29 modulo 256, so row y is the sequence 29i mod 256 read from i = that start.
uint32_t RowStart(uint32_t y, uint32_t frame)
{
    return (53u * (y * 53u + frame * 11u)) & 0xFFu;
}

// Frames from this size on are written past the caches, as a board's DMA engine writes
// host memory: nobody reads them on the producer's core, and a stream of large frames
// would otherwise evict everything else and read each line before writing it.
constexpr size_t kStreamingFrameBytes = 256 * 1024;

// One row, with non-temporal stores where the platform has them.
void StreamRow(uint8_t* to, const uint8_t* from, size_t bytes)
{
#if defined(__SSE2__)
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15u)) & 15u;
    if (bytes >= head + 64) {
        std::memcpy(to, from, head);
        to += head;
        from += head;
        bytes -= head;
        for (; bytes >= 64; bytes -= 64, to += 64, from += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
        }
    }
#endif
    std::memcpy(to, from, bytes);
}

} // namespace

uint16_t PatternValue(uint32_t x, uint32_t y, uint32_t frame, uint32_t component)
{
    // Diagonal stripes that move with each frame and sweep the whole sample range within
    // a few dozen pixels, so that even a small image shows every bit of its format; each
    // colour is shifted by a third of the range so that the planes differ.
    return LevelValue(Level(x, y, frame), component);
}

uint32_t BayerComponent(int32_t phase, uint32_t x, uint32_t y)
{
    // First row, second row of the 2x2 cell, as (even x, odd x).
    static const uint32_t kCells[4][2][2] = {
        { { kGreen, kRed }, { kBlue, kGreen } },
        { { kGreen, kBlue }, { kRed, kGreen } },
        { { kBlue, kGreen }, { kGreen, kRed } },
        { { kRed, kGreen }, { kGreen, kBlue } },
    };
    if (phase < 0 || phase > 3)
        phase = 0;
    return kCells[phase][y & 1u][x & 1u];
}

uint32_t ExpectedSample(int32_t code, int32_t phase, uint32_t x, uint32_t y, uint32_t frame, uint32_t sample)
{
    switch (code) {
    case LU_FORMAT_Y8:
        return sample == 0 ? PatternValue(x, y, frame, kGray) >> 8 : 0;
    case LU_FORMAT_Y10:
        return sample == 0 ? PatternValue(x, y, frame, kGray) >> 6 : 0;
    case LU_FORMAT_Y12:
        return sample == 0 ? PatternValue(x, y, frame, kGray) >> 4 : 0;
    case LU_FORMAT_BAYER8:
        return sample == 0 ? PatternValue(x, y, frame, BayerComponent(phase, x, y)) >> 8 : 0;
    case LU_FORMAT_RGB24: {
        static const uint32_t kOrder[3] = { kBlue, kGreen, kRed };
        return sample < 3 ? PatternValue(x, y, frame, kOrder[sample]) >> 8 : 0;
    }
    default:
        break;
    }
    const VideoFormat* video = FindVideoFormat(code - LU_FORMAT_VIDEO_BASE);
    if (video != nullptr && sample < static_cast<uint32_t>(video->planes))
        return VideoByte(x, y, frame, sample);
    return 0;
}

FramePattern::FramePattern(uint32_t width, int32_t code, int32_t phase)
    : width_(width)
    , code_(code)
    , phase_(phase)
    , bytesPerPixel_(BytesPerPixel(code))
{
    // Element i of a sequence is the pixel at level 29i mod 256; a row's window starts at
    // RowStart, below 256, so 256 + width elements cover every row.
    const size_t length = 256u + width;
    const size_t sequences = IsBayerCode(code) ? 4 : 1;
    for (size_t k = 0; k < sequences; ++k) {
        std::vector<uint8_t>& sequence = sequences_[k];
        sequence.resize(length * bytesPerPixel_);
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t level = (i * 29u) & 0xFFu;
            uint8_t* pixel = sequence.data() + static_cast<size_t>(i) * bytesPerPixel_;
            switch (code) {
            case LU_FORMAT_Y8:
                pixel[0] = static_cast<uint8_t>(LevelValue(level, kGray) >> 8);
                break;
            case LU_FORMAT_Y10:
            case LU_FORMAT_Y12: {
                const uint16_t v
                    = static_cast<uint16_t>(LevelValue(level, kGray) >> (code == LU_FORMAT_Y10 ? 6 : 4));
                std::memcpy(pixel, &v, 2); // little-endian host
                break;
            }
            case LU_FORMAT_RGB24:
                pixel[0] = static_cast<uint8_t>(LevelValue(level, kBlue) >> 8);
                pixel[1] = static_cast<uint8_t>(LevelValue(level, kGreen) >> 8);
                pixel[2] = static_cast<uint8_t>(LevelValue(level, kRed) >> 8);
                break;
            case LU_FORMAT_BAYER8: {
                // Sequence k serves rows of parity k / 2 whose start has parity k % 2: the
                // pixel at i sits at x = i - start, of parity (i ^ start) & 1.
                const uint32_t x = (i ^ static_cast<uint32_t>(k)) & 1u;
                const uint32_t y = static_cast<uint32_t>(k >> 1);
                pixel[0] = static_cast<uint8_t>(LevelValue(level, BayerComponent(phase, x, y)) >> 8);
                break;
            }
            default:
                break;
            }
        }
    }
}

bool FramePattern::Matches(uint32_t width, int32_t code, int32_t phase) const
{
    return width == width_ && code == code_ && (phase == phase_ || !IsBayerCode(code));
}

void FramePattern::Fill(uint8_t* plane, size_t pitch, uint32_t height, uint32_t frame) const
{
    const size_t rowBytes = static_cast<size_t>(width_) * bytesPerPixel_;
    const bool bayer = IsBayerCode(code_);
    const bool streaming = pitch * height >= kStreamingFrameBytes;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t start = RowStart(y, frame);
        const std::vector<uint8_t>& sequence = sequences_[bayer ? ((y & 1u) << 1) | (start & 1u) : 0];
        const uint8_t* from = sequence.data() + static_cast<size_t>(start) * bytesPerPixel_;
        if (streaming)
            StreamRow(plane + y * pitch, from, rowBytes);
        else
            std::memcpy(plane + y * pitch, from, rowBytes);
    }
#if defined(__SSE2__)
    // The streamed stores are seen by whoever the frame's signal reaches.
    if (streaming)
        _mm_sfence();
#endif
}

} // namespace lumagrab
