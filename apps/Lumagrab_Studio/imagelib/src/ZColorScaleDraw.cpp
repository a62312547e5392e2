// The colour-scale road: an 8-bit gray image shown through a 256-colour lookup.
#include "imagelib/ZColorScaleDraw.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gdi/Gdi.h>

#include "imagelib/ZErrors.h"
#include "imagelib/ZLibraryLock.h"
#include "imagelib/ZThreadContext.h"

namespace {

// Draws an 8-bit gray image at the origin of a device context, coloured through a 256-entry
// lookup. ZDrawImageInWindow first has the lookup stored as the DIB colour table, then a palette
// selected where the device uses one, and ZDrawDib blits and puts the old palette back. These
// steps share the thread context, so they must run in this order on one thread. Failures travel
// through the library's error code, which is cleared before each of the first steps and tested
// after it.
constexpr const char* kTraceName = "ZDrawImageInWindow ( BW8 Image)";

// The DC on which this thread's last ZSelectDrawPalette replaced a palette; the
// palette goes back there only.
thread_local HDC t_savedPaletteDC = nullptr;

} // namespace

void ZSetDrawLookup(const ZC24Vector& lookup)
{
    ZThreadContext* context = ZGetThreadContext();
    // Checked before the context, so a wrong length is reported in any case and leaves the colour
    // table as it was.
    if (lookup.GetNumElements() != 256) {
        ZSetError(Z_ERROR_VECTOR_ELEMENTS);
        return;
    }
    if (context == nullptr)
        return;
    const ZC24* colours = lookup.GetElements();
    for (int i = 0; i < 256; ++i)
        context->m_DibInfo.bmiColors[i] = { colours[i].un8Blue, colours[i].un8Green, colours[i].un8Red, 0 };
}

void ZSelectDrawPalette(HDC hdc)
{
    ZThreadContext* context = ZGetThreadContext();
    if (context == nullptr || (GetDeviceCaps(hdc, RASTERCAPS) & RC_PALETTE) == 0)
        return;
    ZLogPalette256& log = context->m_GrayLogPalette;
    // The entry count doubles as the "already built" flag. If CreatePalette fails it is not tried
    // again, and later draws on this thread leave at the null check below.
    if (log.palNumEntries == 0) {
        // Built once per thread, from the colour table of this first draw.
        log.palNumEntries = 256;
        for (int32_t k = 0; k < 256; ++k) {
            // Entry k takes the colour of level ZPaletteOrderLevel(k), not of level k. The fields
            // are copied by name because RGBQUAD starts with blue and PALETTEENTRY with red.
            const RGBQUAD& c = context->m_DibInfo.bmiColors[ZPaletteOrderLevel(k)];
            log.palPalEntry[k] = { c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved };
        }
        context->m_hGrayPalette = CreatePalette(log.Log());
    }
    if (context->m_hGrayPalette == nullptr)
        return;
    // SelectPalette returns the palette it replaced, or null on failure. It must come before
    // RealizePalette, which maps the palette currently selected in the DC.
    context->m_hSavedPalette = SelectPalette(hdc, context->m_hGrayPalette, FALSE);
    t_savedPaletteDC = context->m_hSavedPalette != nullptr ? hdc : nullptr;
    RealizePalette(hdc);
}

