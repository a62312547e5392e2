// The colour-scale road: gray levels through a lookup, zooms, palettes, failures.
#include <cstring>
#include <thread>
#include <vector>

#include <gdi/GdiTesting.h>
#include <gdi/TestMemoryDC.h>
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "imagelib/ZColorScaleDraw.h"
#include "imagelib/ZImage.h"

using gdi::testing::MemoryDC;

namespace {

// No lookup colour used here can equal it: green 0 needs level 255, whose red is 255 ^ 0x5A = 165,
// not 255.
constexpr COLORREF kBackground = RGB(255, 0, 255);

// Entry i: blue i, green 255 - i, red i ^ 0x5A (memory order blue, green, red).
ZC24Vector Lookup(int count = 256, int salt = 0x5A)
{
    // A count other than 256 builds a lookup the library must refuse. The salt changes red alone,
    // so two lookups can be told apart by one channel. Entry 256 wraps round to the same bytes as
    // entry 0.
    ZC24Vector lookup;
    for (int i = 0; i < count; ++i)
        lookup.AddElement(
            ZC24 { static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ salt) });
    return lookup;
}

// The screen colour of lookup entry `level`, for comparing with MemoryDC::At. Level 9 gives red 9
// ^ 0x5A = 83, green 246 and blue 9. The salt must be the one the lookup was built with.
COLORREF Shown(int level, int salt = 0x5A)
{
    return RGB(level ^ salt, 255 - level, level);
}

// The smallest rectangle holding every pixel that is not the background.
RECT Covered(const MemoryDC& dc)
{
    // Starts inside out, so the first drawn pixel sets all four sides. If nothing was drawn it is
    // returned as it is, with left and top at the DC's size and right and bottom at 0.
    RECT r { dc.width, dc.height, 0, 0 };
    for (int y = 0; y < dc.height; ++y)
        for (int x = 0; x < dc.width; ++x)
            if (dc.At(x, y) != kBackground) {
                r.left = std::min<LONG>(r.left, x);
                r.top = std::min<LONG>(r.top, y);
                // One is added because right and bottom are exclusive: a single pixel at (0, 0)
                // gives { 0, 0, 1, 1 }.
                r.right = std::max<LONG>(r.right, x + 1);
                r.bottom = std::max<LONG>(r.bottom, y + 1);
            }
    return r;
}

void Fill(ZImage<ZBW8>& image, int width, int height, uint8_t level)
{
    image.SetSize(width, height);
    // Each row is set through its own address because rows are longer than the width: a 640-wide
    // image has a pitch of 648, and its last 8 bytes are left alone.
    for (int y = 0; y < height; ++y)
        std::memset(image.GetImagePtr(0, y), level, static_cast<size_t>(width));
}

class ColorScale : public LibraryFixture { };

} // namespace

// Row 0 rises through the levels and row 1 falls, so every level is checked in two places and
// swapped or mirrored rows do not match.
TEST_F(ColorScale, EachGrayLevelTakesItsLookupColour)
{
    ZImage<ZBW8> ramp;
    ramp.SetSize(256, 2);
    for (int x = 0; x < 256; ++x) {
        *ramp.GetImagePtr(x, 0) = static_cast<uint8_t>(x);
        *ramp.GetImagePtr(x, 1) = static_cast<uint8_t>(255 - x);
    }
    // Four columns and two rows larger than the image, so that a blit running too far right or
    // down shows up in the two background checks at the end.
    MemoryDC dc(260, 4, kBackground);
    EXPECT_EQ(ramp.Draw(dc.hdc, Lookup(), 1.0f, 0.0f), 0);
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(dc.At(x, 0), Shown(x)) << x;
        EXPECT_EQ(dc.At(x, 1), Shown(255 - x)) << x;
    }
    EXPECT_EQ(dc.At(256, 0), kBackground);
    EXPECT_EQ(dc.At(0, 2), kBackground);
}

