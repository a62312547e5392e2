// Image operations: gain and offset, conversion, composition and Bayer reconstruction.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../src/ZSimd.h"
#include "LibraryFixture.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZImageOperations.h"
#include "imagelib/ZParallel.h"

namespace {

using ImageOperation = LibraryFixture;

uint16_t Sample16(const ZROIBW16& image, int32_t x, int32_t y)
{
    return image.GetPixel(x, y).un16Gray;
}

void Set16(ZROIBW16& image, int32_t x, int32_t y, uint16_t value)
{
    std::memcpy(image.GetImagePtr(x, y), &value, 2);
}

TEST_F(ImageOperation, GainAndOffset)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float gain;
        float offset;
        uint16_t sample;
        uint16_t expected;
    } cases[] = {
        { 64, 0, 1023, 65472 },
        { 64, 0, 1024, 65535 },
        { 0.5f, -10, 15, 0 },
        { 1.01f, 0, 40000, 40000 },
        { 16, 0, 4095, 65520 },
        { 4, 0, 100, 400 },
        { 1, 70000, 0, 65535 },
        { 1, -5, 3, 0 },
        { 2048, 0, 1, 2048 },
        { 2048, 0, 100, 65535 },
        { 2048, -3000, 1, 0 },
        { 1e12f, 0, 1, 65535 },
        { 1e12f, 0, 0, 0 },
        { -2048, 0, 5, 0 },
        { -1e12f, 70000, 1, 0 },
        { nan, 12, 999, 12 },
        { 1, 1e12f, 0, 65535 },
        { 1, -1e12f, 65535, 0 },
        { 1023.9f, 0, 64, 65528 },
        { 1024, 0, 63, 64512 },
    };
    for (const auto& c : cases) {
        ZImage<ZBW16> image;
        image.SetSize(3, 2);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                Set16(image, x, y, c.sample);
        ImgGainOffset(image, image, c.gain, c.offset);
        EXPECT_EQ(ZGetError(), 0);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(Sample16(image, x, y), c.expected) << c.gain << " " << c.offset << " " << c.sample;
    }
}

TEST_F(ImageOperation, GainBetweenRegionsOfDifferentPitch)
{
    ZImage<ZBW16> source;
    source.SetSize(40, 10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 40; ++x)
            Set16(source, x, y, static_cast<uint16_t>(x * 100 + y));
    ZROIBW16 region;
    region.Attach(&source);
    region.SetPlacement(5, 2, 7, 3);
    std::vector<uint16_t> outside(9 * 3, 0xEEEE);
    ZImage<ZBW16> destination;
    destination.SetImagePtr(7, 3, outside.data(), 9 * 16);
    ImgGainOffset(region, destination, 2.0f, 1.0f);
    ASSERT_EQ(ZGetError(), 0);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(outside[static_cast<size_t>(9 * y + x)], ((5 + x) * 100 + 2 + y) * 2 + 1);
        EXPECT_EQ(outside[static_cast<size_t>(9 * y + 7)], 0xEEEE) << "the pitch's gap stays";
    }
}

TEST_F(ImageOperation, RefusalsLeaveTheDestination)
{
    ZImage<ZBW16> a;
    a.SetSize(4, 4);
    ZImage<ZBW16> b;
    b.SetSize(5, 4);
    ZImage<ZBW16> none;
    ZImage<ZBW8> eight;
    eight.SetSize(4, 4);
    std::memset(eight.GetImagePtr(0, 0), 9, 4 * static_cast<size_t>(eight.GetPitch()));
    Set16(b, 0, 0, 77);

    ImgGainOffset(a, b, 2, 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_NOT_SAME_SIZE);
    EXPECT_EQ(Sample16(b, 0, 0), 77);
    ImgGainOffset(none, a, 2, 0);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    ImgConvert(b, eight, 8);
    EXPECT_EQ(ZGetError(), Z_ERROR_NOT_SAME_SIZE);
    EXPECT_EQ(*eight.GetImagePtr(0, 0), 9);
    ImgConvert(a, eight, 8);
    EXPECT_EQ(ZGetError(), 0);
    EXPECT_EQ(
        Traced(), (Names { "ImgGainOffset (BW16)", "ImgGainOffset (BW16)", "ImgConvert ( BW16 to BW8)" }));
}