// Zero stands for a default: zoomY follows zoomX, sourceWidth becomes rowLength and sourceHeight
// becomes lines.
void ZDrawDib(int32_t lines, HDC hdc, const void* bits, int32_t bitsPerPixel, float zoomX, float zoomY,
    int32_t rowLength, int32_t sourceX, int32_t sourceYOffset, int32_t sourceWidth, int32_t sourceHeight,
    UINT colorUse)
{
    ZThreadContext* context = ZGetThreadContext();
    if (context == nullptr)
        return;
    if (zoomY == 0.0f)
        zoomY = zoomX;
    if (sourceWidth == 0)
        sourceWidth = rowLength;
    if (sourceHeight == 0)
        sourceHeight = lines;
    BITMAPINFOHEADER& header = context->m_DibInfo.bmiHeader;
    // The negative height marks the rows as top-down, so the first row in memory is the top one.
    // With BI_BITFIELDS, GDI reads the colour masks from the start of the colour table.
    header = { sizeof(BITMAPINFOHEADER), rowLength, -lines, 1, static_cast<WORD>(bitsPerPixel),
        bitsPerPixel == 16 ? BI_BITFIELDS : BI_RGB, 0, 0, 0, 0, 0 };
    // 480 lines with offset 100 and height 200 give 180; the full height with offset 0 gives 0.
    const int32_t sourceY = lines - sourceYOffset - sourceHeight;
    // Not-a-number fails the comparisons and infinity fails isfinite. Nothing is drawn then, but
    // the palette is still put back below.
    const bool usable = zoomX > 0.0f && std::isfinite(zoomX) && zoomY > 0.0f && std::isfinite(zoomY);
    if (usable && zoomX == 1.0f && zoomY == 1.0f) {
        SetDIBitsToDevice(hdc, 0, 0, static_cast<DWORD>(sourceWidth), static_cast<DWORD>(sourceHeight),
            sourceX, sourceY, 0, static_cast<UINT>(lines), bits, context->m_DibInfo.Info(), colorUse);
    } else if (usable) {
        auto scaled = [](int32_t size, float zoom) {
            // Fractions are dropped, so 101 at zoom 0.5 gives 50. The cap is needed because
            // converting a double beyond the int32_t range is undefined.
            const double value = static_cast<double>(size) * zoom;
            return value >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(value);
        };
        SetStretchBltMode(hdc, COLORONCOLOR);
        StretchDIBits(hdc, 0, 0, scaled(sourceWidth, zoomX), scaled(sourceHeight, zoomY), sourceX, sourceY,
            sourceWidth, sourceHeight, bits, context->m_DibInfo.Info(), colorUse, SRCCOPY);
    }
    // Only the palette this thread's draw replaced on this very DC goes back.
    if (context->m_hSavedPalette != nullptr && t_savedPaletteDC == hdc)
        SelectPalette(hdc, context->m_hSavedPalette, FALSE);
    // Cleared even when the DC did not match, so a later draw cannot select a stale handle.
    context->m_hSavedPalette = nullptr;
    t_savedPaletteDC = nullptr;
}

void ZDrawImageInWindow(ZImage<ZBW8>& image, HDC hdc, const ZC24Vector& lookup, float zoomX, float zoomY)
{
    if (zoomY == 0.0f)
        zoomY = zoomX;
    ZClearError();
    const uint8_t* bits = image.GetImagePtr(0, 0);
    if (bits == nullptr) {
        ZReport(Z_ERROR_NO_IMAGE_MEMORY, kTraceName);
        return;
    }
    ZClearError();
    ZSetDrawLookup(lookup);
    if (ZGetError() != 0) {
        ZTrace(kTraceName);
        return;
    }
    ZClearError();
    ZSelectDrawPalette(hdc);
    if (ZGetError() != 0) {
        ZTrace(kTraceName);
        return;
    }
    const int32_t pitch = image.GetPitch();
    const int32_t bytesPerPixel = image.GetBitsPerPixel() / 8;
    // GDI expects each row to start on a 32-bit boundary. The pitch serves as the DIB width and
    // the image width as the drawn part: pitch 104 with width 101 draws 101 pixels and skips 3.
    if (pitch % 4 == 0) {
        ZDrawDib(image.GetHeight(), hdc, bits, 8, zoomX, zoomY, pitch / bytesPerPixel, 0, 0, image.GetWidth(),
            image.GetHeight(), DIB_RGB_COLORS);
        return;
    }
    // Adopted rows that are not whole 32-bit words: drawn from a copy whose rows are.
    const int32_t padded = (pitch + 3) / 4 * 4;
    // A pitch of 101 becomes 104 here. The copy has to live until ZDrawDib returns, as the blit
    // reads from it.
    std::vector<uint8_t> copy(static_cast<size_t>(padded) * static_cast<size_t>(image.GetHeight()));
    for (int32_t y = 0; y < image.GetHeight(); ++y)
        std::memcpy(copy.data() + static_cast<size_t>(padded) * y, bits + static_cast<int64_t>(pitch) * y,
            static_cast<size_t>(pitch));
    ZDrawDib(image.GetHeight(), hdc, copy.data(), 8, zoomX, zoomY, padded, 0, 0, image.GetWidth(),
        image.GetHeight(), DIB_RGB_COLORS);
}

// The lock is taken first and so is held until the returned error code has been read. An image
// without memory returns the code GetImagePtr left.
template <typename Pixel>
int32_t ZImage<Pixel>::Draw(
    HDC hdc, const ZC24Vector& lookup, float zoomX, float zoomY) requires std::same_as<Pixel, ZBW8>
{
    ZLibraryLockGuard lock;
    if (zoomY == 0.0f)
        zoomY = zoomX;
    if (GetImagePtr(0, 0) == nullptr)
        return ZGetError();
    ZClearError();
    ZDrawImageInWindow(*this, hdc, lookup, zoomX, zoomY);
    if (ZGetError() != 0)
        ZTrace("ZImageBW8::Draw ( Color Scale)");
    return ZGetError();
}

// The template body is visible only here, so other translation units need this instantiation to
// link.
template int32_t ZImage<ZBW8>::Draw(HDC, const ZC24Vector&, float, float);
