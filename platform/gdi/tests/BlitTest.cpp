// DIB blits read back pixel by pixel: orientation, formats, clipping, stretching, blending.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdi/CairoDC.h"
#include "gdi/GdiTesting.h"
#include "gdi/TestMemoryDC.h"

using gdi::testing::MemoryDC;

namespace {

// Blits small DIBs into a destination and compares the pixels read back with expected colours.
// MakeDib and CodedGray build the sources, and CodedGray's grays tell which source pixel a
// destination pixel came from. The tests then call SetDIBitsToDevice, StretchDIBits, AlphaBlend or
// SetDIBits and read a MemoryDC, a section's bits or a cairo image surface. Source y counts up
// from the DIB's bottom row while destination y counts down, so the expected values rest on: top
// source row = height - ySrc - srcHeight. On a MemoryDC, white usually marks the pixels that no
// blit may touch.
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A DIB with its header, colour table or masks, and bits of exactly the size its
// rows need, so that a read past the last line is caught.
struct Dib {
    // Held as raw bytes because BITMAPINFO declares a single colour entry, while the table behind
    // the header can run to 256.
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
    BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }
    // Bytes per row, rounded up to a multiple of 4 as the DIB format requires. Five 8-bit pixels
    // give (40 + 31) / 32 * 4 = 8, and two 24-bit pixels give (48 + 31) / 32 * 4 = 8.
    size_t Stride() const
    {
        const BITMAPINFOHEADER& h = Info()->bmiHeader;
        return (static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    }
    // Row y counted from the top of the picture, whatever the order in memory.
    uint8_t* Row(int y)
    {
        const BITMAPINFOHEADER& h = Info()->bmiHeader;
        // A negative biHeight marks a top-down DIB, whose first row in memory is the top one. In a
        // bottom-up DIB of 4 lines, row 0 is instead the last in memory, at 3 * Stride().
        const int lines = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        return bits.data() + Stride() * static_cast<size_t>(h.biHeight < 0 ? y : lines - 1 - y);
    }
};

// Takes a positive height and stores it negated for a top-down DIB. Bits and colour table start as
// zeros, so a caller fills in what its format needs.
Dib MakeDib(int width, int height, WORD bitCount, bool topDown, DWORD compression = BI_RGB)
{
    Dib dib;
    // Room for a full table whatever the depth, so 256 entries or three masks can be written
    // behind the header without resizing.
    dib.info.resize(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    dib.Header() = { sizeof(BITMAPINFOHEADER), width, topDown ? -height : height, 1, bitCount, compression, 0,
        0, 0, 0, 0 };
    // Stride() reads the width and depth from the header, so the header has to be filled in first.
    dib.bits.resize(dib.Stride() * static_cast<size_t>(height));
    return dib;
}

// An 8-bit DIB whose pixel (x, y) (y from the top) has gray level 10 y + x.
Dib CodedGray(int width, int height, bool topDown)
{
    Dib dib = MakeDib(width, height, 8, topDown);
    auto* table = reinterpret_cast<RGBQUAD*>(dib.info.data() + sizeof(BITMAPINFOHEADER));
    // An identity ramp: index i shows as gray i, so a pixel's byte is also its expected level.
    for (int i = 0; i < 256; ++i)
        table[i] = { static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0 };
    // Levels stay distinct only while the width is at most 10 and 10 * y + x fits a byte. The
    // largest DIB made this way here is 6 x 6, with a top level of 55.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dib.Row(y)[x] = static_cast<uint8_t>(10 * y + x);
    return dib;
}

COLORREF Gray(int level)
{
    return RGB(level, level, level);
}

} // namespace

TEST(GdiBlit, SourceRowsCountFromTheBottomInEitherOrder)
{
    for (bool topDown : { true, false }) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        // Both orders hold the same picture, so one set of expected pixels serves both passes and
        // a mistake in row order shows in only one of them.
        const Dib dib = CodedGray(5, 4, topDown);
        MemoryDC dc(4, 3);
        // Rows 1 and 2 from the top of 4 lines are, from the bottom, y 1 (4 - 1 - 2).
        EXPECT_EQ(
            SetDIBitsToDevice(dc.hdc, 1, 1, 3, 2, 1, 1, 0, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS),
            4);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // The source and destination offsets match: destination (1, 1) takes source (1,
                // 1), level 11, so the expected level uses the destination's own coordinates. The
                // return value above is the 4 lines handed over, not the 2 rows drawn.
                const bool inside = x >= 1 && y >= 1;
                EXPECT_EQ(dc.At(x, y), inside ? Gray(10 * y + x) : kWhite) << x << "," << y;
            }
    }
}