TEST_F(ColorScale, ZoomsCoverTheirScaledSize)
{
    struct Case {
        int width, height;
        float zoomX, zoomY;
        RECT covered;
    };
    // A zoomY of 0 takes zoomX for both axes: 640 x 480 at 1.5 covers 960 x 720. A zoomY of its
    // own scales the height alone, so 48 lines at 2.0 become 96.
    const Case cases[] = {
        { 640, 480, 1.0f, 0.0f, { 0, 0, 640, 480 } },
        { 640, 480, 1.5f, 0.0f, { 0, 0, 960, 720 } },
        { 640, 480, 0.5f, 0.0f, { 0, 0, 320, 240 } },
        { 64, 48, 1.0f, 2.0f, { 0, 0, 64, 96 } },
        { 64, 48, 1.0f, 1.0f, { 0, 0, 64, 48 } },
    };
    for (const Case& c : cases) {
        ZImage<ZBW8> image;
        Fill(image, c.width, c.height, 7);
        // Both widths get 8 bytes of padding per row, 640 to 648 and 64 to 72, so the drawing has
        // to step by the pitch and not by the width.
        ASSERT_EQ(image.GetPitch(), c.width == 640 ? 648 : 72);
        MemoryDC dc(1000, 760, kBackground);
        EXPECT_EQ(image.Draw(dc.hdc, Lookup(), c.zoomX, c.zoomY), 0);
        const RECT r = Covered(dc);
        EXPECT_EQ(r.left, c.covered.left) << c.zoomX << " " << c.zoomY;
        EXPECT_EQ(r.top, c.covered.top);
        EXPECT_EQ(r.right, c.covered.right) << c.zoomX << " " << c.zoomY;
        EXPECT_EQ(r.bottom, c.covered.bottom) << c.zoomX << " " << c.zoomY;
        // The bounding rectangle alone would miss holes, so the number of pixels in the expected
        // colour must also equal its area.
        EXPECT_EQ(dc.Count(Shown(7)), (r.right - r.left) * (r.bottom - r.top));
    }
}

TEST_F(ColorScale, ALookupWithout256EntriesFailsAndKeepsTheTable)
{
    ZImage<ZBW8> image;
    Fill(image, 8, 8, 3);
    MemoryDC dc(10, 10, kBackground);
    ASSERT_EQ(image.Draw(dc.hdc, Lookup(), 1.0f, 0.0f), 0);
    // A copy by value of the thread's DIB header, taken while it holds the table of the good draw.
    // The refused lookup has another salt, so even a partly copied table would differ in red.
    const ZDibInfo before = ZGetThreadContext()->m_DibInfo;
    dc.Fill(kBackground);
    // The code and the traces checked next have to come from the refused draw alone.
    Fresh();
    EXPECT_EQ(image.Draw(dc.hdc, Lookup(255, 0x11), 1.0f, 0.0f), Z_ERROR_VECTOR_ELEMENTS);
    EXPECT_EQ(ZGetError(), Z_ERROR_VECTOR_ELEMENTS);
    // Two names appear because Draw reports the failure as well as the window function under it,
    // the inner one first. A direct call to ZDrawImageInWindow leaves just its own name, as
    // ImagesWithoutMemory shows.
    EXPECT_EQ(Traced(), (Names { "ZDrawImageInWindow ( BW8 Image)", "ZImageBW8::Draw ( Color Scale)" }));
    EXPECT_EQ(dc.Count(kBackground), 100);
    EXPECT_EQ(
        std::memcmp(ZGetThreadContext()->m_DibInfo.bmiColors, before.bmiColors, sizeof before.bmiColors), 0);
    // ZSetDrawLookup alone sets the code without a trace.
    Fresh();
    ZSetDrawLookup(Lookup(257));
    EXPECT_EQ(ZGetError(), Z_ERROR_VECTOR_ELEMENTS);
    EXPECT_TRUE(Traced().empty());
}

