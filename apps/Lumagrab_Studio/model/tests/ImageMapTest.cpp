// The image map over tiny driver surfaces built on test buffers: every conversion of
// the colour-format table pixel by pixel, refused surfaces, pixel texts, drawing and
// saving.
#include "MemoryDC.h"
#include "SurfaceBuffers.h"

#include "model/ImageMap.h"
#include "model/LumagrabObjectRef.h"

#include "imagelib/ZErrors.h"
#include "tools/ToolsException.h"

#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ModelTests;
using Codes = std::vector<int32_t>;

// Fixture for the map tests. A test sets a format, delivers a surface, then reads through the map.
// The map converts a delivered surface on the first read, so a test may still change the surface's
// parameters between Deliver and that read.
class ImageMapTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so the map already has the lock's address
    // before the lock is ready. Entering it from the map's constructor would be undefined
    // behaviour.
    ImageMapTest() { InitializeCriticalSection(&lock); }
    ~ImageMapTest() override
    {
        // Users go before what they use: the map has pointers to the reference and the lock, and
        // the reference points at a surface owned by the vector. The lock is deleted last, when
        // nothing is left that could enter it.
        map.reset();
        ref.Reset(nullptr, false);
        surfaces.clear();
        DeleteCriticalSection(&lock);
    }

    // Passes on SetFormat's answer: true when a new known format was taken up, false for an
    // unknown name or for the name already set. Tests that loop over formats rely on consecutive
    // names being different. The flips keep their defaults here.
    bool Format(const std::string& name, int phase = 0, bool luminanceOnly = false)
    {
        ImageFormat format;
        format.colorFormat = name;
        format.bayerPhase = phase;
        format.luminanceOnly = luminanceOnly;
        return map->SetFormat(format);
    }

    // The surface becomes the held one, as the source's signal handler makes it.
    TestSurface& Deliver(int32_t code, int32_t width, int32_t height, std::vector<PlaneData> planes)
    {
        // Earlier surfaces stay in the vector until teardown, so images still attached to their
        // memory do not dangle when the next one arrives. The planes are taken by value, so a
        // conversion in place does not touch the caller's copy.
        surfaces.push_back(std::make_unique<TestSurface>(code, width, height, std::move(planes)));
        ref.Reset(&surfaces.back()->Get(), false);
        return *surfaces.back();
    }

    // Pixel must be the exact pixel type of the plane's image, for example ZBW16 for deep gray or
    // ZC24 for composed colour. A mismatch makes the cast null, which records a failure and
    // returns a zeroed pixel, so the test runs on instead of crashing.
    template <typename Pixel> Pixel At(int32_t plane, int32_t x, int32_t y)
    {
        auto* image = dynamic_cast<ZImage<Pixel>*>(map->GetImage(plane));
        EXPECT_NE(image, nullptr) << "plane " << plane;
        return image ? image->GetPixel(x, y) : Pixel {};
    }

    // The text of the exception op raises, or "" when it raises none.
    static std::string Raised(const std::function<void()>& op)
    {
        // Other exception types pass through and fail the test in GoogleTest, so an empty result
        // means that the call finished normally.
        try {
            op();
        } catch (const Corvane::Exception& error) {
            return error.What();
        }
        return "";
    }

    CRITICAL_SECTION lock;
    LumagrabObjectRef ref;
    std::unique_ptr<ImageMap> map = std::make_unique<ImageMap>(&ref, &lock);
    // Held by pointer because the vector moves its elements as it grows, while the reference keeps
    // the address of a surface.
    std::vector<std::unique_ptr<TestSurface>> surfaces;
};

// A test value that depends on column, row and plane, so a swapped axis, row or plane shows up as
// a wrong number. Sample(1, 1, 3, 8) is 37 + 11 + 303 + 5 = 356, cut to 8 bits: 100. With 10 bits
// it stays 356. The salt tells planes of the same frame apart.
uint32_t Sample(int32_t x, int32_t y, int32_t salt, int32_t bits)
{
    return static_cast<uint32_t>(x * 37 + y * 11 + salt * 101 + 5) & ((1u << bits) - 1);
}

TEST_F(ImageMapTest, GraySinglePlanesScaleToSixteenBitsAndReadBackTheCameraValue)
{
    struct Case {
        const char* format;
        int32_t code;
        int32_t bits;
    };
    // Name, surface code and significant bits. The Bayer formats are here because their raw plane
    // is read as luminance, just like the gray ones.
    const Case cases[] = {
        { "Y8", 7, 8 },
        { "Y10", 10, 10 },
        { "Y12", 11, 12 },
        { "Y14", 12, 14 },
        { "Y16", 13, 16 },
        { "BAYER10", 15, 10 },
        { "BAYER12", 16, 12 },
        { "BAYER14", 17, 14 },
        { "BAYER16", 18, 16 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(Format(c.format));
        // Depths above 8 bits sit in the low bits of a 2-byte word, so a row of three pixels takes
        // 6 of its 9 bytes, and the second row starts at an odd address.
        const int32_t bytes = c.bits == 8 ? 1 : 2;
        // Padded rows: three pixels in rows of 9 bytes.
        auto sample = [&](int32_t x, int32_t y) { return Sample(x, y, 0, c.bits); };
        Deliver(c.code, 3, 2, { MakePlane(3, 2, bytes, 9, sample) });
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                // The value comes back in the camera's range although the stored word was scaled
                // up. For Y10 the sample at (1, 0) is 42: the memory then holds 42 * 64 = 2688,
                // and the read gives 42 again.
                EXPECT_EQ(map->GetPixelValue(2, x, y), static_cast<int32_t>(sample(x, y)));
                if (bytes == 2) {
                    EXPECT_EQ(At<ZBW16>(2, x, y).un16Gray, sample(x, y) << (16 - c.bits));
                }
            }
        // The image is the driver's memory, not a copy.
        EXPECT_EQ(map->GetImage(2)->GetImagePtr(0, 1), surfaces.back()->Planes()[0].bytes.data() + 9);
    }
}