TEST_F(ImageOperation, ConvertShifts)
{
    const struct {
        uint32_t shift;
        uint8_t expected;
    } cases[] = { { 8, 0xAB }, { 0, 0xCD }, { 4, 0xBC }, { 15, 1 }, { 16, 0 }, { 31, 0 }, { 32, 0 },
        { 40, 0 }, { 0xFFFFFFFF, 0 } };
    ZImage<ZBW16> source;
    source.SetSize(3, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            Set16(source, x, y, 0xABCD);
    for (const auto& c : cases) {
        ZImage<ZBW8> destination;
        destination.SetSize(3, 2);
        ImgConvert(source, destination, c.shift);
        EXPECT_EQ(ZGetError(), 0);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(*destination.GetImagePtr(x, y), c.expected) << c.shift;
    }
}

// Runs a check once on the loops the processor offers and once capped to the
// baseline ones, leaving the cap lifted.
template <typename Check> void OnEverySimdLevel(Check check)
{
    for (ZSimdLevel level : { ZSimdLevel::Avx2, ZSimdLevel::Baseline }) {
        ZCapSimdLevel(level);
        check(level);
    }
    ZCapSimdLevel(ZSimdLevel::Avx2);
}

// The gain arithmetic written plainly in 64 bits: k = gain x 32 and the offset
// truncated and saturated to 32 bits (NaN 0), (k x s >> 5) + offset clamped.
uint16_t ReferenceGain(uint16_t sample, float gain, float offset)
{
    const auto saturate = [](double v) -> int64_t {
        if (std::isnan(v))
            return 0;
        return v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : static_cast<int64_t>(v));
    };
    const int64_t value = ((saturate(double { gain } * 32.0) * sample) >> 5) + saturate(offset);
    return static_cast<uint16_t>(value < 0 ? 0 : (value > 65535 ? 65535 : value));
}

// Gains whose blocks take each road (with or without the fractional product and
// the offset; low and high clamps, high only below or above 2^15, no clamp) and
// those left to the plain loop (negative, beyond 1024, every sample at one end).
const struct {
    float gain;
    float offset;
} kGains[] = { { 16, 0 }, { 1, 0 }, { 1.5f, 0 }, { 0.5f, 100 }, { 0.5f, 0 }, { 2, -1000 }, { 33 / 32.0f, 7 },
    { 1000, 0 }, { 1023.96875f, -5 }, { 0, 300 }, { 0, -5 }, { 1 / 32.0f, 0 }, { 3, 65534 }, { 1, 70000 },
    { 1.7f, -40000 }, { -1, 5 }, { 4096, 0 }, { 16, 65536 }, { 1, 65535 }, { 0.99f, 1 }, { 1.25f, -0.5f } };

// Every sample value through every road of the gain, in place and into another
// image, against the plain arithmetic.
TEST_F(ImageOperation, GainGivesThePlainArithmeticForEverySample)
{
    const auto fillAll = [](ZImage<ZBW16>& image) {
        image.SetSize(256, 256);
        for (int32_t y = 0; y < 256; ++y)
            for (int32_t x = 0; x < 256; ++x)
                Set16(image, x, y, static_cast<uint16_t>(256 * y + x));
    };
    ZImage<ZBW16> all;
    fillAll(all);
    OnEverySimdLevel([&](ZSimdLevel level) {
        for (const auto& g : kGains) {
            ZImage<ZBW16> inPlace;
            fillAll(inPlace);
            ImgGainOffset(inPlace, inPlace, g.gain, g.offset);
            ASSERT_EQ(ZGetError(), 0);
            ZImage<ZBW16> other;
            other.SetSize(256, 256);
            ImgGainOffset(all, other, g.gain, g.offset);
            ASSERT_EQ(ZGetError(), 0);
            for (int32_t y = 0; y < 256; ++y) {
                for (int32_t x = 0; x < 256; ++x) {
                    const uint16_t want = ReferenceGain(static_cast<uint16_t>(256 * y + x), g.gain, g.offset);
                    ASSERT_EQ(Sample16(inPlace, x, y), want)
                        << g.gain << " " << g.offset << " " << 256 * y + x;
                    ASSERT_EQ(Sample16(other, x, y), want)
                        << static_cast<int>(level) << " " << g.gain << " " << g.offset << " " << 256 * y + x;
                }
            }
        }
    });
}