TEST_F(ColorScale, ImagesWithoutMemory)
{
    ZImage<ZBW8> empty;
    MemoryDC dc(4, 4, kBackground);
    const ZC24Vector lookup = Lookup();
    // A pending code that differs from the one expected below. Draw on an image without memory
    // hands back this 5 and adds no trace, while the direct call to ZDrawImageInWindow replaces it
    // with its own code.
    ZSetError(5);
    EXPECT_EQ(empty.Draw(dc.hdc, lookup, 1.0f, 0.0f), 5);
    EXPECT_EQ(ZGetError(), 5);
    EXPECT_TRUE(Traced().empty());
    ZDrawImageInWindow(empty, dc.hdc, lookup, 1.0f, 0.0f);
    EXPECT_EQ(ZGetError(), Z_ERROR_NO_IMAGE_MEMORY);
    EXPECT_EQ(Traced(), (Names { "ZDrawImageInWindow ( BW8 Image)" }));
    EXPECT_EQ(dc.Count(kBackground), 16);
}

TEST_F(ColorScale, AdoptedRowsWithAnOddPitchDrawRight)
{
    // Declared before the image that adopts it, so it outlives the image. Rows are 642 bytes, not
    // a multiple of 4, so a blit that assumes rows padded to 32-bit words would drift by 2 bytes
    // per line.
    std::vector<uint8_t> buffer(642 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 642; ++x)
            buffer[static_cast<size_t>(y) * 642 + x] = static_cast<uint8_t>(x * 7 + y * 3);
    ZImage<ZBW8> image;
    // The pitch is passed in bits, hence 642 * 8. Two bytes at the end of each row lie outside the
    // 640 columns and must not reach the screen, which the check of column 640 confirms.
    image.SetImagePtr(640, 480, buffer.data(), 642 * 8);
    MemoryDC dc(660, 500, kBackground);
    EXPECT_EQ(image.Draw(dc.hdc, Lookup(), 1.0f, 0.0f), 0);
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            wrong += dc.At(x, y) != Shown(static_cast<uint8_t>(x * 7 + y * 3)) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(dc.At(640, 0), kBackground);
}

TEST_F(ColorScale, APaletteDeviceGetsTheFirstLookupsPaletteOnce)
{
    ZImage<ZBW8> image;
    Fill(image, 4, 4, 9);
    MemoryDC dc(8, 8, kBackground);
    ASSERT_TRUE(gdi::testing::SetPaletteDevice(dc.hdc, true));
    // Remembered so that the test can show that each draw selects the device's own palette back.
    const HGDIOBJ before = GetCurrentObject(dc.hdc, OBJ_PAL);
    EXPECT_EQ(image.Draw(dc.hdc, Lookup(), 1.0f, 0.0f), 0);
    ZThreadContext* context = ZGetThreadContext();
    const HPALETTE palette = context->m_hGrayPalette;
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(GetCurrentObject(dc.hdc, OBJ_PAL), before);
    PALETTEENTRY entries[256] {};
    ASSERT_EQ(GetPaletteEntries(palette, 0, 256, entries), 256u);
    // Slot k must hold the lookup colour of the given gray level. Slots do not follow level order:
    // they begin 128, 64, 192, so the first few already spread over the range, and the last two
    // hold the extremes 255 and 0.
    auto expectEntry = [&](int k, int level) {
        const COLORREF c = Shown(level);
        EXPECT_EQ(RGB(entries[k].peRed, entries[k].peGreen, entries[k].peBlue), c) << k;
        EXPECT_EQ(entries[k].peFlags, 0) << k;
    };
    expectEntry(0, 128);
    expectEntry(1, 64);
    expectEntry(2, 192);
    expectEntry(254, 255);
    expectEntry(255, 0);

    // A second lookup: the pixels follow it, the palette stays the first one's.
    EXPECT_EQ(image.Draw(dc.hdc, Lookup(256, 0x33), 1.0f, 0.0f), 0);
    // Level 9 now has red 9 ^ 0x33 = 58 where the first lookup gave 83, so this proves that the
    // colour table was replaced.
    EXPECT_EQ(dc.At(0, 0), Shown(9, 0x33));
    EXPECT_EQ(context->m_hGrayPalette, palette);
    // Read again because an equal handle does not rule out changed entries. Slot 0 keeps red 128 ^
    // 0x5A = 218; the second lookup would have made it 179.
    GetPaletteEntries(palette, 0, 256, entries);
    expectEntry(0, 128);
    EXPECT_EQ(GetCurrentObject(dc.hdc, OBJ_PAL), before);
}