TEST_F(ImageMapTest, PackedColourPlanesAttachAsTheyAre)
{
    struct Case {
        const char* format;
        int32_t code;
        int32_t bytes;
        uint32_t pixel;
        const char* text;
    };
    // The pixel text shows the fields as the camera packed them, not stretched to 8 bits: the
    // 5-5-5 and 5-6-5 cases give 3, 17, 30 and 3, 60, 30. The fourth byte of the 32-bit cases
    // differs (0xFF, 0x00, 0x7F) and must not alter the text.
    const Case cases[] = {
        { "RGB15", 6, 2, (3u << 10) | (17u << 5) | 30u, "Pos=(1, 1) RGB=(3,17,30) " },
        { "RGB16", 5, 2, (3u << 11) | (60u << 5) | 30u, "Pos=(1, 1) RGB=(3,60,30) " },
        { "RGB24", 1, 3, 0x102030, "Pos=(1, 1) RGB=(16,32,48) " },
        { "ARGB32", 3, 4, 0xFF102030, "Pos=(1, 1) RGB=(16,32,48) " },
        { "RGB32", 23, 4, 0x00102030, "Pos=(1, 1) RGB=(16,32,48) " },
        { "YRGB32", 87, 4, 0x7F102030, "Pos=(1, 1) RGB=(16,32,48) " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Format(c.format);
        // The pitch is one byte more than two pixels need, so a reader that took width times pixel
        // size as the row length would miss the start of the second row.
        Deliver(
            c.code, 2, 2, { MakePlane(2, 2, c.bytes, 2 * c.bytes + 1, [&](int, int) { return c.pixel; }) });
        EXPECT_EQ(map->GetPixelInfo(1, 1), c.text);
        EXPECT_EQ(map->GetImage(1)->GetWidth(), 2);
    }
}

TEST_F(ImageMapTest, ColourWithLuminanceBesideIt)
{
    struct Case {
        const char* format;
        int32_t code;
        int32_t colourBytes;
        int32_t lumBits;
    };
    const Case cases[] = {
        { "RGB15Y8", 81, 2, 8 },
        { "RGB16Y8", 82, 2, 8 },
        { "RGB24Y8", 83, 3, 8 },
        { "RGB24Y10", 84, 3, 10 },
        { "RGB24Y12", 85, 3, 12 },
        { "RGB24Y16", 86, 3, 16 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Format(c.format);
        const int32_t lumBytes = c.lumBits == 8 ? 1 : 2;
        auto lum = [&](int32_t x, int32_t y) { return Sample(x, y, 3, c.lumBits); };
        // The luminance rows have two spare bytes while the colour rows are tight, so the two
        // planes need their own pitches. The colour is a constant here because the loop checks the
        // luminance; the colour bytes are checked after it.
        Deliver(c.code, 4, 8,
            { MakePlane(4, 8, c.colourBytes, 4 * c.colourBytes, [](int, int) { return 0x0A0B0C; }),
                MakePlane(4, 8, lumBytes, 4 * lumBytes + 2, lum) });
        const std::string text = map->GetPixelInfo(3, 7);
        EXPECT_EQ(text.substr(0, 11), "Pos=(3, 7) ");
        // The closing bracket of the colour comes right before the luminance, which ties the match
        // to a text with both parts. The number is the camera's value: for 10 bits and more, (3,
        // 7) gives 111 + 77 + 303 + 5 = 496.
        EXPECT_NE(text.find(") Y=" + std::to_string(lum(3, 7))), std::string::npos) << text;
        EXPECT_EQ(map->GetPixelValue(2, 3, 7), static_cast<int32_t>(lum(3, 7)));
    }
    // The colour of 24-bit pixels: bytes 2, 1, 0.
    Format("RGB24Y10");
    // 1023 is the largest 10-bit value and appears unscaled in the text, although the plane itself
    // is stretched to 16 bits.
    Deliver(84, 1, 1,
        { MakePlane(1, 1, 3, 3, [](int, int) { return 0x0A0B0C; }),
            MakePlane(1, 1, 2, 2, [](int, int) { return 1023; }) });
    EXPECT_EQ(map->GetPixelInfo(0, 0), "Pos=(0, 0) RGB=(10,11,12) Y=1023");
}

TEST_F(ImageMapTest, PlanarCodesFollowEightyNinePlusFourLPlusC)
{
    const int32_t bits[] = { 8, 10, 12, 16 };
    const char* colourNames[] = { "RGB24PL", "RGB30PL", "RGB36PL", "RGB48PL" };
    // L picks the luminance depth and C the colour depth. Each step gives another name, which is
    // why Format must answer true each time.
    for (int L = 0; L < 4; ++L)
        for (int C = 0; C < 4; ++C) {
            const std::string name = std::string(colourNames[C]) + "Y" + std::to_string(bits[L]);
            SCOPED_TRACE(name);
            ASSERT_TRUE(Format(name));
            const int32_t cBytes = C == 0 ? 1 : 2, lBytes = L == 0 ? 1 : 2;
            // The inner lambda copies the salt, because the outer call's parameter is gone by the
            // time the plane is filled.
            auto colour
                = [&](int salt) { return [=](int32_t x, int32_t y) { return Sample(x, y, salt, bits[C]); }; };
            auto lum = [&](int32_t x, int32_t y) { return Sample(x, y, 9, bits[L]); };
            // With L = 1 and C = 2 the code is 89 + 4 + 2 = 95, which goes with RGB36PLY10. The
            // planes are handed over as red, green, blue, luminance, with different paddings, so
            // mixing up two pitches would shift the rows.
            Deliver(89 + 4 * L + C, 3, 2,
                { MakePlane(3, 2, cBytes, 3 * cBytes + 1, colour(1)),
                    MakePlane(3, 2, cBytes, 3 * cBytes, colour(2)),
                    MakePlane(3, 2, cBytes, 3 * cBytes + 3, colour(3)),
                    MakePlane(3, 2, lBytes, 3 * lBytes, lum) });
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 3; ++x) {
                    // The plane numbers do not follow the order of the surface: red is 4, green 3,
                    // blue 5 and luminance 2.
                    EXPECT_EQ(map->GetPixelValue(4, x, y), static_cast<int32_t>(colour(1)(x, y)));
                    EXPECT_EQ(map->GetPixelValue(3, x, y), static_cast<int32_t>(colour(2)(x, y)));
                    EXPECT_EQ(map->GetPixelValue(5, x, y), static_cast<int32_t>(colour(3)(x, y)));
                    EXPECT_EQ(map->GetPixelValue(2, x, y), static_cast<int32_t>(lum(x, y)));
                    // The composed colour is the high byte of each full-range sample.
                    auto high = [&](uint32_t v) { return static_cast<uint8_t>((v << (16 - bits[C])) >> 8); };
                    // Plane 1 is the composed 8-bit colour. A 10-bit red sample of 106 becomes 106
                    // * 64 = 6784 in the full range, and its high byte is 26.
                    const ZC24 pixel = At<ZC24>(1, x, y);
                    EXPECT_EQ(pixel.un8Red, high(colour(1)(x, y)));
                    EXPECT_EQ(pixel.un8Green, high(colour(2)(x, y)));
                    EXPECT_EQ(pixel.un8Blue, high(colour(3)(x, y)));
                }
            EXPECT_EQ(map->GetPixelInfo(2, 1).substr(0, 15), "Pos=(2, 1) RGB=");
        }
}

TEST_F(ImageMapTest, ThreePlanesWithoutLuminance)
{
    const struct {
        const char* format;
        int32_t code;
        int32_t bits;
    } cases[] = { { "RGB24PL", 29, 8 }, { "RGB30PL", 30, 10 }, { "RGB36PL", 31, 12 }, { "RGB42PL", 32, 14 },
        { "RGB48PL", 33, 16 } };
    // The text has the camera's values whatever the depth: at (1, 1) the samples are 154, 255 and
    // 356, so the 10-bit format shows 356 for blue, while the 8-bit one shows 356 cut to 100. The
    // composed red at (1, 0) is 143 for 8 bits, but 143 * 64 / 256 = 35 for 10 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Format(c.format);
        const int32_t bytes = c.bits == 8 ? 1 : 2;
        Deliver(c.code, 2, 2,
            { MakePlane(2, 2, bytes, 2 * bytes, [&](int x, int y) { return Sample(x, y, 1, c.bits); }),
                MakePlane(2, 2, bytes, 2 * bytes, [&](int x, int y) { return Sample(x, y, 2, c.bits); }),
                MakePlane(2, 2, bytes, 2 * bytes, [&](int x, int y) { return Sample(x, y, 3, c.bits); }) });
        EXPECT_EQ(map->GetPixelInfo(1, 1),
            "Pos=(1, 1) RGB=(" + std::to_string(Sample(1, 1, 1, c.bits)) + ","
                + std::to_string(Sample(1, 1, 2, c.bits)) + "," + std::to_string(Sample(1, 1, 3, c.bits))
                + ") ");
        EXPECT_EQ(
            At<ZC24>(1, 1, 0).un8Red, static_cast<uint8_t>((Sample(1, 0, 1, c.bits) << (16 - c.bits)) >> 8));
    }
}