// Rows in adopted memory, as a driver hands them: how a destination lies against
// its source in one buffer (byte offsets; pitches in bytes).
struct SharedRows {
    const char* name;
    int32_t sourceAt;
    int32_t destinationAt;
    int32_t sourcePitchExtra;
    int32_t destinationPitchExtra;
};

// Odd addresses and pitches, in place, a destination one sample after its source
// (the plain order then reads what it wrote) and one before it.
const SharedRows kLayouts[]
    = { { "apart, odd", 1, 4001, 3, 5 }, { "in place, odd", 1, 1, 3, 3 }, { "one sample ahead", 0, 2, 4, 4 },
          { "one byte ahead", 0, 1, 4, 4 }, { "one sample behind", 2, 0, 4, 4 } };

// The widths around the blocks: none, tails of every length, several blocks.
const int32_t kWidths[] = { 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 64, 65, 100 };

// The plain loop over raw memory: row by row, sample by sample in address order,
// each read after every earlier write; the behaviour any faster loop must keep.
template <typename Step>
void PlainRows(std::vector<uint8_t>& memory, int32_t from, int32_t fromPitch, int32_t to, int32_t toPitch,
    int32_t toSize, int32_t width, int32_t height, Step step)
{
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint16_t s;
            std::memcpy(&s, &memory[static_cast<size_t>(from + y * fromPitch + 2 * x)], 2);
            const uint16_t d = step(s);
            std::memcpy(
                &memory[static_cast<size_t>(to + y * toPitch + toSize * x)], &d, static_cast<size_t>(toSize));
        }
    }
}

std::vector<uint8_t> NoisyBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 23);
    }
    return bytes;
}

TEST_F(ImageOperation, GainOverRowsOfEveryWidthAndLayout)
{
    const int32_t height = 3;
    OnEverySimdLevel([&](ZSimdLevel level) {
        for (const auto& g : kGains) {
            for (const SharedRows& layout : kLayouts) {
                for (int32_t width : kWidths) {
                    const int32_t fromPitch = 2 * width + layout.sourcePitchExtra;
                    const int32_t toPitch = 2 * width + layout.destinationPitchExtra;
                    std::vector<uint8_t> memory = NoisyBytes(9000, static_cast<uint32_t>(width));
                    std::vector<uint8_t> expected = memory;
                    PlainRows(expected, layout.sourceAt, fromPitch, layout.destinationAt, toPitch, 2, width,
                        height, [&g](uint16_t s) { return ReferenceGain(s, g.gain, g.offset); });
                    ZImage<ZBW16> source;
                    source.SetImagePtr(width, height, memory.data() + layout.sourceAt, 8 * fromPitch);
                    ZImage<ZBW16> destination;
                    destination.SetImagePtr(width, height, memory.data() + layout.destinationAt, 8 * toPitch);
                    ImgGainOffset(source, destination, g.gain, g.offset);
                    ASSERT_EQ(ZGetError(), 0);
                    ASSERT_EQ(memory, expected) << static_cast<int>(level) << " " << g.gain << " " << g.offset
                                                << " " << layout.name << " " << width;
                }
            }
        }
    });
}