TEST(GdiBlit, SourceRectanglesAreClippedToTheDib)
{
    // 5 pixels of 8 bits: rows padded to 8 bytes; the buffer ends with the last row.
    const Dib dib = CodedGray(5, 3, true);
    ASSERT_EQ(dib.bits.size(), 24u);
    MemoryDC dc(8, 6);
    // From x 3 and y -1 (below the bottom row), 6 x 5: only 2 x 3 pixels exist.
    SetDIBitsToDevice(dc.hdc, 0, 0, 6, 5, 3, -1, 0, 3, dib.bits.data(), dib.Info(), DIB_RGB_COLORS);
    // Source top row = 3 - (-1) - 5 = -1: destination row 0 has no source.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // Source columns 3 and 4 land in destination columns 0 and 1, and source rows 0 to 2
            // in destination rows 1 to 3. Destination (1, 3) therefore shows source (4, 2), level
            // 24.
            const bool inside = x < 2 && y >= 1 && y <= 3;
            EXPECT_EQ(dc.At(x, y), inside ? Gray(10 * (y - 1) + 3 + x) : kWhite) << x << "," << y;
        }
    // Stretched past the DIB on every side: still only its pixels.
    dc.Fill(kWhite);
    // An 8 x 6 source at 1:1 whose top row is 3 - (-1) - 6 = -2 and left column is -2, so
    // destination (x, y) takes source (x - 2, y - 2). Destination (6, 4) is the last real pixel,
    // (4, 2). Column 7 and row 5 fall just past the DIB.
    StretchDIBits(dc.hdc, 0, 0, 8, 6, -2, -1, 8, 6, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(dc.At(0, 0), kWhite);
    EXPECT_EQ(dc.At(2, 2), Gray(0));
    EXPECT_EQ(dc.At(6, 4), Gray(24));
    EXPECT_EQ(dc.At(7, 4), kWhite);
    EXPECT_EQ(dc.At(2, 5), kWhite);
}

