// Objects, selection, deletion, palettes and device capabilities of the drawing layer.
#include <vector>

#include <gtest/gtest.h>

#include "gdi/CairoDC.h"
#include "gdi/GdiTesting.h"
#include "gdi/TestMemoryDC.h"

using gdi::testing::MemoryDC;

namespace {

// A handle that was valid once: stale handles are refused like made-up ones.
HGDIOBJ DeadPen()
{
    // The pen is made and freed here, so the live object count ends where it began; only the
    // handle's value is left.
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    DeleteObject(pen);
    return pen;
}

// A header with room for a full colour table, as the platform reads one.
struct FullInfo {
    // Has to stay the first member, with the colours right behind it: Info() reinterprets the
    // whole struct as a BITMAPINFO, which is laid out that way.
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// The colour table stays zeroed. A negative height is passed through as it is and means rows
// stored from the top down.
FullInfo Header(LONG width, LONG height, WORD bits, DWORD compression = BI_RGB)
{
    FullInfo info {};
    info.header = { sizeof(BITMAPINFOHEADER), width, height, 1, bits, compression, 0, 0, 0, 0, 0 };
    return info;
}

} // namespace

TEST(GdiObjects, BadHandlesAreRefusedEverywhere)
{
    // Counted before DeadPen() runs; its pen comes and goes, so any difference at the end is an
    // object that one of the refused calls left behind.
    const size_t live = gdi::testing::LiveObjectCount();
    for (HGDIOBJ bad : { static_cast<HGDIOBJ>(nullptr), reinterpret_cast<HGDIOBJ>(0x1234), DeadPen() }) {
        // The same bad value serves as a DC and as an object, so both kinds of lookup have to
        // refuse it.
        HDC hdc = static_cast<HDC>(bad);
        POINT point {};
        SIZE size {};
        RECT rect { 0, 0, 10, 10 };
        LOGPEN log {};
        // Null is a valid argument here: it asks for a memory DC compatible with the screen.
        // Calling it would create a DC that nobody deletes, and the count at the end would be off.
        if (bad != nullptr) {
            EXPECT_EQ(CreateCompatibleDC(hdc), nullptr) << bad;
        }
        EXPECT_FALSE(DeleteDC(hdc));
        EXPECT_FALSE(DeleteObject(bad));
        // The brush is a valid stock object, so the null answer can only come from the DC handle.
        EXPECT_EQ(SelectObject(hdc, GetStockObject(NULL_BRUSH)), nullptr);
        EXPECT_EQ(GetCurrentObject(hdc, OBJ_PEN), nullptr);
        EXPECT_EQ(GetObject(bad, sizeof log, &log), 0);
        EXPECT_EQ(GetObjectType(bad), 0u);
        EXPECT_EQ(GetDeviceCaps(hdc, RASTERCAPS), 0);
        EXPECT_FALSE(SetViewportOrgEx(hdc, 1, 1, &point));
        EXPECT_FALSE(GetViewportOrgEx(hdc, &point));
        EXPECT_EQ(SelectPalette(hdc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE), nullptr);
        // Failure is GDI_ERROR and not 0, because 0 is a proper answer: a true-colour device
        // realizes no entries.
        EXPECT_EQ(RealizePalette(hdc), GDI_ERROR);
        EXPECT_FALSE(MoveToEx(hdc, 0, 0, nullptr));
        EXPECT_FALSE(LineTo(hdc, 3, 3));
        EXPECT_FALSE(Rectangle(hdc, 0, 0, 3, 3));
        EXPECT_FALSE(Ellipse(hdc, 0, 0, 3, 3));
        EXPECT_FALSE(Arc(hdc, 0, 0, 3, 3, 0, 0, 3, 3));
        EXPECT_EQ(GetPixel(hdc, 0, 0), CLR_INVALID);
        EXPECT_EQ(SetPixel(hdc, 0, 0, 0), CLR_INVALID);
        // The colour setters answer the previous colour, and 0 would mean black, so failure needs
        // CLR_INVALID. The mode setters below can use 0, which is no valid mode.
        EXPECT_EQ(SetTextColor(hdc, 0), CLR_INVALID);
        EXPECT_EQ(SetBkColor(hdc, 0), CLR_INVALID);
        EXPECT_EQ(SetBkMode(hdc, OPAQUE), 0);
        EXPECT_EQ(SetStretchBltMode(hdc, COLORONCOLOR), 0);
        EXPECT_FALSE(GetTextExtentPoint32A(hdc, "A", 1, &size));
        EXPECT_EQ(DrawTextA(hdc, "A", 1, &rect, DT_CENTER), 0);
        // With a null buffer the call asks for the number of entries; a bad palette has 0.
        EXPECT_EQ(GetPaletteEntries(static_cast<HPALETTE>(bad), 0, 0, nullptr), 0u);
    }
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
}

TEST(GdiObjects, StockAndSelectedObjectsAreNotDeleted)
{
    // The count is compared after the inner block has ended and its MemoryDC is gone, so the DC's
    // own objects do not disturb it.
    const size_t live = gdi::testing::LiveObjectCount();
    {
        MemoryDC dc(4, 4);
        for (int stock : { WHITE_BRUSH, NULL_BRUSH, BLACK_PEN, NULL_PEN, SYSTEM_FONT, DEFAULT_PALETTE })
            EXPECT_FALSE(DeleteObject(GetStockObject(stock))) << stock;
        EXPECT_EQ(GetStockObject(12345), nullptr);

        HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
        HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
        // SelectObject answers the object it replaces. The caller keeps it, since selecting it
        // back is what frees the new pen for deletion.
        const HGDIOBJ oldPen = SelectObject(dc.hdc, pen);
        const HGDIOBJ oldBrush = SelectObject(dc.hdc, brush);
        // A fresh DC starts with the black stock pen and the white stock brush.
        EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
        EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH));
        EXPECT_EQ(GetCurrentObject(dc.hdc, OBJ_PEN), pen);
        EXPECT_FALSE(DeleteObject(pen));
        EXPECT_FALSE(DeleteObject(brush));
        // A DC is not deleted as an object, nor an object as a DC.
        EXPECT_FALSE(DeleteObject(dc.hdc));
        EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(pen)));
        // Getting the pen back here also shows that the refused DeleteObject left it selected and
        // alive.
        EXPECT_EQ(SelectObject(dc.hdc, oldPen), pen);
        EXPECT_EQ(SelectObject(dc.hdc, oldBrush), brush);
        EXPECT_TRUE(DeleteObject(pen));
        EXPECT_TRUE(DeleteObject(brush));
        // The handle is stale after the first deletion, so a second one is refused.
        EXPECT_FALSE(DeleteObject(pen));
    }
    // Deleting a DC gives back what it held: the objects can go.
    HDC hdc = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 3, 0);
    SelectObject(hdc, pen);
    EXPECT_FALSE(DeleteObject(pen));
    // The old pen was not selected back first; deleting the DC alone ends the pen's selection, and
    // the same DeleteObject that failed above now succeeds.
    EXPECT_TRUE(DeleteDC(hdc));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
}