TEST_F(ImageOperation, ConvertOverRowsOfEveryWidthShiftAndLayout)
{
    const int32_t height = 3;
    for (uint32_t shift : { 0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 40u }) {
        for (const SharedRows& layout : kLayouts) {
            for (int32_t width : kWidths) {
                const int32_t fromPitch = 2 * width + layout.sourcePitchExtra;
                const int32_t toPitch = width + layout.destinationPitchExtra;
                std::vector<uint8_t> memory = NoisyBytes(9000, static_cast<uint32_t>(width) + shift);
                std::vector<uint8_t> expected = memory;
                PlainRows(expected, layout.sourceAt, fromPitch, layout.destinationAt, toPitch, 1, width,
                    height, [shift](uint16_t s) {
                        return static_cast<uint16_t>(shift >= 16 ? 0 : (s >> shift) & 0xFF);
                    });
                ZImage<ZBW16> source;
                source.SetImagePtr(width, height, memory.data() + layout.sourceAt, 8 * fromPitch);
                ZImage<ZBW8> destination;
                destination.SetImagePtr(width, height, memory.data() + layout.destinationAt, 8 * toPitch);
                ImgConvert(source, destination, shift);
                ASSERT_EQ(ZGetError(), 0);
                ASSERT_EQ(memory, expected) << shift << " " << layout.name << " " << width;
            }
        }
    }
}

// Three gray planes: plane i holds i x planeStep + x x columnStep + y.
void MakePlanes(ZImage<ZBW8> (&planes)[3], int32_t width, int32_t height, int planeStep, int columnStep)
{
    for (int i = 0; i < 3; ++i) {
        planes[i].SetSize(width, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                *planes[i].GetImagePtr(x, y) = static_cast<uint8_t>(i * planeStep + x * columnStep + y);
    }
}

TEST_F(ImageOperation, ComposeTakesRedGreenBlue)
{
    ZImage<ZBW8> planes[3];
    MakePlanes(planes, 10, 2, 100, 1);
    ZImage<ZC24> wide;
    wide.SetSize(12, 2);
    std::memset(wide.GetImagePtr(0, 0), 5, 2 * static_cast<size_t>(wide.GetPitch()));
    ClrCompose(planes[0], planes[1], planes[2], wide);
    EXPECT_EQ(ZGetError(), Z_ERROR_NOT_SAME_SIZE);
    EXPECT_EQ(wide.GetPixel(0, 0).un8Red, 5);
    EXPECT_EQ(wide.GetColorSystem(), Z_COLOR_SYSTEM_RGB) << "the type's own system";
    ZImage<ZBW8> none;
    ClrCompose(planes[0], none, planes[2], wide);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_EQ(Traced(), (Names { "ClrCompose", "ClrCompose" }));

    ZImage<ZC24> colour;
    colour.SetSize(10, 2);
    colour.SetColorSystem(Z_COLOR_SYSTEM_NONE);
    ClrCompose(planes[0], planes[1], planes[2], colour);
    ASSERT_EQ(ZGetError(), 0);
    EXPECT_EQ(colour.GetColorSystem(), Z_COLOR_SYSTEM_RGB);
    const ZC24 p = colour.GetPixel(3, 1);
    EXPECT_EQ(p.un8Red, 4);
    EXPECT_EQ(p.un8Green, 104);
    EXPECT_EQ(p.un8Blue, 204);
}

// Composes regions of the planes starting at column 1 into adopted memory `at`
// bytes into a buffer, rows `pitch` apart, and checks every pixel and that the
// bytes around the rows (before, gaps, after) keep their filler.
void CheckCompose(ZImage<ZBW8> (&planes)[3], int32_t width, int32_t height, int32_t at, int32_t pitch,
    const std::string& what)
{
    ZROI<ZBW8> regions[3];
    for (int i = 0; i < 3; ++i) {
        regions[i].Attach(&planes[i]);
        regions[i].SetPlacement(1, 0, width, height);
    }
    std::vector<uint8_t> memory(static_cast<size_t>(at) + static_cast<size_t>(pitch) * height + 40, 0xA5);
    ZImage<ZC24> destination;
    destination.SetImagePtr(width, height, memory.data() + at, pitch * 8);
    ClrCompose(regions[0], regions[1], regions[2], destination);
    ASSERT_EQ(ZGetError(), 0) << what;
    std::vector<uint8_t> expected(memory.size(), 0xA5);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &expected[static_cast<size_t>(at) + static_cast<size_t>(y) * pitch + 3 * x];
            p[2] = *planes[0].GetImagePtr(x + 1, y);
            p[1] = *planes[1].GetImagePtr(x + 1, y);
            p[0] = *planes[2].GetImagePtr(x + 1, y);
        }
    }
    ASSERT_TRUE(memory == expected) << what;
}