TEST(GdiBlit, StretchingTakesTheNearestSourcePixel)
{
    const Dib dib = CodedGray(4, 4, true);
    MemoryDC dc(8, 8);
    // The call answers the mode that was set before, which on a new DC is BLACKONWHITE.
    EXPECT_EQ(SetStretchBltMode(dc.hdc, COLORONCOLOR), BLACKONWHITE);
    // Twice as large.
    EXPECT_EQ(
        StretchDIBits(dc.hdc, 0, 0, 4, 4, 1, 2, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY),
        2);
    // The source top row is 4 - 2 - 2 = 0, so columns 1 and 2 of rows 0 and 1 are doubled.
    // Destination (3, 3) takes source (2, 1), level 12. The call returned 2, the source height,
    // not the 4 rows painted.
    EXPECT_EQ(dc.At(0, 0), Gray(1));
    EXPECT_EQ(dc.At(1, 1), Gray(1));
    EXPECT_EQ(dc.At(2, 0), Gray(2));
    EXPECT_EQ(dc.At(3, 3), Gray(12));
    EXPECT_EQ(dc.At(4, 0), kWhite);
    // One and a half: destination i takes source floor(i * 2 / 3).
    dc.Fill(kWhite);
    // With ySrc 3 and one row, the source is the top row (4 - 3 - 1 = 0), whose levels equal the
    // column numbers.
    StretchDIBits(dc.hdc, 0, 0, 6, 1, 0, 3, 4, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    const int expected[6] = { 0, 0, 1, 2, 2, 3 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dc.At(i, 0), Gray(expected[i])) << i;
    // Half: every other pixel.
    dc.Fill(kWhite);
    StretchDIBits(dc.hdc, 0, 0, 2, 2, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    // Destination (1, 1) takes source (1 * 4 / 2, 1 * 4 / 2) = (2, 2), level 22.
    EXPECT_EQ(dc.At(1, 1), Gray(22));
}

// Stretched gray rows over widths and scales around the eight-pixel groups (groups
// whose sources span more than 16 bytes, groups near the DIB's right edge, tails),
// on the wide loops and the baseline ones: each pixel is its nearest source's gray.
// A table that is not the gray ramp keeps its own colours. Exact-size DIB memory
// catches a read past the last line.
TEST(GdiBlit, StretchedGrayRowsOnEveryLoop)
{
    const struct {
        int dibWidth;
        int xSrc;
        int srcWidth;
        int destWidth;
    } cases[] = { { 40, 0, 40, 25 }, { 37, 1, 36, 23 }, { 16, 0, 16, 16 }, { 20, 0, 20, 40 },
        { 33, 0, 33, 17 }, { 35, 0, 35, 16 }, { 100, 3, 97, 63 }, { 64, 0, 64, 64 }, { 24, 8, 16, 9 },
        { 2048, 0, 2048, 1280 } };
    for (bool wide : { true, false }) {
        // The same cases run with the setting on and off and must meet the same expectations, so
        // the two kinds of loop have to agree pixel for pixel.
        gdi::testing::SetWideLoops(wide);
        for (bool ramp : { true, false }) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::to_string(c.dibWidth) + " " + std::to_string(c.srcWidth) + " to "
                    + std::to_string(c.destWidth) + (wide ? " wide" : "")
                    + (ramp ? " ramp" : " other table"));
                Dib dib = MakeDib(c.dibWidth, 3, 8, false);
                auto* table = reinterpret_cast<RGBQUAD*>(dib.info.data() + sizeof(BITMAPINFOHEADER));
                // The other table differs from the ramp only in the lowest bit of red. Code that
                // took the index for the gray level would be off by one in red, and a ramp check
                // that skipped red would show up here.
                for (int i = 0; i < 256; ++i)
                    table[i] = { static_cast<BYTE>(i), static_cast<BYTE>(i),
                        static_cast<BYTE>(ramp ? i : i ^ 1), 0 };
                // Neighbouring pixels differ by 37 or 38 modulo 256, so a sample taken one source
                // pixel to the left or right gives a wrong level.
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < c.dibWidth; ++x)
                        dib.Row(y)[x] = static_cast<uint8_t>(x * 37 + y * 101 + (x >> 3));
                // One spare column on each side of the stretched row. Both must stay white, which
                // catches a group of pixels written past either end.
                MemoryDC dc(c.destWidth + 2, 3);
                StretchDIBits(dc.hdc, 1, 0, c.destWidth, 3, c.xSrc, 0, c.srcWidth, 3, dib.bits.data(),
                    dib.Info(), DIB_RGB_COLORS, SRCCOPY);
                for (int y = 0; y < 3; ++y) {
                    EXPECT_EQ(dc.At(0, y), kWhite);
                    EXPECT_EQ(dc.At(c.destWidth + 1, y), kWhite);
                    for (int i = 0; i < c.destWidth; ++i) {
                        // Multiplying before dividing gives the floor of the exact position. For
                        // 40 to 25, destination 24 takes 24 * 40 / 25 = 38; for the case starting
                        // at xSrc 8, destination 8 takes 8 + 8 * 16 / 9 = 22.
                        const int level = dib.Row(y)[c.xSrc + i * c.srcWidth / c.destWidth];
                        ASSERT_EQ(dc.At(1 + i, y), RGB(ramp ? level : level ^ 1, level, level))
                            << i << "," << y;
                    }
                }
            }
        }
    }
    // The switch belongs to no DC and outlasts this test, so the wide loops are turned back on for
    // whatever runs next.
    gdi::testing::SetWideLoops(true);
}