TEST(GdiObjects, PensAnswerTheirLogicalForm)
{
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(10, 20, 30));
    LOGPEN log {};
    // A null buffer asks for the size needed. A buffer even one byte short gets 0 below.
    EXPECT_EQ(GetObject(pen, sizeof log, nullptr), static_cast<int>(sizeof(LOGPEN)));
    EXPECT_EQ(GetObject(pen, sizeof log - 1, &log), 0);
    ASSERT_EQ(GetObject(pen, sizeof log, &log), static_cast<int>(sizeof(LOGPEN)));
    EXPECT_EQ(log.lopnStyle, static_cast<UINT>(PS_SOLID));
    // The width is a POINT of which only x carries the value.
    EXPECT_EQ(log.lopnWidth.x, 3);
    EXPECT_EQ(log.lopnColor, RGB(10, 20, 30));
    EXPECT_EQ(GetObjectType(pen), static_cast<DWORD>(OBJ_PEN));
    DeleteObject(pen);
    // Styles this layer does not draw are refused, not drawn solid.
    EXPECT_EQ(CreatePen(1 /* dashed */, 1, 0), nullptr);
}

TEST(GdiObjects, ABitmapSitsInOneMemoryDCAtATime)
{
    MemoryDC first(2, 2);
    HDC second = CreateCompatibleDC(first.hdc);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetObjectType(second), static_cast<DWORD>(OBJ_MEMDC));
    // The bitmap is still selected in the first DC. For the same reason it cannot be deleted
    // below.
    EXPECT_EQ(SelectObject(second, first.bitmap), nullptr);
    // A palette is selected with SelectPalette only.
    EXPECT_EQ(SelectObject(second, GetStockObject(DEFAULT_PALETTE)), nullptr);
    EXPECT_FALSE(DeleteObject(first.bitmap));
    DeleteDC(second);
}