TEST_F(ImageMapTest, PackedSixteenBitWordsAreUnpacked)
{
    struct Case {
        const char* format;
        int32_t code;
        int32_t bytes;
        uint64_t pixel;
        // The expected planes are in the 16-bit range, so narrower fields are listed after
        // scaling.
        uint16_t red, green, blue, luminance;
    };
    // From the low word up the order is blue, green, red, and for YRGB64 the luminance. A 10-bit
    // field is multiplied by 64 and a 12-bit one by 16, so full fields give 1023 * 64 = 0xFFC0 and
    // 4095 * 16 = 0xFFF0: scaling leaves the low bits zero and does not reach 0xFFFF.
    const Case cases[] = {
        { "RGB48", 22, 6, 0x3333'2222'1111ull, 0x3333, 0x2222, 0x1111, 0 },
        { "ARGB64", 80, 8, 0x4444'3333'2222'1111ull, 0x3333, 0x2222, 0x1111, 0 },
        { "RGB64", 107, 8, 0x4444'3333'2222'1111ull, 0x3333, 0x2222, 0x1111, 0 },
        { "YRGB64", 88, 8, 0x4444'3333'2222'1111ull, 0x3333, 0x2222, 0x1111, 0x4444 },
        { "RGB10_10_10", 105, 4, 0xFFFFFFFF, 0xFFC0, 0xFFC0, 0xFFC0, 0 },
        { "RGB10_12_10", 106, 4, 0xFFFFFFFF, 0xFFC0, 0xFFF0, 0xFFC0, 0 },
        // 10-bit fields 1, 2, 3 from the bottom.
        { "RGB10_10_10", 105, 4, (3u << 20) | (2u << 10) | 1u, 3 * 64, 2 * 64, 64, 0 },
        // Green 12 bits from bit 10, red 10 bits from bit 22.
        { "RGB10_12_10", 106, 4, (3u << 22) | (0xABCu << 10) | 1u, 3 * 64, 0xABC * 16, 64, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Format(c.format);
        Deliver(
            c.code, 3, 2, { MakePlane(3, 2, c.bytes, 3 * c.bytes + 4, [&](int, int) { return c.pixel; }) });
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                EXPECT_EQ(At<ZBW16>(4, x, y).un16Gray, c.red);
                EXPECT_EQ(At<ZBW16>(3, x, y).un16Gray, c.green);
                EXPECT_EQ(At<ZBW16>(5, x, y).un16Gray, c.blue);
                // Code 88 is the one case here whose fourth word is a luminance. The formats of
                // the other cases are not asked for plane 2.
                if (c.code == 88) {
                    EXPECT_EQ(At<ZBW16>(2, x, y).un16Gray, c.luminance);
                }
            }
        // The composed colour keeps the high byte of the unpacked word, so the small 10-bit fields
        // end up as 0: 3 * 64 = 192 is below 256.
        EXPECT_EQ(At<ZC24>(1, 2, 1).un8Red, c.red >> 8);
    }
}

TEST_F(ImageMapTest, PackedSurfacesOfOtherDepthsAreRefused)
{
    struct Case {
        const char* format;
        int32_t code;
        int32_t bytes;
    };
    const Case cases[] = {
        { "RGB48PLY10", 88, 8 }, // a 16-bit luminance on a 10-bit plane
        { "RGB48", 88, 8 }, // a luminance the format has no plane for
        { "RGB30PL", 22, 6 },
        { "RGB24PL", 22, 6 },
        { "RGB10_12_10", 105, 4 },
        { "RGB10_10_10", 106, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Format(c.format);
        Deliver(c.code, 2, 2, { MakePlane(2, 2, c.bytes, 2 * c.bytes, [&](int, int) { return 0x1111; }) });
        // Deliver itself does not fail. The refusal comes with the first read, which is when the
        // surface is matched against the format.
        EXPECT_EQ(Raised([&] { map->GetImage(4); }), "Incompatible format");
    }
}

TEST_F(ImageMapTest, UnpackingSkipsRowGapsInWholeWords)
{
    // Rows of 7 bytes: the 1-byte gap rounds down to none, so the second row is read
    // from byte 4, inside the plane.
    Format("RGB10_10_10");
    // One 4-byte pixel per row leaves three spare bytes, less than a whole word, so nothing is
    // skipped between the rows.
    PlaneData plane { 7,
        { 0x01, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0x02, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE } };
    Deliver(105, 1, 2, { plane });
    EXPECT_EQ(At<ZBW16>(5, 0, 0).un16Gray, 64);
    // The second word is bytes 4 to 7, EE EE EE 02, or 0x02EEEEEE. Its low ten bits are 0x2EE =
    // 750, and 750 * 64 = 48000. Skipping by the exact pitch would have read the word starting
    // with 0x02 and given 128.
    EXPECT_EQ(At<ZBW16>(5, 0, 1).un16Gray, ((0xEEEE & 0x3FF) * 64) & 0xFFFF);
}

// A video board's frame, pixel by pixel: red, green, blue and luminance.
struct Shown {
    uint8_t red, green, blue, luminance;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to live in the namespace of Shown. The int conversions matter because a uint8_t would be
// streamed as a character.
void PrintTo(const Shown& p, std::ostream* out)
{
    *out << "(" << int { p.red } << "," << int { p.green } << "," << int { p.blue }
         << " Y=" << int { p.luminance } << ")";
}

// Video levels (luma 16 to 235) of a few colours: white, black, red, blue and grays; the
// luminance a YUV pixel shows is its luma byte.
constexpr Shown kWhite { 255, 255, 255, 235 };
constexpr Shown kBlack { 0, 0, 0, 16 };
constexpr Shown kRed { 255, 0, 0, 81 };
// Neutral chroma stretches the video range to the full one: (126 - 16) * 255 / 219 is about 128.
// In the same way luma 41 shows as gray 29 and luma 81 as gray 76 in the cases below.
constexpr Shown kGray { 128, 128, 128, 126 };

// Spells a plane out byte by byte, where MakePlane fills it from a function. This keeps the order
// of chroma and padding visible in the cases.
PlaneData Bytes(int32_t pitch, std::vector<uint8_t> bytes)
{
    return { pitch, std::move(bytes) };
}

TEST_F(ImageMapTest, VideoLayoutsShowTheirColourAndLuminance)
{
    struct Case {
        const char* what;
        int32_t output; // the output format whose layout the surface has
        int32_t width, height;
        std::vector<PlaneData> planes;
        std::vector<Shown> pixels; // row after row
    };
    // The 0xEE bytes are padding and would give a visibly wrong colour if read. For the RGB
    // layouts the luminance is computed and rounded: (77 * 30 + 150 * 20 + 29 * 10) / 256 = 21.9
    // gives 22. The 5- and 6-bit fields are stretched to the full byte, so 31 becomes 255, 32 of
    // 63 becomes 130 and 16 of 31 becomes 132.
    const Case cases[] = {
        // Rows of two pairs padded to 6 bytes.
        { "YUY2", 1, 2, 2, { Bytes(6, { 235, 128, 16, 128, 0xEE, 0xEE, 81, 90, 81, 240, 0xEE, 0xEE }) },
            { kWhite, kBlack, kRed, kRed } },
        // U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7: the first four pixels take the first
        // chroma pair, the last four the second (blue).
        { "Y41P", 3, 8, 1, { Bytes(12, { 90, 81, 240, 235, 240, 81, 110, 81, 41, 41, 16, 41 }) },
            { kRed, { 255, 179, 178, 235 }, kRed, kRed, { 0, 0, 255, 41 }, { 0, 0, 255, 41 },
                { 0, 0, 226, 16 }, { 0, 0, 255, 41 } } },
        // Three columns share two chroma columns; two rows share one chroma row. YV12
        // gives V before U, IYUV U before V.
        { "YV12", 2, 3, 2,
            { Bytes(4, { 235, 16, 81, 0xEE, 41, 126, 81, 0xEE }), Bytes(2, { 128, 240 }),
                Bytes(2, { 128, 90 }) },
            { kWhite, kBlack, kRed, { 29, 29, 29, 41 }, kGray, kRed } },
        { "IYUV", 4, 3, 2,
            { Bytes(4, { 235, 16, 81, 0xEE, 41, 126, 81, 0xEE }), Bytes(2, { 128, 90 }),
                Bytes(2, { 128, 240 }) },
            { kWhite, kBlack, kRed, { 29, 29, 29, 41 }, kGray, kRed } },
        // Four columns to a chroma column.
        { "YVU9", 5, 5, 1,
            { Bytes(8, { 235, 16, 126, 81, 81, 0xEE, 0xEE, 0xEE }), Bytes(2, { 128, 240 }),
                Bytes(2, { 128, 90 }) },
            { kWhite, kBlack, kGray, { 76, 76, 76, 81 }, kRed } },
        // Blue, green, red bytes; the luminance weighs red 77, green 150, blue 29 of 256.
        { "RGB24", 6, 2, 1, { Bytes(8, { 10, 20, 30, 200, 100, 50, 0xEE, 0xEE }) },
            { { 30, 20, 10, 22 }, { 50, 100, 200, 96 } } },
        // The top bit of a 5-5-5 word is no colour.
        { "RGB555", 7, 2, 1, { Bytes(4, { 0x00, 0x7C, 0xFF, 0x83 }) },
            { { 255, 0, 0, 77 }, { 0, 255, 255, 178 } } },
        { "RGB565", 8, 2, 1, { Bytes(4, { 0x00, 0xF8, 0x10, 0x04 }) },
            { { 255, 0, 0, 77 }, { 0, 130, 132, 91 } } },
        { "RGB8", 9, 2, 1, { Bytes(4, { 7, 200, 0xEE, 0xEE }) }, { { 7, 7, 7, 7 }, { 200, 200, 200, 200 } } },
        { "RGB32", 10, 2, 1, { Bytes(8, { 10, 20, 30, 99, 200, 100, 50, 7 }) },
            { { 30, 20, 10, 22 }, { 50, 100, 200, 96 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A colour and a luminance image; RGB32 gives the colour with a fourth byte,
        // Y8 the luminance alone.
        for (const char* format : { "RGB24Y8", "RGB32", "Y8" }) {
            SCOPED_TRACE(format);
            Format(format);
            // The case's planes are copied for each delivery, so the three formats start from the
            // same bytes.
            Deliver(LU_FORMAT_OF_OUTPUT(c.output), c.width, c.height, c.planes);
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x) {
                    const Shown& want = c.pixels[static_cast<size_t>(y * c.width + x)];
                    if (std::string(format) == "RGB24Y8") {
                        // The expected luminance is filled into both sides, so this comparison is
                        // about the colour alone; the luminance is checked separately through
                        // plane 2.
                        const ZC24 colour = At<ZC24>(1, x, y);
                        EXPECT_EQ(
                            (Shown { colour.un8Red, colour.un8Green, colour.un8Blue, want.luminance }), want)
                            << x << "," << y;
                    }
                    if (std::string(format) == "RGB32") {
                        const ZC24A colour = At<ZC24A>(1, x, y);
                        EXPECT_EQ(
                            (Shown { colour.un8Red, colour.un8Green, colour.un8Blue, want.luminance }), want)
                            << x << "," << y;
                    }
                    if (std::string(format) != "RGB32") {
                        EXPECT_EQ(map->GetPixelValue(2, x, y), want.luminance) << x << "," << y;
                    }
                }
        }
    }
    // The pixel text reads the converted images.
    Format("RGB24Y8");
    // Both pixels share the chroma pair 90 and 240, and the first has luma 81, which together make
    // full red. The text therefore shows the converted colour beside the untouched luma byte.
    Deliver(LU_FORMAT_OF_OUTPUT(1), 2, 1, { Bytes(4, { 81, 90, 235, 240 }) });
    EXPECT_EQ(map->GetPixelInfo(0, 0), "Pos=(0, 0) RGB=(255,0,0) Y=81");
}

TEST_F(ImageMapTest, VideoLayoutsAreRefusedWhereTheyDoNotFit)
{
    // The planes come from functions so that each case owns fresh vectors. This one is a valid 2 x
    // 2 frame: a row is one pair of pixels in 4 bytes.
    auto yuy2 = [] { return std::vector<PlaneData> { Bytes(4, { 235, 128, 16, 128, 81, 90, 81, 240 }) }; };
    auto yv12 = [] {
        return std::vector<PlaneData> { Bytes(2, { 1, 2, 3, 4 }), Bytes(1, { 128 }), Bytes(1, { 128 }) };
    };
    struct Case {
        const char* what;
        const char* format;
        int32_t output;
        std::vector<PlaneData> planes;
        // Changes the surface after it has been delivered but before it is read. Null where the
        // combination of format and layout is itself the reason for the refusal.
        std::function<void(TestSurface&)> spoil;
    };
    const Case cases[] = {
        // Formats whose images are not an 8-bit colour and luminance.
        { "planar colour", "RGB24PL", 1, yuy2(), nullptr },
        { "16-bit planes", "RGB48", 1, yuy2(), nullptr },
        { "Bayer", "BAYER8", 1, yuy2(), nullptr },
        { "5-5-5 colour", "RGB15", 1, yuy2(), nullptr },
        { "10-bit luminance", "Y10", 1, yuy2(), nullptr },
        // Surfaces whose planes do not hold the frame.
        { "pitch below a row of pairs", "Y8", 1, yuy2(),
            [](TestSurface& s) { s.Get().SetParamInt(LU_PARAM_PLANE_PITCH, 3); } },
        { "a missing chroma plane", "Y8", 2, yv12(),
            [](TestSurface& s) { s.Get().SetParamPtr(LU_PARAM_PLANE_ADDRESS + 2, nullptr); } },
        { "a chroma plane too small", "Y8", 4, yv12(),
            [](TestSurface& s) { s.Get().SetParamInt(LU_PARAM_PLANE_PITCH + 1, 0); } },
        { "output formats past the table", "Y8", 11, yuy2(), nullptr },
        { "the placeholder streams", "Y8", 13, yuy2(), nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Format(c.format);
        TestSurface& surface = Deliver(LU_FORMAT_OF_OUTPUT(c.output), 2, 2, c.planes);
        if (c.spoil)
            c.spoil(surface);
        // The formats have different planes, and asking for one that is missing from the format
        // could raise another message. The first plane of the format's own table avoids that.
        const int32_t plane = GetColorFormatInfo(c.format).planes.begin()->first;
        EXPECT_EQ(Raised([&] { map->GetImage(plane); }), "Incompatible format");
    }
}

TEST_F(ImageMapTest, BayerPhasesKeepEachSampleInItsOwnColour)
{
    // The 2 x 2 pattern of each phase, first row first: 1 red, 2 green, 3 blue.
    const int pattern[4][2][2]
        = { { { 2, 1 }, { 3, 2 } }, { { 2, 3 }, { 1, 2 } }, { { 3, 2 }, { 2, 1 } }, { { 1, 2 }, { 2, 3 } } };
    for (int phase = 0; phase < 4; ++phase) {
        SCOPED_TRACE(phase);
        // Going through Y8 makes the next BAYER8 a change of name, so the images are set up again.
        // A repeated name would keep the existing ones.
        Format("Y8");
        Format("BAYER8", phase);
        // The sixteen samples are distinct and reach at most 10 + 48 + 150 = 208, so they fit a
        // byte.
        auto sample = [](int x, int y) { return 10 + x * 16 + y * 50; };
        Deliver(14, 4, 4, { MakePlane(4, 4, 1, 5, sample) });
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const ZC24 pixel = At<ZC24>(1, x, y);
                // A demosaiced pixel takes two colours from its neighbours, but the colour its own
                // cell measured must come through unchanged. In phase 0 the cell at (1, 0) is red,
                // so the red of that pixel must be the raw sample, 26. The border pixels are held
                // to this as well.
                const int own = pattern[phase][y % 2][x % 2];
                const uint8_t value = own == 1 ? pixel.un8Red : own == 2 ? pixel.un8Green : pixel.un8Blue;
                EXPECT_EQ(value, sample(x, y)) << x << "," << y;
            }
        EXPECT_EQ(map->GetDisplayTypes(), (Codes { 1 }));
        EXPECT_EQ(map->GetPixelValue(2, 3, 3), sample(3, 3));
        // The Bayer luminance is raw data: the pixel text shows the colour only.
        EXPECT_EQ(map->GetPixelInfo(0, 0).find("Y="), std::string::npos);
    }
}

TEST_F(ImageMapTest, LuminanceOnlyBayerOffersTheLuminanceLayoutAndComputesNoColour)
{
    Format("BAYER8", 3, true);
    // The flag replaces the colour layout with the luminance one, although the format name still
    // stands for a colour format.
    EXPECT_EQ(map->GetDisplayTypes(), (Codes { 2 }));
    EXPECT_EQ(map->GetDefaultDisplayType(), 2);
    Deliver(14, 4, 4, { MakePlane(4, 4, 1, 4, [](int x, int) { return x; }) });
    EXPECT_EQ(map->GetPixelValue(2, 2, 0), 2);
    // The colour image still exists and can be asked for, but holds no pixels, which is how the
    // skipped interpolation shows.
    EXPECT_TRUE(map->GetImage(1)->IsVoid());

    // Same name, other flags: the images stay, the flag applies at the next surface.
    EXPECT_FALSE(Format("BAYER8", 3, false));
    EXPECT_EQ(map->GetDisplayTypes(), (Codes { 1 }));
    Deliver(14, 4, 4, { MakePlane(4, 4, 1, 4, [](int x, int) { return x; }) });
    EXPECT_FALSE(map->GetImage(1)->IsVoid());
}

TEST_F(ImageMapTest, FlipsLeaveThePixelsAsDelivered)
{
    ImageFormat format;
    format.colorFormat = "Y8";
    // The flip flags are set directly, since the Format helper leaves them at their defaults.
    format.flipHorizontal = format.flipVertical = true;
    map->SetFormat(format);
    // The four pixels are 0, 1, 2, 3, so flipping either way or both would put 1, 2 or 3 at the
    // origin instead of 0.
    Deliver(7, 2, 2, { MakePlane(2, 2, 1, 2, [](int x, int y) { return x + 2 * y; }) });
    EXPECT_EQ(map->GetPixelValue(2, 0, 0), 0);
    EXPECT_EQ(map->GetPixelValue(2, 1, 1), 3);
}

TEST_F(ImageMapTest, EachSurfaceIsConvertedOnce)
{
    Format("Y12");
    Deliver(11, 2, 1, { MakePlane(2, 1, 2, 4, [](int, int) { return 0xABC; }) });
    // Values, display images and pixel texts all go through the same conversion check. Since
    // scaling happens in the driver's memory, repeating it on a second read would damage the
    // samples.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(map->GetPixelValue(2, 1, 0), 0xABC);
        EXPECT_NE(map->GetPlaneDisplay(2).whole, nullptr);
        map->GetPixelInfo(0, 0);
    }
    // 0xABC moved up by four bits. A second scaling would have pushed it to the 0xFFFF expected
    // below.
    EXPECT_EQ(At<ZBW16>(2, 0, 0).un16Gray, 0xABC0);
    // The next surface, even over the same memory, is converted again.
    TestSurface& first = *surfaces.back();
    // Resetting the reference counts as a new delivery even for the same surface. Its memory
    // already holds 0xABC0, so another factor of 16 leaves the 16-bit range.
    ref.Reset(&first.Get(), false);
    EXPECT_EQ(At<ZBW16>(2, 0, 0).un16Gray, 0xFFFF) << "scaled twice: saturated";
}

TEST_F(ImageMapTest, SurfacesThatDoNotFitAreRefusedUntilTheNextOne)
{
    // Two rows of two 2-byte pixels: pitch 4 and 8 bytes in all. The cases step just past these
    // limits: three columns need 6 bytes, three rows need 12, and pitch 3 and size 7 are one
    // short.
    auto good
        = [] { return std::vector<PlaneData> { MakePlane(2, 2, 2, 4, [](int, int) { return 0x123; }) }; };
    struct Case {
        const char* what;
        int32_t code, width, height;
        std::function<void(std::vector<PlaneData>&)> spoil;
        std::function<void(TestSurface&)> spoilSurface;
    };
    const Case cases[] = {
        { "other code", 10, 2, 2, nullptr, nullptr },
        { "unknown code", 255, 2, 2, nullptr, nullptr },
        { "zero width", 11, 0, 2, nullptr, nullptr },
        { "wider than the rows", 11, 3, 2, nullptr, nullptr },
        { "taller than the plane", 11, 2, 3, nullptr, nullptr },
        { "null address", 11, 2, 2, nullptr,
            [](TestSurface& s) { s.Get().SetParamPtr(LU_PARAM_PLANE_ADDRESS, nullptr); } },
        { "zero size", 11, 2, 2, nullptr,
            [](TestSurface& s) { s.Get().SetParamInt(LU_PARAM_PLANE_SIZE, 0); } },
        { "pitch below a row", 11, 2, 2, nullptr,
            [](TestSurface& s) { s.Get().SetParamInt(LU_PARAM_PLANE_PITCH, 3); } },
        { "size below pitch x height", 11, 2, 2, nullptr,
            [](TestSurface& s) { s.Get().SetParamInt(LU_PARAM_PLANE_SIZE, 7); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The detour over Y8 makes Y12 a change of name, so each case starts with newly set up
        // images rather than those of the case before.
        Format("Y8");
        Format("Y12");
        // A good surface first: the refused one must not leave the images on it.
        Deliver(11, 2, 2, good());
        EXPECT_EQ(map->GetPixelValue(2, 1, 1), 0x123);
        TestSurface& bad = Deliver(c.code, c.width, c.height, good());
        if (c.spoilSurface)
            c.spoilSurface(bad);
        EXPECT_EQ(Raised([&] { map->GetImage(2); }), "Incompatible format");
        EXPECT_EQ(Raised([&] { map->GetImage(2); }), "Incompatible format")
            << "refused until the next surface";
        EXPECT_EQ(Raised([&] { map->GetPixelValue(2, 0, 0); }), "Incompatible format");
        EXPECT_EQ(Raised([&] { map->GetPlaneDisplay(2); }), "Incompatible format");
        // Pixel text and hit test answer with nothing instead of raising, unlike the image, value
        // and display calls above.
        EXPECT_EQ(map->GetPixelInfo(0, 0), "");
        EXPECT_FALSE(map->IsInside(0, 0));
        // A refusal belongs to the surface, not to the format: the next good surface is read
        // without setting the format again.
        Deliver(11, 2, 2, good());
        EXPECT_EQ(map->GetPixelValue(2, 1, 1), 0x123);
    }
}

TEST_F(ImageMapTest, WithoutSurfaceNothingIsRead)
{
    // No format has been set yet either, so there are no layouts to list.
    EXPECT_EQ(Raised([&] { map->GetDisplayTypes(); }), "Invalid object!");
    EXPECT_EQ(Raised([&] { map->GetDefaultDisplayType(); }), "Invalid object!");
    EXPECT_EQ(Raised([&] { map->HasSeveralDisplayTypes(); }), "Invalid object!");
    Format("Y8");
    EXPECT_FALSE(map->HasSurface());
    EXPECT_EQ(Raised([&] { map->GetImage(2); }), "Invalid object!");
    Deliver(7, 2, 2, { MakePlane(2, 2, 1, 2, [](int, int) { return 9; }) });
    EXPECT_TRUE(map->HasSurface());
    EXPECT_EQ(map->GetPixelValue(2, 0, 0), 9);
    // The source gives the surface back (or its channel goes): the images still point
    // at its memory, but nothing reads it any more.
    ref.Reset(nullptr, false);
    // Freed only after the reference is cleared. The reads below would touch freed memory if the
    // map went by its images instead of by the reference.
    surfaces.clear();
    EXPECT_EQ(Raised([&] { map->GetPixelValue(2, 0, 0); }), "Invalid object!");
    EXPECT_EQ(map->GetPixelInfo(0, 0), "");
    EXPECT_FALSE(map->IsInside(0, 0));
    EXPECT_EQ(Raised([&] { map->GetPlaneDisplay(2); }), "Invalid object!");
}

TEST_F(ImageMapTest, PlanesAndPointsOutsideTheFormat)
{
    Format("Y8");
    Deliver(7, 2, 2, { MakePlane(2, 2, 1, 2, [](int, int) { return 9; }) });
    // A plane the format lacks gives one message from GetImage and another from GetPixelValue, and
    // the latter uses the same text for points outside the image.
    EXPECT_EQ(Raised([&] { map->GetImage(4); }), "Image object not found!");
    EXPECT_EQ(Raised([&] { map->GetPixelValue(4, 0, 0); }), "Image not found!");
    // Column 2 is the first one past a width of 2; with -1 below, both ends of the range are
    // covered.
    EXPECT_EQ(Raised([&] { map->GetPixelValue(2, 2, 0); }), "Image not found!");
    EXPECT_EQ(Raised([&] { map->GetPixelValue(2, -1, 0); }), "Image not found!");
    EXPECT_EQ(map->GetPixelInfo(2, 0), "");
    EXPECT_EQ(map->GetPixelInfo(-1, 0), "");
    EXPECT_EQ(map->GetPixelInfo(1, 1), "Pos=(1, 1) Y=9");
    Format("RGB24");
    Deliver(1, 1, 1, { MakePlane(1, 1, 3, 3, [](int, int) { return 0x010203; }) });
    // A packed colour pixel has no single number to return, so the value call refuses the image
    // type even though the point is inside.
    EXPECT_EQ(Raised([&] { map->GetPixelValue(1, 0, 0); }), "Unsupported image type!");
}

TEST_F(ImageMapTest, FormatChangesAndRefusals)
{
    EXPECT_EQ(map->GetInfo(), nullptr);
    EXPECT_TRUE(Format("RGB24PLY8"));
    const ColorFormatInfo* info = map->GetInfo();
    // Asking twice must give the same object, so a caller can keep the pointer while the format
    // stays.
    EXPECT_EQ(map->GetRegionImage(), map->GetRegionImage());
    EXPECT_NE(map->GetRegionImage(), nullptr);
    EXPECT_TRUE(map->HasSeveralDisplayTypes());
    EXPECT_EQ(map->GetDefaultDisplayType(), 5);
    // An unknown colour format leaves the map as it was, but is remembered.
    ZGenericROI* colour = map->GetRegionImage();
    EXPECT_FALSE(Format("NOPE"));
    EXPECT_EQ(map->GetInfo(), info);
    EXPECT_EQ(map->GetRegionImage(), colour);
    // The refused name is what GetFormat reports, while the info and the images still belong to
    // RGB24PLY8. Code that needs the format in effect has to use GetInfo.
    EXPECT_EQ(map->GetFormat().colorFormat, "NOPE");
    EXPECT_FALSE(Format("NOPE"));
    // Luminance only: the region image is the luminance plane.
    EXPECT_TRUE(Format("Y16"));
    EXPECT_EQ(map->GetRegionImage(), map->GetRegionImage());
    EXPECT_FALSE(map->HasSeveralDisplayTypes());
}

TEST_F(ImageMapTest, ANewFormatDoesNotConvertAHeldSurfaceTwice)
{
    Format("Y12");
    Deliver(11, 1, 1, { MakePlane(1, 1, 2, 2, [](int, int) { return 0x100; }) });
    EXPECT_EQ(map->GetPixelValue(2, 0, 0), 0x100);
    Format("Y10");
    // The held surface was scaled for Y12 in its own memory, where 0x100 is now 0x1000. Reading it
    // as Y10 would scale it again, so the map refuses until a surface arrives that was delivered
    // after the change.
    EXPECT_EQ(Raised([&] { map->GetImage(2); }), "Image map is out of sync!");
    Deliver(10, 1, 1, { MakePlane(1, 1, 2, 2, [](int, int) { return 0x100; }) });
    EXPECT_EQ(map->GetPixelValue(2, 0, 0), 0x100);
}

TEST_F(ImageMapTest, PlanesAreShownTintedOrWhole)
{
    Format("RGB30PL");
    // Full red, half green and no blue: 0x3FF * 64 = 0xFFC0 and 0x200 * 64 = 0x8000, whose high
    // bytes 0xFF and 0x80 are the colours expected on the screen.
    Deliver(30, 2, 2,
        { MakePlane(2, 2, 2, 4, [](int, int) { return 0x3FF; }),
            MakePlane(2, 2, 2, 4, [](int, int) { return 0x200; }),
            MakePlane(2, 2, 2, 4, [](int, int) { return 0; }) });
    // Drawn as a view draws them: the whole image, or the 8-bit one through the tint.
    MemoryDC dc(4, 4);
    const auto show = [&](int32_t plane) {
        const ImageMap::PlaneDisplay display = map->GetPlaneDisplay(plane);
        // Gray image and tint table come as a pair, and the next check makes the pair and the
        // whole image exclude each other. A caller can therefore decide by one pointer.
        EXPECT_EQ(display.gray == nullptr, display.tint == nullptr);
        EXPECT_NE(display.whole == nullptr, display.gray == nullptr);
        if (display.gray != nullptr)
            display.gray->Draw(dc.Get(), *display.tint, 1.0f, 0.0f);
        else
            display.whole->DrawDC(dc.Get(), 1.0f, 0.0f);
    };
    show(1);
    EXPECT_EQ(dc.Pixel(1, 1), 0xFF8000u);
    EXPECT_EQ(map->GetPlaneDisplay(1).whole, map->GetImage(1));
    show(3);
    EXPECT_EQ(dc.Pixel(0, 0), 0x008000u) << "green plane through the green table";
    show(4);
    EXPECT_EQ(dc.Pixel(0, 0), 0xFF0000u);
    show(5);
    EXPECT_EQ(dc.Pixel(0, 0), 0x000000u);
    EXPECT_EQ(Raised([&] { map->GetPlaneDisplay(2); }), "Image object not found!") << "no luminance plane";
}

// Adds a folder and a surface with three flat planes, so the file tests start with a map that is
// ready to save. The format has colour, red, green and blue planes but no luminance.
class ImageMapFiles : public ImageMapTest {
protected:
    void SetUp() override
    {
        Format("RGB24PL");
        Deliver(29, 2, 2,
            { MakePlane(2, 2, 1, 2, [](int, int) { return 200; }),
                MakePlane(2, 2, 1, 2, [](int, int) { return 100; }),
                MakePlane(2, 2, 1, 2, [](int, int) { return 50; }) });
    }
    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

    testsupport::TempFolder folder;
};

TEST_F(ImageMapFiles, LayoutImagesGetThePlaneNameBeforeTheExtensionInOrder)
{
    // The green plane's file cannot be written: the planes before it are, the one after not.
    std::filesystem::create_directory(Path("a - Green Plane.tif"));
    // A directory of the same name blocks the green file. Saving stops at the first failure and
    // leaves the files already written in place.
    EXPECT_FALSE(map->SaveLayoutImages(Path("a.tif"), 4));
    EXPECT_TRUE(Exists("a - Color.tif"));
    EXPECT_TRUE(Exists("a - Red Plane.tif"));
    EXPECT_FALSE(Exists("a - Blue Plane.tif"));
    std::filesystem::remove(Path("a - Green Plane.tif"));
    // With the obstacle gone the whole set is written, over the colour and red files left from the
    // first attempt.
    EXPECT_TRUE(map->SaveLayoutImages(Path("a.tif"), 4));
    for (const char* name :
        { "a - Color.tif", "a - Red Plane.tif", "a - Green Plane.tif", "a - Blue Plane.tif" })
        EXPECT_TRUE(Exists(name)) << name;
}

TEST_F(ImageMapFiles, NamesWithoutExtensionAndDottedFolders)
{
    // The dot in the folder's name must not be taken for the start of an extension, or the plane's
    // name would be put into the folder part of the path.
    std::filesystem::create_directory(Path("x.y"));
    EXPECT_TRUE(map->SaveLayoutImages(Path("x.y/shot.bmp"), 1));
    EXPECT_TRUE(Exists("x.y/shot - Color.bmp"));
    // No extension: the plane's name is appended, and the file format cannot be chosen.
    EXPECT_FALSE(map->SaveLayoutImages(Path("x.y/shot"), 1));
    EXPECT_FALSE(Exists("x.y - Color/shot"));
    EXPECT_FALSE(Exists("x.y/shot"));
}

TEST_F(ImageMapFiles, AFailedWriteAnswersFalse)
{
    EXPECT_TRUE(map->SaveImage(Path("one.bmp"), 4));
    EXPECT_TRUE(Exists("one.bmp"));
    // Missing folders are not created; the failed write comes back as false rather than as an
    // exception.
    EXPECT_FALSE(map->SaveImage(Path("missing/one.bmp"), 4));
    EXPECT_FALSE(map->SaveLayoutImages(Path("missing/a.tif"), 4));
    // Asking GetImage for this plane raises, but saving turns the absent plane into a plain false.
    EXPECT_FALSE(map->SaveImage(Path("two.bmp"), 2)) << "no luminance plane";
}

} // namespace