// Rows of several widths (each wide loop's blocks, their tails, rows shorter than
// a block), from regions into adopted destinations at every alignment whose pitch
// leaves a gap, on every loop the processor has: every pixel, nothing past a row.
TEST_F(ImageOperation, ComposeEveryPixelOfEveryWidth)
{
    ZImage<ZBW8> planes[3];
    MakePlanes(planes, 130, 3, 70, 3);
    OnEverySimdLevel([&](ZSimdLevel level) {
        for (int32_t width : { 1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 79, 96, 97, 127, 129 })
            for (int32_t at : { 0, 1, 5, 16, 31 })
                CheckCompose(planes, width, 3, at, 3 * width + 5,
                    "level " + std::to_string(static_cast<int>(level)) + " width " + std::to_string(width)
                        + " at " + std::to_string(at));
    });
}

// A destination large enough to be written past the caches: rows start at every
// alignment (an odd pitch), so each row has its own lead before the aligned blocks.
TEST_F(ImageOperation, ComposeLargeDestinationAtEveryAlignment)
{
    const int32_t width = 1399;
    const int32_t height = 1001;
    ZImage<ZBW8> planes[3];
    MakePlanes(planes, width + 1, height, 70, 3);
    OnEverySimdLevel([&](ZSimdLevel level) {
        for (int32_t at : { 0, 7 })
            CheckCompose(planes, width, height, at, 3 * width + 1,
                "level " + std::to_string(static_cast<int>(level)) + " at " + std::to_string(at));
    });
}

// The reconstruction written plainly from its table, with every neighbour read
// through the edge mirror: an independent reference for the optimized rows.
ZC24 ReferenceBayer(const ZROI<ZBW8>& source, int32_t x, int32_t y, bool a, bool b)
{
    const int32_t w = source.GetWidth();
    const int32_t h = source.GetHeight();
    auto mirrorX = [&](int32_t v) { return v < 0 ? 1 : (v >= w ? w - 2 : v); };
    auto mirrorY = [&](int32_t v) { return v < 0 ? 1 : (v >= h ? h - 2 : v); };
    auto s = [&](int32_t dx, int32_t dy) {
        return int { *source.GetImagePtr(mirrorX(x + dx), mirrorY(y + dy)) };
    };
    const bool blueRow = ((source.GetTotalOrgY() + y) % 2 == 0) == b;
    const bool lead = ((source.GetTotalOrgX() + x) % 2 == 0) == a;
    const int c = s(0, 0);
    const int cross = (s(-1, 0) + s(1, 0) + s(0, -1) + s(0, 1)) / 4;
    const int diagonal = (s(-1, -1) + s(1, -1) + s(-1, 1) + s(1, 1)) / 4;
    const int horizontal = (s(-1, 0) + s(1, 0)) / 2;
    const int vertical = (s(0, -1) + s(0, 1)) / 2;
    ZC24 p {};
    auto set = [&](int r, int g, int bl) {
        p.un8Red = static_cast<uint8_t>(r);
        p.un8Green = static_cast<uint8_t>(g);
        p.un8Blue = static_cast<uint8_t>(bl);
    };
    if (blueRow && lead)
        set(vertical, c, horizontal);
    else if (blueRow)
        set(diagonal, cross, c);
    else if (lead)
        set(c, cross, diagonal);
    else
        set(horizontal, c, vertical);
    return p;
}

TEST_F(ImageOperation, BayerTwoByTwo)
{
    ZImage<ZBW8> source;
    source.SetSize(2, 2);
    const uint8_t samples[2][2] = { { 10, 20 }, { 30, 40 } };
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            *source.GetImagePtr(x, y) = samples[y][x];
    ZImage<ZC24> colour;
    colour.SetSize(2, 2);
    ClrBayerToC24(source, colour, false, false);
    ASSERT_EQ(ZGetError(), 0);
    const ZC24 p00 = colour.GetPixel(0, 0);
    const ZC24 p11 = colour.GetPixel(1, 1);
    EXPECT_EQ(
        (std::vector<int> { p00.un8Red, p00.un8Green, p00.un8Blue }), (std::vector<int> { 20, 10, 30 }));
    EXPECT_EQ(
        (std::vector<int> { p11.un8Red, p11.un8Green, p11.un8Blue }), (std::vector<int> { 20, 40, 30 }));
}