TEST(GdiObjects, DibSectionsRefuseWhatThePlatformRefuses)
{
    struct Case {
        const char* what;
        FullInfo info;
        UINT usage;
    };
    // Starts from a header that would be accepted and spoils one field, so that the refusal can
    // only be due to that field.
    FullInfo planes = Header(4, 4, 8);
    planes.header.biPlanes = 2;
    FullInfo small = Header(4, 4, 8);
    // One byte less than the 40 of a BITMAPINFOHEADER.
    small.header.biSize = 39;
    // Each row departs from an acceptable request in one respect. The last one would need 2^20 *
    // 2^20 * 4 = 2^42 bytes of pixels.
    const Case cases[] = {
        { "width 0", Header(0, 4, 32), DIB_RGB_COLORS },
        { "negative width", Header(-4, 4, 32), DIB_RGB_COLORS },
        { "height 0", Header(4, 0, 32), DIB_RGB_COLORS },
        { "0 bits", Header(4, 4, 0), DIB_RGB_COLORS },
        { "2 bits", Header(4, 4, 2), DIB_RGB_COLORS },
        { "4 bits (not offered)", Header(4, 4, 4), DIB_RGB_COLORS },
        { "64 bits", Header(4, 4, 64), DIB_RGB_COLORS },
        { "bit fields on 24 bits", Header(4, 4, 24, BI_BITFIELDS), DIB_RGB_COLORS },
        { "bit fields on 8 bits", Header(4, 4, 8, BI_BITFIELDS), DIB_RGB_COLORS },
        { "compression 1", Header(4, 4, 8, 1), DIB_RGB_COLORS },
        { "two planes", planes, DIB_RGB_COLORS },
        { "short header", small, DIB_RGB_COLORS },
        { "palette indices", Header(4, 4, 8), DIB_PAL_COLORS },
        { "too large", Header(1 << 20, 1 << 20, 32), DIB_RGB_COLORS },
    };
    const size_t live = gdi::testing::LiveObjectCount();
    for (const Case& c : cases) {
        // Starts as a non-null junk value, so the check below proves that a refused call writes
        // null to the caller's pointer.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, c.info.Info(), c.usage, &bits, nullptr, 0), nullptr) << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
    // The depths that are accepted. The height of -2 shows that a negative height is fine, while a
    // negative width is refused above.
    for (WORD bits : { 1, 8, 16, 24, 32 }) {
        const FullInfo ok = Header(3, -2, bits);
        void* memory = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, ok.Info(), DIB_RGB_COLORS, &memory, nullptr, 0);
        EXPECT_NE(bitmap, nullptr) << bits;
        EXPECT_NE(memory, nullptr) << bits;
        DeleteObject(bitmap);
    }
}