TEST_F(ColorScale, ThePaletteGoesBackOnlyWhereItWasSelected)
{
    ZImage<ZBW8> image;
    Fill(image, 4, 4, 9);
    MemoryDC paletteDC(8, 8, kBackground);
    MemoryDC other(8, 8, kBackground);
    ASSERT_TRUE(gdi::testing::SetPaletteDevice(paletteDC.hdc, true));
    const HGDIOBJ defaultPalette = GetCurrentObject(other.hdc, OBJ_PAL);
    // This draw leaves two things in the thread context that the ZDrawDib calls below rely on: the
    // gray palette and the colour table.
    ASSERT_EQ(image.Draw(paletteDC.hdc, Lookup(), 1.0f, 0.0f), 0);
    // A later blit on a DC that never had the gray palette selects nothing into it.
    ZDrawDib(
        4, other.hdc, image.GetImagePtr(0, 0), 8, 1.0f, 0.0f, image.GetPitch(), 0, 0, 4, 4, DIB_RGB_COLORS);
    EXPECT_EQ(GetCurrentObject(other.hdc, OBJ_PAL), defaultPalette);
    // ZDrawDib was given no lookup, so the colour comes from the table left by the earlier draw.
    EXPECT_EQ(other.At(0, 0), Shown(9));
    // Selected on one DC, blitted on another: the first keeps it, the second is untouched.
    ZSelectDrawPalette(paletteDC.hdc);
    const HPALETTE gray = ZGetThreadContext()->m_hGrayPalette;
    ZDrawDib(
        4, other.hdc, image.GetImagePtr(0, 0), 8, 1.0f, 0.0f, image.GetPitch(), 0, 0, 4, 4, DIB_RGB_COLORS);
    EXPECT_EQ(GetCurrentObject(other.hdc, OBJ_PAL), defaultPalette);
    EXPECT_EQ(GetCurrentObject(paletteDC.hdc, OBJ_PAL), gray);
    // The gray palette belongs to the thread context, so it is taken out of this DC before the DC
    // goes. The default palette read from the other DC serves here too.
    SelectPalette(paletteDC.hdc, static_cast<HPALETTE>(defaultPalette), FALSE);
}

TEST_F(ColorScale, ContextsTakeTheirPalettesWithThem)
{
    // Taken before either context makes a palette; the later counts are relative to it. The live +
    // 1 further down also needs the main context to enter the test without a gray palette.
    const size_t live = gdi::testing::LiveObjectCount();
    // A worker thread's palette goes when the thread ends.
    std::thread worker([] {
        ZImage<ZBW8> image;
        Fill(image, 4, 4, 1);
        MemoryDC dc(4, 4, kBackground);
        gdi::testing::SetPaletteDevice(dc.hdc, true);
        image.Draw(dc.hdc, Lookup(), 1.0f, 0.0f);
        // Without this check the count after the join would also match if no palette had ever been
        // made.
        EXPECT_NE(ZGetThreadContext()->m_hGrayPalette, nullptr);
    });
    worker.join();
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
    // The main context's palette goes at process detach.
    {
        ZImage<ZBW8> image;
        Fill(image, 4, 4, 1);
        MemoryDC dc(4, 4, kBackground);
        gdi::testing::SetPaletteDevice(dc.hdc, true);
        image.Draw(dc.hdc, Lookup(), 1.0f, 0.0f);
    }
    // The image and the DC are gone with their scope, so the one extra object is the palette the
    // main context still holds.
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live + 1);
    ZTerminate();
    ZProcessEntry(Z_PROCESS_DETACH);
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
    // Attaches the library again, since other tests run in the same process after the detach.
    ZProcessEntry(Z_PROCESS_ATTACH);
}