TEST_F(ImageOperation, BayerAllPhasesAgainstTheReference)
{
    // A hand-checked pixel first: 4 x 4, G R G R / B G B G ..., pixel (1, 1) is a
    // green sample of a blue row: red (U + D) / 2, blue (L + R) / 2.
    const uint8_t samples[4][4]
        = { { 10, 200, 30, 180 }, { 60, 70, 90, 20 }, { 15, 160, 35, 140 }, { 80, 25, 100, 45 } };
    // Sizes around the wide blocks too: 32 columns from column 1 while column 33
    // exists, then pairs, then the edge.
    const std::pair<int32_t, int32_t> sizes[] = { { 4, 4 }, { 5, 3 }, { 2, 7 }, { 9, 2 }, { 33, 2 },
        { 34, 3 }, { 35, 3 }, { 36, 2 }, { 65, 3 }, { 66, 2 }, { 67, 3 }, { 98, 3 }, { 100, 4 } };
    OnEverySimdLevel([&](ZSimdLevel) {
        for (const auto& size : sizes) {
            ZImage<ZBW8> source;
            source.SetSize(size.first, size.second);
            const std::vector<uint8_t> noise = NoisyBytes(static_cast<size_t>(size.first) * size.second, 7);
            for (int32_t y = 0; y < size.second; ++y)
                for (int32_t x = 0; x < size.first; ++x)
                    *source.GetImagePtr(x, y) = samples[y % 4][x % 4] ^ static_cast<uint8_t>(x * 3 + y)
                        ^ (size.first > 9 ? noise[static_cast<size_t>(y * size.first + x)] : 0);
            for (int phase = 0; phase < 4; ++phase) {
                const bool a = (phase & 1) != 0;
                const bool b = (phase & 2) != 0;
                ZImage<ZC24> colour;
                colour.SetSize(size.first, size.second);
                ClrBayerToC24(source, colour, a, b);
                ASSERT_EQ(ZGetError(), 0);
                for (int32_t y = 0; y < size.second; ++y) {
                    for (int32_t x = 0; x < size.first; ++x) {
                        const ZC24 got = colour.GetPixel(x, y);
                        const ZC24 want = ReferenceBayer(source, x, y, a, b);
                        ASSERT_EQ(got.un8Red, want.un8Red) << phase << " " << x << "," << y;
                        ASSERT_EQ(got.un8Green, want.un8Green) << phase << " " << x << "," << y;
                        ASSERT_EQ(got.un8Blue, want.un8Blue) << phase << " " << x << "," << y;
                    }
                }
            }
        }
    });
    ZImage<ZBW8> hand;
    hand.SetSize(4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            *hand.GetImagePtr(x, y) = samples[y][x];
    ZImage<ZC24> colour;
    colour.SetSize(4, 4);
    ClrBayerToC24(hand, colour, false, false);
    const ZC24 p = colour.GetPixel(1, 1);
    EXPECT_EQ((std::vector<int> { p.un8Red, p.un8Green, p.un8Blue }),
        (std::vector<int> { (200 + 160) / 2, 70, (60 + 90) / 2 }));
    // Last row and column: a green sample of a blue row, both neighbour pairs mirrored.
    const ZC24 corner = colour.GetPixel(3, 3);
    EXPECT_EQ((std::vector<int> { corner.un8Red, corner.un8Green, corner.un8Blue }),
        (std::vector<int> { 140, 45, 100 }));
}

TEST_F(ImageOperation, BayerPatternFollowsTheImageNotTheRegion)
{
    ZImage<ZBW8> image;
    image.SetSize(6, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            *image.GetImagePtr(x, y) = static_cast<uint8_t>(10 * x + y);
    ZROI<ZBW8> region;
    region.Attach(&image);
    region.SetPlacement(1, 0, 5, 4);
    ZImage<ZC24> colour;
    colour.SetSize(5, 4);
    ClrBayerToC24(region, colour, false, false);
    ASSERT_EQ(ZGetError(), 0);
    // Image column 1 of row 0 is a red sample (G R G R): the region's column 0.
    EXPECT_EQ(colour.GetPixel(0, 0).un8Red, 10);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            ASSERT_EQ(colour.GetPixel(x, y).un8Red, ReferenceBayer(region, x, y, false, false).un8Red);
}

// Regions at odd and even origins of a wide image (the kinds follow the image),
// into adopted rows with a gap, on every loop the processor has: every channel of
// every pixel, and the gap bytes untouched.
TEST_F(ImageOperation, BayerRegionsIntoPaddedRowsOnEveryLevel)
{
    ZImage<ZBW8> image;
    image.SetSize(80, 6);
    const std::vector<uint8_t> noise = NoisyBytes(80 * 6, 11);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 80; ++x)
            *image.GetImagePtr(x, y) = noise[static_cast<size_t>(80 * y + x)];
    const struct {
        int32_t x, y, width, height;
    } placements[] = { { 1, 1, 70, 4 }, { 2, 0, 67, 5 }, { 0, 3, 80, 3 }, { 5, 2, 34, 2 } };
    OnEverySimdLevel([&](ZSimdLevel level) {
        for (const auto& p : placements) {
            ZROI<ZBW8> region;
            region.Attach(&image);
            region.SetPlacement(p.x, p.y, p.width, p.height);
            const int32_t pitch = 3 * p.width + 5;
            std::vector<uint8_t> memory(static_cast<size_t>(pitch) * p.height, 0xA5);
            ZImage<ZC24> colour;
            colour.SetImagePtr(p.width, p.height, memory.data(), pitch * 8);
            for (int phase = 0; phase < 4; ++phase) {
                const bool a = (phase & 1) != 0;
                const bool b = (phase & 2) != 0;
                ClrBayerToC24(region, colour, a, b);
                ASSERT_EQ(ZGetError(), 0);
                for (int32_t y = 0; y < p.height; ++y) {
                    for (int32_t x = 0; x < p.width; ++x) {
                        const ZC24 want = ReferenceBayer(region, x, y, a, b);
                        const uint8_t* got = &memory[static_cast<size_t>(y * pitch + 3 * x)];
                        ASSERT_EQ((std::vector<int> { got[2], got[1], got[0] }),
                            (std::vector<int> { want.un8Red, want.un8Green, want.un8Blue }))
                            << static_cast<int>(level) << " " << p.x << "," << p.y << " phase " << phase
                            << " " << x << "," << y;
                    }
                    for (int32_t i = 3 * p.width; i < pitch; ++i)
                        ASSERT_EQ(memory[static_cast<size_t>(y * pitch + i)], 0xA5);
                }
            }
        }
    });
}

TEST_F(ImageOperation, BayerRefusesSourcesWithoutNeighbours)
{
    for (const auto& size : { std::pair { 1, 5 }, std::pair { 5, 1 }, std::pair { 1, 1 } }) {
        ZImage<ZBW8> source;
        source.SetSize(size.first, size.second);
        ZImage<ZC24> colour;
        colour.SetSize(size.first, size.second);
        std::memset(colour.GetImagePtr(0, 0), 0x5A, static_cast<size_t>(colour.GetPitch()) * size.second);
        Fresh();
        ClrBayerToC24(source, colour, false, false);
        EXPECT_EQ(ZGetError(), Z_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(Traced(), (Names { "ClrBayerToC24" }));
        EXPECT_EQ(colour.GetPixel(0, 0).un8Red, 0x5A);
    }
    ZImage<ZBW8> source;
    source.SetSize(4, 4);
    ZImage<ZC24> other;
    other.SetSize(4, 5);
    ClrBayerToC24(source, other, false, false);
    EXPECT_EQ(ZGetError(), Z_ERROR_NOT_SAME_SIZE);
}

// Random images whose widths straddle every block width (64, 32, pairs) on both
// sides, odd and even, down to the 2-pixel minimum, in all four phases and on every
// level, against the plain reference: every channel of every pixel.
TEST_F(ImageOperation, BayerRandomImagesOfEverySizeMatchThePlainReference)
{
    std::vector<int32_t> widths = { 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 34, 35 };
    for (int32_t block : { 64, 96, 128 })
        for (int32_t delta = -3; delta <= 3; ++delta)
            widths.push_back(block + delta);
    widths.push_back(333);
    uint32_t seed = 101;
    OnEverySimdLevel([&](ZSimdLevel level) {
        for (int32_t width : widths) {
            for (int32_t height : { 2, 3, 5 }) {
                ZImage<ZBW8> source;
                source.SetSize(width, height);
                const std::vector<uint8_t> noise = NoisyBytes(static_cast<size_t>(width) * height, ++seed);
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(source.GetImagePtr(0, y), &noise[static_cast<size_t>(y) * width],
                        static_cast<size_t>(width));
                for (int phase = 0; phase < 4; ++phase) {
                    const bool a = (phase & 1) != 0;
                    const bool b = (phase & 2) != 0;
                    ZImage<ZC24> colour;
                    colour.SetSize(width, height);
                    ClrBayerToC24(source, colour, a, b);
                    ASSERT_EQ(ZGetError(), 0);
                    for (int32_t y = 0; y < height; ++y) {
                        for (int32_t x = 0; x < width; ++x) {
                            const ZC24 got = colour.GetPixel(x, y);
                            const ZC24 want = ReferenceBayer(source, x, y, a, b);
                            ASSERT_EQ((std::vector<int> { got.un8Red, got.un8Green, got.un8Blue }),
                                (std::vector<int> { want.un8Red, want.un8Green, want.un8Blue }))
                                << "level " << static_cast<int>(level) << " " << width << "x" << height
                                << " phase " << phase << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    });
}

// A frame large enough to be split into bands across threads: every byte as one
// thread gives it, in a region whose origin is odd both ways (the pattern follows the
// image in every band), and at the bands' edges against the plain reference.
TEST_F(ImageOperation, BayerInBandsOnSeveralThreadsMatchesOneThread)
{
    constexpr int32_t kWidth = 1031;
    constexpr int32_t kHeight = 613;
    ZImage<ZBW8> image;
    image.SetSize(kWidth + 1, kHeight + 1);
    const std::vector<uint8_t> noise = NoisyBytes(static_cast<size_t>(kWidth + 1) * (kHeight + 1), 7);
    for (int32_t y = 0; y <= kHeight; ++y)
        std::memcpy(image.GetImagePtr(0, y), &noise[static_cast<size_t>(y) * (kWidth + 1)],
            static_cast<size_t>(kWidth + 1));
    ZROI<ZBW8> region;
    region.Attach(&image);
    region.SetPlacement(1, 1, kWidth, kHeight);
    auto reconstruct = [&](int32_t threads, ZImage<ZC24>& colour) {
        ZSetOperationThreads(threads);
        colour.SetSize(kWidth, kHeight);
        ClrBayerToC24(region, colour, true, false);
        EXPECT_EQ(ZGetError(), 0);
        ZSetOperationThreads(0);
    };
    ZImage<ZC24> one;
    reconstruct(1, one);
    for (int32_t threads : { 2, 8 }) {
        ZImage<ZC24> many;
        reconstruct(threads, many);
        for (int32_t y = 0; y < kHeight; ++y)
            ASSERT_EQ(std::memcmp(one.GetImagePtr(0, y), many.GetImagePtr(0, y), 3 * size_t { kWidth }), 0)
                << threads << " threads, row " << y;
    }
    for (int32_t y : { 0, 1, 76, 77, 152, 153, kHeight - 1 })
        for (int32_t x : { 0, 1, kWidth / 2, kWidth - 1 }) {
            const ZC24 got = one.GetPixel(x, y);
            const ZC24 want = ReferenceBayer(region, x, y, true, false);
            ASSERT_EQ((std::vector<int> { got.un8Red, got.un8Green, got.un8Blue }),
                (std::vector<int> { want.un8Red, want.un8Green, want.un8Blue }))
                << "at " << x << "," << y;
        }
}

} // namespace