TEST(GdiObjects, PalettesAreSelectedRealizedAndRead)
{
    MemoryDC dc(2, 2);
    // LOGPALETTE already contains one entry, so this has room for four; three are used.
    std::vector<uint8_t> storage(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
    auto* log = reinterpret_cast<LOGPALETTE*>(storage.data());
    log->palVersion = 0x300;
    log->palNumEntries = 3;
    log->palPalEntry[0] = { 1, 2, 3, 0 };
    log->palPalEntry[1] = { 4, 5, 6, 0 };
    log->palPalEntry[2] = { 7, 8, 9, 0 };
    HPALETTE palette = CreatePalette(log);
    ASSERT_NE(palette, nullptr);

    // The valid buffer is reused with one field spoiled at a time. The version is put back before
    // the count is set to 0, so each refusal has a single cause.
    log->palVersion = 0x200;
    EXPECT_EQ(CreatePalette(log), nullptr);
    log->palVersion = 0x300;
    log->palNumEntries = 0;
    EXPECT_EQ(CreatePalette(log), nullptr);
    EXPECT_EQ(CreatePalette(nullptr), nullptr);

    PALETTEENTRY read[3] {};
    // A null buffer asks for the total number of entries.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 3u);
    // Five entries are asked for from index 1, but only 1 and 2 exist, so two are copied: read[0]
    // is { 4, 5, 6 } and read[1] is { 7, 8, 9 }. The clamping also keeps the copy inside read,
    // which holds three.
    EXPECT_EQ(GetPaletteEntries(palette, 1, 5, read), 2u);
    EXPECT_EQ(read[0].peRed, 4);
    EXPECT_EQ(read[1].peBlue, 9);
    // Index 3 is just past the last entry, which leaves nothing to copy.
    EXPECT_EQ(GetPaletteEntries(palette, 3, 1, read), 0u);

    const HPALETTE defaultPalette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(SelectPalette(dc.hdc, palette, FALSE), defaultPalette);
    EXPECT_EQ(GetCurrentObject(dc.hdc, OBJ_PAL), palette);
    EXPECT_FALSE(DeleteObject(palette));
    // A true-colour device realizes nothing; a palette device maps every entry.
    EXPECT_EQ(RealizePalette(dc.hdc), 0u);
    EXPECT_EQ(GetDeviceCaps(dc.hdc, RASTERCAPS) & RC_PALETTE, 0);
    // Switches the same DC to act as a palette device; the palette selected above stays selected
    // and is realized below with its 3 entries.
    ASSERT_TRUE(gdi::testing::SetPaletteDevice(dc.hdc, true));
    EXPECT_EQ(GetDeviceCaps(dc.hdc, RASTERCAPS) & RC_PALETTE, RC_PALETTE);
    EXPECT_EQ(GetDeviceCaps(dc.hdc, SIZEPALETTE), 256);
    EXPECT_EQ(RealizePalette(dc.hdc), 3u);
    // Selecting the default palette back releases ours, so the deletion refused earlier now works.
    EXPECT_EQ(SelectPalette(dc.hdc, defaultPalette, FALSE), palette);
    EXPECT_TRUE(DeleteObject(palette));
}

TEST(GdiObjects, DeviceCapabilitiesAndState)
{
    MemoryDC dc(7, 5);
    EXPECT_EQ(GetDeviceCaps(dc.hdc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(dc.hdc, LOGPIXELSX), 96);
    // The resolution of a memory DC is the size of its bitmap, here 7 x 5.
    EXPECT_EQ(GetDeviceCaps(dc.hdc, HORZRES), 7);
    EXPECT_EQ(GetDeviceCaps(dc.hdc, VERTRES), 5);
    EXPECT_EQ(GetDeviceCaps(dc.hdc, RASTERCAPS) & (RC_STRETCHDIB | RC_DIBTODEV), RC_STRETCHDIB | RC_DIBTODEV);

    POINT previous {};
    EXPECT_TRUE(SetViewportOrgEx(dc.hdc, 3, -2, &previous));
    EXPECT_EQ(previous.x, 0);
    POINT now {};
    EXPECT_TRUE(GetViewportOrgEx(dc.hdc, &now));
    EXPECT_EQ(now.x, 3);
    EXPECT_EQ(now.y, -2);
    EXPECT_FALSE(GetViewportOrgEx(dc.hdc, nullptr));

    // Setters answer the value they replace, so these lines also pin the defaults: black text on
    // an opaque white background, and BLACKONWHITE for stretching.
    EXPECT_EQ(SetTextColor(dc.hdc, RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(GetTextColor(dc.hdc), RGB(1, 2, 3));
    EXPECT_EQ(SetBkColor(dc.hdc, RGB(4, 5, 6)), RGB(255, 255, 255));
    EXPECT_EQ(GetBkColor(dc.hdc), RGB(4, 5, 6));
    EXPECT_EQ(SetBkMode(dc.hdc, TRANSPARENT), OPAQUE);
    // 3 lies past TRANSPARENT (1) and OPAQUE (2). It is refused with 0, and the mode read next is
    // still the one set before.
    EXPECT_EQ(SetBkMode(dc.hdc, 3), 0);
    EXPECT_EQ(GetBkMode(dc.hdc), TRANSPARENT);
    EXPECT_EQ(SetStretchBltMode(dc.hdc, COLORONCOLOR), BLACKONWHITE);
    // 0 and 5 lie just outside the valid modes 1 to 4; neither changes the mode.
    EXPECT_EQ(SetStretchBltMode(dc.hdc, 0), 0);
    EXPECT_EQ(SetStretchBltMode(dc.hdc, 5), 0);
    EXPECT_EQ(GetStretchBltMode(dc.hdc), COLORONCOLOR);
}

TEST(GdiObjects, ADCOverCairoFollowsItsToolkitsPenAndLeavesTheContextAlone)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(surface);
    // A translation and a source colour unlike cairo's defaults, so the checks below can tell
    // whether drawing through the HDC left them as they were.
    cairo_translate(cr, 2, 1);
    cairo_set_source_rgb(cr, 0.25, 0.5, 0.75);
    gdi::ToolkitTools tools;
    tools.pen = { PS_SOLID, { 1, 0 }, RGB(255, 0, 0) };
    const size_t live = gdi::testing::LiveObjectCount();
    // The callback captures tools by reference, so tools has to outlive the handle. It hands over
    // the current tools whenever it is called, which is how a later change reaches the DC.
    HDC hdc = gdi::CreateDCOverCairo(cr, [&tools](gdi::ToolkitTools& now) { now = tools; });
    ASSERT_NE(hdc, nullptr);
    EXPECT_EQ(GetObjectType(hdc), static_cast<DWORD>(OBJ_DC));
    // No bitmap in a DC that is not a memory DC.
    EXPECT_EQ(GetCurrentObject(hdc, OBJ_BITMAP), nullptr);

    MoveToEx(hdc, 0, 0, nullptr);
    LineTo(hdc, 3, 0);
    // The toolkit's pen changes after the handle was taken: the next call follows it.
    tools.pen.lopnColor = RGB(0, 0, 255);
    MoveToEx(hdc, 0, 2, nullptr);
    LineTo(hdc, 3, 2);
    LOGPEN log {};
    GetObject(GetCurrentObject(hdc, OBJ_PEN), sizeof log, &log);
    EXPECT_EQ(log.lopnColor, RGB(0, 0, 255));

    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    EXPECT_EQ(matrix.x0, 2);
    EXPECT_EQ(matrix.y0, 1);
    double r = 0, g = 0, b = 0, a = 0;
    cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a);
    EXPECT_EQ(r, 0.25);
    EXPECT_EQ(cairo_get_antialias(cr), CAIRO_ANTIALIAS_DEFAULT);
    // The cairo context remains the caller's: it is destroyed separately at the end of the test.
    EXPECT_TRUE(DeleteDC(hdc));
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live);

    // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // RGB24 uses 32 bits a pixel with the top byte unused, hence the mask. Red is the high byte
    // here and the low byte in a COLORREF, so RGB(255, 0, 0) reads as 0xFF0000.
    auto at = [&](int x, int y) {
        return *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF;
    };
    // In the context's user space: moved by its translation.
    EXPECT_EQ(at(2, 1), 0xFF0000u);
    // The line covers x = 0 to 2, which the translation by 2 moves to 2 to 4.
    EXPECT_EQ(at(4, 1), 0xFF0000u);
    EXPECT_EQ(at(5, 1), 0u); // end point left out
    EXPECT_EQ(at(2, 3), 0x0000FFu);
    EXPECT_EQ(gdi::CreateDCOverCairo(nullptr, {}), nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