TEST(GdiBlit, EveryFormatDecodes)
{
    struct Case {
        const char* what;
        WORD bitCount;
        DWORD compression;
        // Copied as little-endian words straight behind the header. A table entry thus reads
        // 0x00RRGGBB, which lays its bytes out in RGBQUAD's order of blue, green, red.
        std::vector<uint32_t> extra; // colour table or masks
        std::vector<uint8_t> row; // one row of two pixels, padded
        COLORREF first, second;
    };
    // Worked values: the 1-bit byte 0x40 is binary 01 from the top bit, so the pixels use entries
    // 0 and 1. In 5-6-5, 0x8410 holds 16, 32 and 16, which widen to 132, 130 and 132 by repeating
    // the high bits: 16 << 3 | 16 >> 2 and 32 << 2 | 32 >> 4. The 24- and 32-bit rows store blue
    // first, and the fourth byte, 9, must not affect the colour.
    const Case cases[] = {
        { "1 bit", 1, BI_RGB, { 0x000000FF, 0x0000FF00 }, { 0x40, 0, 0, 0 }, RGB(0, 0, 255), RGB(0, 255, 0) },
        { "8 bits", 8, BI_RGB, { 0x00102030, 0x00405060 }, { 1, 0, 0, 0 }, RGB(0x40, 0x50, 0x60),
            RGB(0x10, 0x20, 0x30) },
        { "16 bits 5-5-5", 16, BI_RGB, {}, { 0x00, 0x7C, 0x1F, 0x00 }, RGB(255, 0, 0), RGB(0, 0, 255) },
        { "16 bits 5-6-5 fields", 16, BI_BITFIELDS, { 0xF800, 0x07E0, 0x001F }, { 0xE0, 0x07, 0x10, 0x84 },
            RGB(0, 255, 0), RGB(132, 130, 132) },
        { "16 bits 5-5-5 fields", 16, BI_BITFIELDS, { 0x7C00, 0x03E0, 0x001F }, { 0xE0, 0x03, 0x00, 0x00 },
            RGB(0, 255, 0), RGB(0, 0, 0) },
        { "24 bits", 24, BI_RGB, {}, { 1, 2, 3, 4, 5, 6, 0, 0 }, RGB(3, 2, 1), RGB(6, 5, 4) },
        { "32 bits", 32, BI_RGB, {}, { 1, 2, 3, 9, 4, 5, 6, 9 }, RGB(3, 2, 1), RGB(6, 5, 4) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib dib = MakeDib(2, 1, c.bitCount, true, c.compression);
        if (!c.extra.empty())
            std::memcpy(dib.info.data() + sizeof(BITMAPINFOHEADER), c.extra.data(), c.extra.size() * 4);
        // The row literal must include its padding; a shorter one would leave the blit reading
        // past the vector that replaces the bits.
        ASSERT_EQ(dib.bits.size(), c.row.size());
        dib.bits = c.row;
        MemoryDC dc(2, 1);
        EXPECT_EQ(
            SetDIBitsToDevice(dc.hdc, 0, 0, 2, 1, 0, 0, 0, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS),
            1);
        EXPECT_EQ(dc.At(0, 0), c.first);
        EXPECT_EQ(dc.At(1, 0), c.second);
    }
}

TEST(GdiBlit, DestinationsAreClippedAndMovedByTheOrigin)
{
    const Dib dib = CodedGray(4, 4, false);
    MemoryDC dc(3, 3);
    SetDIBitsToDevice(dc.hdc, -2, -1, 4, 4, 0, 0, 0, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS);
    // With the block at (-2, -1), destination (0, 0) takes source (2, 1), level 12, and (1, 2)
    // takes (3, 3), level 33. Column 2 would need source column 4, which does not exist.
    EXPECT_EQ(dc.At(0, 0), Gray(12));
    EXPECT_EQ(dc.At(1, 2), Gray(33));
    EXPECT_EQ(dc.At(2, 0), kWhite);
    dc.Fill(kWhite);
    // The origin shifts logical (0, 0) to device (1, 2), while At reads device pixels. Only the
    // block's top-left 2 x 1 pixels fit on the 3 x 3 bitmap.
    SetViewportOrgEx(dc.hdc, 1, 2, nullptr);
    StretchDIBits(dc.hdc, 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(dc.At(0, 2), kWhite);
    EXPECT_EQ(dc.At(1, 2), Gray(0));
    EXPECT_EQ(dc.At(2, 2), Gray(1));
    EXPECT_EQ(dc.At(1, 1), kWhite);
}

TEST(GdiBlit, DegenerateAndUnofferedCallsDrawNothing)
{
    const Dib dib = CodedGray(4, 4, true);
    MemoryDC dc(4, 4);
    const void* bits = dib.bits.data();
    const BITMAPINFO* info = dib.Info();
    // Each call in this run spoils one thing in an otherwise drawable request: a zero extent, no
    // scan lines, a start line past the DIB, a null pointer, palette colours, a negative width or
    // a raster operation other than SRCCOPY. A return of 0 is the only sign of refusal checked.
    EXPECT_EQ(SetDIBitsToDevice(dc.hdc, 0, 0, 0, 4, 0, 0, 0, 4, bits, info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc.hdc, 0, 0, 4, 0, 0, 0, 0, 4, bits, info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc.hdc, 0, 0, 4, 4, 0, 0, 0, 0, bits, info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc.hdc, 0, 0, 4, 4, 0, 0, 4, 4, bits, info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc.hdc, 0, 0, 4, 4, 0, 0, 0, 4, nullptr, info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc.hdc, 0, 0, 4, 4, 0, 0, 0, 4, bits, nullptr, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(dc.hdc, 0, 0, 4, 4, 0, 0, 0, 4, bits, info, DIB_PAL_COLORS), 0);
    EXPECT_EQ(StretchDIBits(dc.hdc, 0, 0, 0, 4, 0, 0, 4, 4, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc.hdc, 0, 0, 4, 4, 0, 0, 4, 0, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc.hdc, 0, 0, -4, 4, 0, 0, 4, 4, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc.hdc, 0, 0, 4, 4, 0, 0, 4, 4, bits, info, DIB_RGB_COLORS, 0x00EE0086), 0);
    EXPECT_EQ(StretchDIBits(dc.hdc, 0, 0, 4, 4, 0, 0, 4, 4, nullptr, info, DIB_RGB_COLORS, SRCCOPY), 0);
    // Four bits per pixel is a depth the blit turns down. Its zeroed bits and table would paint
    // black, so drawing it by mistake would be noticed below.
    Dib fourBits = MakeDib(4, 4, 4, true);
    EXPECT_EQ(StretchDIBits(dc.hdc, 0, 0, 4, 4, 0, 0, 4, 4, fourBits.bits.data(), fourBits.Info(),
                  DIB_RGB_COLORS, SRCCOPY),
        0);
    // One count covers every call above. The sources hold no white pixel (CodedGray's levels end
    // at 33 here), so anything drawn would lower the 16.
    EXPECT_EQ(dc.Count(kWhite), 16);
}

TEST(GdiBlit, AlphaBlendMixesAConstantAlphaFromASection)
{
    // An 8-bit section filled with SetDIBits before it is selected, as a blend source.
    Dib red = MakeDib(2, 2, 8, true);
    auto* table = reinterpret_cast<RGBQUAD*>(red.info.data() + sizeof(BITMAPINFOHEADER));
    // RGBQUAD lists blue first, so entry 1 is red and entry 2 is blue. Only pixel (1, 1) is blue,
    // which makes it recognisable when blended or stretched.
    table[1] = { 0, 0, 255, 0 };
    table[2] = { 255, 0, 0, 0 };
    red.Row(0)[0] = 1;
    red.Row(0)[1] = 1;
    red.Row(1)[0] = 1;
    red.Row(1)[1] = 2;
    // Taken before the source DC, the section and the destination exist, so the check at the end
    // can account for each of them.
    const size_t live = gdi::testing::LiveObjectCount();
    HDC source = CreateCompatibleDC(nullptr);
    void* sectionBits = nullptr;
    HBITMAP section = CreateDIBSection(source, red.Info(), DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(SetDIBits(source, section, 0, 2, red.bits.data(), red.Info(), DIB_RGB_COLORS), 2);
    // The previous bitmap is kept because it has to go back before the section can be deleted.
    const HGDIOBJ old = SelectObject(source, section);
    // A selected bitmap is not written.
    EXPECT_EQ(SetDIBits(source, section, 0, 2, red.bits.data(), red.Info(), DIB_RGB_COLORS), 0);

    MemoryDC dc(4, 4);
    const BLENDFUNCTION half { AC_SRC_OVER, 0, 127, 0 };
    EXPECT_TRUE(AlphaBlend(dc.hdc, 0, 0, 2, 2, source, 0, 0, 2, 2, half));
    // A constant alpha of 127 leaves 128 / 255 of the white: red's green and blue become 255 * 128
    // / 255 = 128, while its red stays 255. Pixel (1, 1) does the same with blue.
    EXPECT_EQ(dc.At(0, 0), RGB(255, 128, 128));
    EXPECT_EQ(dc.At(1, 1), RGB(128, 128, 255));
    EXPECT_EQ(dc.At(2, 2), kWhite);
    // Stretched: a source pixel covers 2 x 2, from (1, 1) of the source.
    dc.Fill(RGB(0, 0, 0));
    // At alpha 255 nothing of the black background remains, so the enlarged pixel must arrive as
    // exact blue.
    const BLENDFUNCTION opaque { AC_SRC_OVER, 0, 255, 0 };
    EXPECT_TRUE(AlphaBlend(dc.hdc, 2, 2, 2, 2, source, 1, 1, 1, 1, opaque));
    EXPECT_EQ(dc.At(2, 2), RGB(0, 0, 255));
    EXPECT_EQ(dc.At(3, 3), RGB(0, 0, 255));
    EXPECT_EQ(dc.At(1, 1), RGB(0, 0, 0));

    struct Refused {
        const char* what;
        int xSrc, ySrc, srcWidth, srcHeight, destWidth;
        BLENDFUNCTION blend;
    };
    // Unlike the DIB calls, which clip, AlphaBlend fails when the source rectangle leaves the
    // bitmap: xSrc 1 plus width 2 passes the section's 2 columns. The last three rows spoil the
    // blend function instead.
    const Refused refused[] = {
        { "source past the right", 1, 0, 2, 2, 2, half },
        { "source above the top", 0, -1, 2, 2, 2, half },
        { "zero source", 0, 0, 0, 2, 2, half },
        { "negative destination", 0, 0, 2, 2, -2, half },
        { "blend flags", 0, 0, 2, 2, 2, { AC_SRC_OVER, 1, 127, 0 } },
        { "blend op", 0, 0, 2, 2, 2, { 1, 0, 127, 0 } },
        { "per-pixel alpha", 0, 0, 2, 2, 2, { AC_SRC_OVER, 0, 127, AC_SRC_ALPHA } },
    };
    dc.Fill(kWhite);
    for (const Refused& r : refused)
        EXPECT_FALSE(AlphaBlend(
            dc.hdc, 0, 0, r.destWidth, 2, source, r.xSrc, r.ySrc, r.srcWidth, r.srcHeight, r.blend))
            << r.what;
    // A memory DC with no section selected offers nothing to blend from, even for a single pixel.
    HDC empty = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(AlphaBlend(dc.hdc, 0, 0, 1, 1, empty, 0, 0, 1, 1, half));
    DeleteDC(empty);
    EXPECT_EQ(dc.Count(kWhite), 16);

    // Win32 does not delete a bitmap that is still selected into a DC, so the section is released
    // first. The object count below depends on this order.
    SelectObject(source, old);
    DeleteObject(section);
    DeleteDC(source);
    // What is left is the destination's DC and section.
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live + 2);
}

TEST(GdiBlit, SetDIBitsConvertsIntoA32BitSection)
{
    const Dib dib = CodedGray(3, 2, false);
    Dib target = MakeDib(3, 2, 32, true);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, target.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(SetDIBits(nullptr, section, 0, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 2);
    const auto* pixels = static_cast<const uint32_t*>(bits);
    // The top byte of a 32-bit pixel is unused, so it is masked off. Index 5 is row 1, column 2 of
    // three columns: level 12, or 0x0C in each channel. The bottom-up source has thus been turned
    // over into the top-down section.
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(pixels[5] & 0xFFFFFF, 0x0C0C0Cu);
    EXPECT_EQ(SetDIBits(nullptr, section, 2, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(nullptr, section, 0, 0, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 0);
    // The section owns the memory behind bits, so pixels must not be read after this.
    DeleteObject(section);
}

TEST(GdiBlit, OnACairoContextOnlyTheClipIsPainted)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 6, 6);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 1, 1, 3, 3);
    cairo_clip(cr);
    HDC hdc = gdi::CreateDCOverCairo(cr, {});
    const Dib dib = CodedGray(6, 6, true);
    StretchDIBits(hdc, 0, 0, 6, 6, 0, 0, 6, 6, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    DeleteDC(hdc);
    // Cairo requires a flush before an image surface's memory is read directly.
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF;
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 4;
            const uint32_t level = static_cast<uint32_t>(10 * y + x);
            // A new cairo image surface is zeroed, so pixels outside the clip stay 0. RGB24 leaves
            // the top byte undefined, hence the mask above.
            EXPECT_EQ(p, inside ? level << 16 | level << 8 | level : 0u) << x << "," << y;
        }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A blit through a DC over cairo lands where cairo itself would put the block,
// however the context stands: straight into an image surface the block meets 1:1,
// or painted where the context scales, clips to more than one rectangle, or draws
// into a group. Every pixel of the surface is checked, alpha too on ARGB32.
TEST(GdiBlit, OnACairoContextTheBlockLandsWhereCairoPutsIt)
{
    // Larger than any block drawn here, the scaled one reaching 8, so that stray pixels to the
    // right of or below a block still land on the surface and are seen.
    constexpr int kSide = 10;
    // Copies the gray level into all three channels: (3, 2) is level 23, or 0x171717. The signed
    // 64-bit type keeps -1 apart from every colour.
    const auto level = [](int x, int y) { return static_cast<int64_t>(10 * y + x) * 0x010101; };
    const struct {
        const char* name;
        cairo_format_t format;
        // Runs before the DC is made, so the blit meets the context already moved, scaled, clipped
        // or redirected.
        std::function<void(cairo_surface_t*, cairo_t*)> setUp;
        // The expected 0x00RRGGBB of device pixel (x, y), or -1 where nothing is drawn.
        std::function<int64_t(int, int)> expected;
    } cases[] = {
        { "unclipped", CAIRO_FORMAT_RGB24, [](cairo_surface_t*, cairo_t*) {},
            [&](int x, int y) -> int64_t { return x < 4 && y < 4 ? level(x, y) : -1; } },
        { "opaque on ARGB32", CAIRO_FORMAT_ARGB32, [](cairo_surface_t*, cairo_t*) {},
            [&](int x, int y) -> int64_t { return x < 4 && y < 4 ? level(x, y) : -1; } },
        { "translated", CAIRO_FORMAT_RGB24, [](cairo_surface_t*, cairo_t* cr) { cairo_translate(cr, 2, 1); },
            [&](int x, int y) -> int64_t {
                return x >= 2 && x < 6 && y >= 1 && y < 5 ? level(x - 2, y - 1) : -1;
            } },
        { "device offset", CAIRO_FORMAT_RGB24,
            [](cairo_surface_t* surface, cairo_t*) { cairo_surface_set_device_offset(surface, 3, 2); },
            [&](int x, int y) -> int64_t {
                return x >= 3 && x < 7 && y >= 2 && y < 6 ? level(x - 3, y - 2) : -1;
            } },
        { "scaled", CAIRO_FORMAT_RGB24, [](cairo_surface_t*, cairo_t* cr) { cairo_scale(cr, 2, 2); },
            [&](int x, int y) -> int64_t { return x < 8 && y < 8 ? level(x / 2, y / 2) : -1; } },
        { "clipped to an L", CAIRO_FORMAT_RGB24,
            [](cairo_surface_t*, cairo_t* cr) {
                // Both rectangles are wound the same way, so under cairo's default winding rule
                // their overlap stays inside. The clip is the union, an L that no single rectangle
                // can describe.
                cairo_rectangle(cr, 0, 0, 2, 4);
                cairo_rectangle(cr, 0, 0, 4, 2);
                cairo_clip(cr);
            },
            [&](int x, int y) -> int64_t {
                return (x < 2 && y < 4) || (x < 4 && y < 2) ? level(x, y) : -1;
            } },
        { "clipped to the block's corner", CAIRO_FORMAT_RGB24,
            [](cairo_surface_t*, cairo_t* cr) {
                cairo_rectangle(cr, 1, 1, 2, 2);
                cairo_clip(cr);
            },
            [&](int x, int y) -> int64_t { return x >= 1 && x < 3 && y >= 1 && y < 3 ? level(x, y) : -1; } },
        { "into a group", CAIRO_FORMAT_ARGB32,
            [](cairo_surface_t*, cairo_t* cr) {
                // The clip spans x 1 to 5, and cairo sizes a group's surface by the clip, so the
                // group's own pixel (0, 0) is not the context's. Columns 1 to 3 of the block
                // remain.
                cairo_rectangle(cr, 1, 0, 5, 5);
                cairo_clip(cr);
                cairo_push_group(cr);
            },
            [&](int x, int y) -> int64_t { return x >= 1 && x < 4 && y < 4 ? level(x, y) : -1; } },
    };
    const Dib dib = CodedGray(4, 4, true);
    for (const auto& c : cases) {
        cairo_surface_t* surface = cairo_image_surface_create(c.format, kSide, kSide);
        cairo_t* cr = cairo_create(surface);
        c.setUp(surface, cr);
        HDC hdc = gdi::CreateDCOverCairo(cr, {});
        ASSERT_NE(hdc, nullptr) << c.name;
        // The result is the 4 lines supplied in every case, even where the clip hides part of the
        // block.
        EXPECT_EQ(
            SetDIBitsToDevice(hdc, 0, 0, 4, 4, 0, 0, 0, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 4)
            << c.name;
        DeleteDC(hdc);
        // The target differs from the surface only while a group is open. Its content reaches the
        // surface only when the group is popped and painted.
        if (cairo_get_group_target(cr) != surface) {
            cairo_pop_group_to_source(cr);
            cairo_paint(cr);
        }
        cairo_destroy(cr);
        cairo_surface_set_device_offset(surface, 0, 0);
        cairo_surface_flush(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x);
                const int64_t want = c.expected(x, y);
                // On ARGB32 a drawn pixel must be fully opaque and an untouched one fully
                // transparent, so a blit that left alpha at 0 fails here. RGB24 has no alpha to
                // compare.
                const uint32_t alpha = c.format == CAIRO_FORMAT_ARGB32 ? (want < 0 ? 0u : 0xFF000000u) : 0u;
                EXPECT_EQ(p & (c.format == CAIRO_FORMAT_ARGB32 ? 0xFFFFFFFFu : 0x00FFFFFFu),
                    (want < 0 ? 0u : static_cast<uint32_t>(want)) | alpha)
                    << c.name << " at " << x << "," << y;
            }
        cairo_surface_destroy(surface);
    }
}
