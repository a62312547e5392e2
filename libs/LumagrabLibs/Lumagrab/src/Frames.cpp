// Surface formats and sizes, and the test pattern the simulated frames carry.
#include "Frames.h"

#include <cstring>
#include <vector>

#include "Catalogue.h"
#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

int32_t SurfaceCodeOf(int32_t colorFormatItem)
{
    switch (colorFormatItem) {
    case kFormatY8:
        return LU_FORMAT_Y8;
    case kFormatY10:
        return LU_FORMAT_Y10;
    case kFormatY12:
        return LU_FORMAT_Y12;
    case kFormatBayer8:
        return LU_FORMAT_BAYER8;
    case kFormatRgb24:
        return LU_FORMAT_RGB24;
    default:
        return 0;
    }
}

uint32_t BytesPerPixel(int32_t code)
{
    switch (code) {
    case LU_FORMAT_Y8:
        return 1;
    case LU_FORMAT_BAYER8:
        return 1;
    case LU_FORMAT_Y10:
        return 2;
    case LU_FORMAT_Y12:
        return 2;
    case LU_FORMAT_RGB24:
        return 3;
    default:
        return 0;
    }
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
    return code == LU_FORMAT_BAYER8;
}

uint16_t PatternValue(uint32_t x, uint32_t y, uint32_t frame, uint32_t component)
{
    // Diagonal stripes that move with each frame and sweep the whole sample range within
    // a few dozen pixels, so that even a small image shows every bit of its format; each
    // colour is shifted by a third of the range so that the planes differ.
    const uint32_t level = (x * 29u + y * 53u + frame * 11u) & 0xFFu;
    return static_cast<uint16_t>((level * 0x0101u + component * 0x5555u) & 0xFFFFu);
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
        return 0;
    }
}

namespace {

// A gray row of the pattern is one window of a fixed sequence: the level
// (29x + 53y + 11f) mod 256 equals 29 (x + 53 (53y + 11f)) mod 256, 53 being the inverse
// of 29 modulo 256. So each row is one wide copy from a table of 256 + width bytes, as a
// board's DMA moves whole lines.
void FillGray8(uint8_t* plane, size_t pitch, uint32_t width, uint32_t height, uint32_t frame)
{
    std::vector<uint8_t> table(256 + width);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(i * 29u);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t start = (53u * (y * 53u + frame * 11u)) & 0xFFu;
        std::memcpy(plane + y * pitch, table.data() + start, width);
    }
}

} // namespace

void FillFrame(uint8_t* plane, size_t pitch, uint32_t width, uint32_t height, int32_t code, int32_t phase,
    uint32_t frame)
{
    if (code == LU_FORMAT_Y8) {
        FillGray8(plane, pitch, width, height, frame);
        return;
    }
    const uint32_t bpp = BytesPerPixel(code);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = plane + y * pitch;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = row + x * bpp;
            if (bpp == 2) {
                const uint16_t v = static_cast<uint16_t>(ExpectedSample(code, phase, x, y, frame, 0));
                std::memcpy(pixel, &v, 2); // little-endian host
            } else {
                for (uint32_t s = 0; s < bpp; ++s)
                    pixel[s] = static_cast<uint8_t>(ExpectedSample(code, phase, x, y, frame, s));
            }
        }
    }
}

} // namespace lumagrab
