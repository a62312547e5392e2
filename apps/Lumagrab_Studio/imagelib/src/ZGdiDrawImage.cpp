// The GDI adapter's DrawImage and its steps: plane copies, colouring, palettes, the blit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gdi/Gdi.h>

#include "ZRegionMath.h"
#include "imagelib/GDIDrawAdapter.h"
#include "imagelib/ZDrawPixels.h"

namespace {

// A zoom the blit can use: above 0 and finite.
bool DrawableZoom(float zoomX, float zoomY)
{
    // Not a number fails the comparison with 0, so it is refused along with infinity.
    return zoomX > 0.0f && std::isfinite(zoomX) && zoomY > 0.0f && std::isfinite(zoomY);
}

// Opacity held to 0 .. 1; not a number counts as opaque.
double ClampOpacity(double opacity)
{
    // Tested by name because comparisons with not a number are false, and it would otherwise pass
    // through unchanged.
    if (std::isnan(opacity) || opacity > 1.0)
        return 1.0;
    return opacity < 0.0 ? 0.0 : opacity;
}

// Copies one chosen byte of each source pixel (`stride` bytes apart) into an 8-bit image.
void CopyBytePlane(const ZGenericROI& source, ZImage<ZBW8>& destination, int32_t stride, int32_t byte)
{
    const uint8_t* base = source.GetImagePtr(0, 0);
    if (base == nullptr || destination.IsVoid())
        return;
    // Held in 64 bits so that pitch times row cannot overflow on large images.
    const int64_t pitch = source.GetPitch();
    // Only the area common to both images is copied, so neither is overrun when their sizes
    // differ.
    const int32_t width = std::min(source.GetWidth(), destination.GetWidth());
    const int32_t height = std::min(source.GetHeight(), destination.GetHeight());
    for (int32_t y = 0; y < height; ++y) {
        // Rows by the exact pitch: adopted memory may have any.
        const uint8_t* in = base + pitch * y + byte;
        uint8_t* out = destination.GetImagePtr(0, y);
        for (int32_t x = 0; x < width; ++x)
            out[x] = in[static_cast<int64_t>(x) * stride];
    }
}

// The most significant byte of 16- or 32-bit gray, into an 8-bit image of its size.
void CopyGrayPlane(const ZGenericROI& source, ZImage<ZBW8>& gray)
{
    gray.SetSize(source.GetWidth(), source.GetHeight());
    // Type 2 has two bytes a pixel; the callers send only types 2 and 3 here, so the other branch
    // means four bytes.
    if (source.GetDataType() == 2)
        ZCopyHighBytePlane(source, gray);
    else
        ZCopyFourthBytePlane(source, gray);
}

// Builds (once) and selects a palette on a palette device; answers the one it replaced.
template <typename Fill> HPALETTE SelectBuiltPalette(ZDrawPalette& palette, HDC hdc, Fill fill)
{
    if ((GetDeviceCaps(hdc, RASTERCAPS) & RC_PALETTE) == 0)
        return nullptr;
    // An entry count of 0 marks a palette not built yet. After a failed CreatePalette the count is
    // no longer 0, so a later call does not try again and answers null.
    if (palette.log.palNumEntries == 0) {
        fill(palette.log);
        palette.handle = CreatePalette(palette.log.Log());
    }
    if (palette.handle == nullptr)
        return nullptr;
    // The caller must select the returned palette back before it deletes the new one.
    const HPALETTE previous = SelectPalette(hdc, palette.handle, FALSE);
    RealizePalette(hdc);
    return previous;
}

// Rows padded to whole 32-bit words and whole pixels: a DIB row of `pitch` bytes is
// exactly as long as the platform computes from its pixel count.
bool ConformingPitch(int32_t pitch, int32_t bitsPerPixel)
{
    // 12 is the smallest length that holds both whole 32-bit words and whole 3-byte pixels; pixels
    // of the other depths fit evenly into 4 bytes.
    const int32_t unit = bitsPerPixel == 24 ? 12 : 4;
    return pitch > 0 && pitch % unit == 0;
}

int32_t ConformingPitchFor(int32_t pitch, int32_t bitsPerPixel)
{
    // Rounds up to the next conforming length: a pitch of 50 becomes 60 at 24 bits and 52 at 8
    // bits.
    const int32_t unit = bitsPerPixel == 24 ? 12 : 4;
    return (pitch + unit - 1) / unit * unit;
}

// The blit of ZBlitDib over rows that start at `pixels`.
void BlitRows(int32_t lines, ZDibInfo& header, const uint8_t* pixels, HDC hdc, int32_t bitsPerPixel,
    float zoomX, float zoomY, int32_t rowLength, int32_t xOrigin, int32_t yOrigin, int32_t width,
    int32_t height, double opacity)
{
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // The full padded row in pixels, not the region's width, since the platform works out the
    // distance between rows from it.
    header.bmiHeader.biWidth = rowLength;
    // A negative height marks the rows as stored from the top down.
    header.bmiHeader.biHeight = -lines;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
    // With BI_BITFIELDS the platform takes three channel masks from the start of the colour table,
    // which is how the 5-5-5 and 5-6-5 layouts are told apart.
    header.bmiHeader.biCompression = bitsPerPixel == 16 ? BI_BITFIELDS : BI_RGB;
    header.bmiHeader.biSizeImage = 0;
    header.bmiHeader.biXPelsPerMeter = 0;
    header.bmiHeader.biYPelsPerMeter = 0;
    header.bmiHeader.biClrUsed = 0;
    header.bmiHeader.biClrImportant = 0;
    const bool unscaled = zoomX == 1.0f && zoomY == 1.0f;
    const int32_t destWidth = unscaled ? width : ZRegionMath::Truncate(static_cast<double>(width) * zoomX);
    const int32_t destHeight = unscaled ? height : ZRegionMath::Truncate(static_cast<double>(height) * zoomY);
    // The source rectangle's y counts from the DIB's bottom line.
    const int32_t sourceY = ZRegionMath::Saturate(static_cast<int64_t>(lines) - yOrigin - height);
    // An exact comparison works because ClampOpacity returns the literal 1.0 for opaque input.
    if (opacity == 1.0) {
        if (unscaled) {
            // With 100 lines, a region 30 high at y 10 gets sourceY 100 - 10 - 30 = 60.
            SetDIBitsToDevice(hdc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), xOrigin,
                sourceY, 0, static_cast<UINT>(lines), pixels, header.Info(), DIB_RGB_COLORS);
        } else {
            // Drops surplus lines when shrinking instead of merging their colours.
            SetStretchBltMode(hdc, COLORONCOLOR);
            StretchDIBits(hdc, 0, 0, destWidth, destHeight, xOrigin, sourceY, width, height, pixels,
                header.Info(), DIB_RGB_COLORS, SRCCOPY);
        }
        return;
    }
    // AlphaBlend reads from a device context, so the rows first go into a bitmap selected into a
    // memory one.
    HDC memory = CreateCompatibleDC(nullptr);
    void* sectionBits = nullptr;
    HBITMAP section = CreateDIBSection(memory, header.Info(), DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    if (memory != nullptr && section != nullptr) {
        SetDIBits(memory, section, 0, static_cast<UINT>(lines), pixels, header.Info(), DIB_RGB_COLORS);
        const HGDIOBJ old = SelectObject(memory, section);
        // The fraction is cut off, so 0.5 gives 127. The last 0 means that only this constant
        // opacity counts, not an alpha byte in the pixels.
        const BLENDFUNCTION blend { AC_SRC_OVER, 0, static_cast<BYTE>(opacity * 255.0), 0 };
        // Takes yOrigin rather than sourceY, because device context coordinates count from the
        // top.
        AlphaBlend(hdc, 0, 0, destWidth, destHeight, memory, xOrigin, yOrigin, width, height, blend);
        // The section must be out of the context before it can be deleted.
        SelectObject(memory, old);
    }
    if (section != nullptr)
        DeleteObject(section);
    if (memory != nullptr)
        DeleteDC(memory);
}

} // namespace

// Each round halves the gaps left by the one before, so the first palette entries already span the
// whole gray range, which helps when a device can give only some of them a place.
int32_t ZPaletteOrderLevel(int32_t k)
{
    // Level k of the sequence 128; 64, 192; 32, 96, 160, 224; ...; 1, 3, ..., 255; 0.
    if (k <= 0)
        return 128;
    if (k >= 255)
        return 0;
    // For k = 5 the groups start at 0, 1 and 3, so the loop stops with first 3 and step 32, and
    // the result is 32 + 2 * 64 = 160.
    int32_t step = 128;
    int32_t first = 0; // index of the first level with this step
    int32_t count = 1;
    while (k >= first + count) {
        first += count;
        count *= 2;
        step /= 2;
    }
    return step + (k - first) * 2 * step;
}

void ZCopyHighBytePlane(const ZGenericROI& source, ZImage<ZBW8>& destination)
{
    // The samples are little-endian, so the high byte comes second: 0x1234 is stored as 34 12 and
    // gives 0x12.
    CopyBytePlane(source, destination, 2, 1);
}

void ZCopyFourthBytePlane(const ZGenericROI& source, ZImage<ZBW8>& destination)
{
    // Byte 3 is the highest of a little-endian 32-bit sample: 0x12345678 gives 0x12.
    CopyBytePlane(source, destination, 4, 3);
}

// Scales the tint by each 8-bit gray value, so black stays black and white takes the full tint.
// The caller sizes the destination first; only the common area is written.
void ZColorizeGray(Corvane::DrawColor tint, const ZGenericROI& source, ZImage<ZC24>& destination)
{
    destination.SetColorSystem(Z_COLOR_SYSTEM_RGB);
    if (source.GetImagePtr(0, 0) == nullptr || destination.IsVoid())
        return;
    constexpr float kOver255 = 1.0f / 255.0f;
    // The masks hold each channel to 0 .. 255, so the scaled products fit a byte.
    const int32_t red = tint.red & 0xFF;
    const int32_t green = tint.green & 0xFF;
    const int32_t blue = tint.blue & 0xFF;
    const int32_t width = std::min(source.GetWidth(), destination.GetWidth());
    const int32_t height = std::min(source.GetHeight(), destination.GetHeight());
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = source.GetImagePtr(0, y);
        uint8_t* out = destination.GetImagePtr(0, y);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t g = in[x];
            // Bytes go out as blue, green, red. Gray 200 with a channel of 100 gives 20000 / 255 =
            // 78.4, stored as 78.
            out[3 * x] = static_cast<uint8_t>(static_cast<float>(g * blue) * kOver255);
            out[3 * x + 1] = static_cast<uint8_t>(static_cast<float>(g * green) * kOver255);
            out[3 * x + 2] = static_cast<uint8_t>(static_cast<float>(g * red) * kOver255);
        }
    }
}

// The header's 256 colours must be filled in before the call, since the palette is copied from
// them.
HPALETTE ZSelectGrayPalette(ZDrawPalette& palette, HDC hdc, const ZDibInfo& header)
{
    return SelectBuiltPalette(palette, hdc, [&header](ZLogPalette256& log) {
        log.palNumEntries = 256;
        for (int32_t k = 0; k < 256; ++k) {
            const RGBQUAD& c = header.bmiColors[ZPaletteOrderLevel(k)];
            log.palPalEntry[k] = { c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved };
        }
    });
}

HPALETTE ZSelectColorCubePalette(ZDrawPalette& palette, HDC hdc)
{
    return SelectBuiltPalette(palette, hdc, [](ZLogPalette256& log) {
        // Six levels a channel, 51 apart from 0 to 255, make 6 * 6 * 6 entries. Red 1, green 2,
        // blue 3 lands at 36 + 12 + 3 = 51 and holds (51, 102, 153).
        log.palNumEntries = 216;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    log.palPalEntry[r * 36 + g * 6 + b] = { static_cast<BYTE>(51 * r),
                        static_cast<BYTE>(51 * g), static_cast<BYTE>(51 * b), 0 };
    });
}

// Draws a region out of its top parent's pixels. The origins give the region's place in that
// parent, and rowLength is the parent's row in pixels. Rows of conforming length are passed on as
// they are; others go through a padded copy of just the rows needed.
void ZBlitDib(int32_t lines, ZDibInfo& header, const ZGenericROI& topParent, HDC hdc, int32_t bitsPerPixel,
    float zoomX, float zoomY, int32_t rowLength, int32_t xOrigin, int32_t yOrigin, int32_t width,
    int32_t height, double opacity)
{
    // A vertical zoom of 0 means the same as the horizontal one, so it is replaced before the zoom
    // check would refuse it.
    if (zoomY == 0.0f)
        zoomY = zoomX;
    // A region 0 wide or high has nothing to draw (not the whole row or all lines).
    if (width <= 0 || height <= 0 || lines <= 0 || rowLength <= 0 || !DrawableZoom(zoomX, zoomY))
        return;
    const uint8_t* pixels = topParent.GetImagePtr(0, 0);
    if (pixels == nullptr)
        return;
    opacity = ClampOpacity(opacity);
    const int32_t pitch = topParent.GetPitch();
    if (ConformingPitch(pitch, bitsPerPixel)) {
        BlitRows(lines, header, pixels, hdc, bitsPerPixel, zoomX, zoomY, rowLength, xOrigin, yOrigin, width,
            height, opacity);
        return;
    }
    // Rows the platform would read at another length than the image's: the region's
    // rows go through a copy whose rows are padded as a DIB's are.
    const int32_t first = std::max(yOrigin, 0);
    // The sum is made in 64 bits and cut at the last line: y 10, height 30 and 25 lines give rows
    // 10 to 24.
    const int32_t last
        = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(yOrigin) + height, lines));
    if (first >= last || pitch <= 0)
        return;
    const int32_t padded = ConformingPitchFor(pitch, bitsPerPixel);
    std::vector<uint8_t> copy(static_cast<size_t>(padded) * static_cast<size_t>(last - first));
    for (int32_t y = first; y < last; ++y)
        std::memcpy(copy.data() + static_cast<size_t>(padded) * (y - first),
            pixels + static_cast<int64_t>(pitch) * y, static_cast<size_t>(pitch));
    // The copy starts at row `first`, so the y origin moves with it, while x stays because whole
    // rows were copied. The row length follows the padding: 60 bytes at 24 bits are 20 pixels.
    BlitRows(last - first, header, copy.data(), hdc, bitsPerPixel, zoomX, zoomY,
        static_cast<int32_t>(static_cast<int64_t>(padded) * 8 / bitsPerPixel), xOrigin, yOrigin - first,
        width, height, opacity);
}

namespace Corvane {

// Applies the pan by moving the viewport origin, so the blit can always draw at 0, 0. Every return
// after that move puts the old origin back, and a new one must do the same. Tinted and deep gray
// data is converted to a simpler image and drawn by a second call.
void GDIDrawAdapter::DrawImage(
    ZGenericROI* object, float zoomX, float zoomY, int32_t panX, int32_t panY, double opacity, DrawColor tint)
{
    if (object == nullptr || object->IsVoid())
        return;
    if (zoomY == 0.0f)
        zoomY = zoomX;
    if (!DrawableZoom(zoomX, zoomY))
        return;
    opacity = ClampOpacity(opacity);
    POINT origin {};
    // Without the old origin the move could not be undone, so nothing is changed.
    if (!GetViewportOrgEx(m_hDC, &origin))
        return;
    SetViewportOrgEx(m_hDC, ZRegionMath::Saturate(static_cast<int64_t>(origin.x) + panX),
        ZRegionMath::Saturate(static_cast<int64_t>(origin.y) + panY), nullptr);
    const int32_t dataType = object->GetDataType();
    const int32_t width = object->GetWidth();
    const int32_t height = object->GetHeight();

    // A tint colours gray data, and only when blending.
    if (!tint.IsCurrent() && opacity != 1.0 && dataType >= 0 && dataType <= 3) {
        if (dataType != 0) {
            ZImage<ZC24> coloured;
            coloured.SetSize(width, height);
            if (dataType == 1) {
                ZColorizeGray(tint, *object, coloured);
            } else {
                ZImage<ZBW8> gray;
                CopyGrayPlane(*object, gray);
                ZColorizeGray(tint, gray, coloured);
            }
            // The pan is 0 because the viewport has already moved; passing it again would shift
            // the image twice.
            DrawImage(&coloured, zoomX, zoomY, 0, 0, opacity, DrawColor::Current());
        }
        SetViewportOrgEx(m_hDC, origin.x, origin.y, nullptr);
        return;
    }

    ZDibInfo header {};
    ZDrawPalette palette;
    HPALETTE previous = nullptr;
    int32_t bitCount = 0;
    switch (dataType) {
    case 0:
        bitCount = 1;
        // The header starts zeroed, so entry 0 is already black and only white has to be set.
        header.bmiColors[1] = { 255, 255, 255, 0 };
        break;
    case 1:
        bitCount = 8;
        for (int i = 0; i < 256; ++i)
            header.bmiColors[i] = { static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0 };
        // Must follow the loop, which fills the colours that the palette copies.
        previous = ZSelectGrayPalette(palette, m_hDC, header);
        break;
    case 2:
    case 3: {
        // Shown by their most significant byte; the requested opacity is not applied.
        ZImage<ZBW8> gray;
        CopyGrayPlane(*object, gray);
        // The copy is of type 1, so this second call takes the 8-bit case and goes no deeper.
        DrawImage(&gray, zoomX, zoomY, 0, 0, 1.0, DrawColor::Current());
        SetViewportOrgEx(m_hDC, origin.x, origin.y, nullptr);
        return;
    }
    case 4:
    case 5: {
        bitCount = 16;
        const DWORD masks[2][3] = { { 0x7C00, 0x03E0, 0x001F }, { 0xF800, 0x07E0, 0x001F } };
        // Lays the three masks over the first colour entries, each also 4 bytes: 5-5-5 for type 4,
        // 5-6-5 for type 5.
        std::memcpy(header.bmiColors, masks[dataType - 4], sizeof masks[0]);
        previous = ZSelectColorCubePalette(palette, m_hDC);
        break;
    }
    case 6:
    case 7:
        bitCount = dataType == 6 ? 24 : 32;
        previous = ZSelectColorCubePalette(palette, m_hDC);
        break;
    default:
        // Types that are not drawn.
        SetViewportOrgEx(m_hDC, origin.x, origin.y, nullptr);
        return;
    }

    // A region shares its top parent's memory, so the blit starts from the parent's first pixel
    // and uses the region's total offsets.
    if (const ZGenericROI* top = object->GetTopParent()) {
        // Converts the pitch from bytes to pixels: 64 bytes are 512 pixels at 1 bit and 16 at 32
        // bits.
        const int64_t rowLength = static_cast<int64_t>(top->GetPitch()) * 8 / bitCount;
        ZBlitDib(object->GetTotalHeight(), header, *top, m_hDC, bitCount, zoomX, zoomY,
            ZRegionMath::Saturate(rowLength), object->GetTotalOrgX(), object->GetTotalOrgY(), width, height,
            opacity);
    }
    // The old palette goes back first, as a palette should not be deleted while it is selected.
    if (palette.handle != nullptr) {
        if (previous != nullptr)
            SelectPalette(m_hDC, previous, FALSE);
        DeleteObject(palette.handle);
    }
    SetViewportOrgEx(m_hDC, origin.x, origin.y, nullptr);
}

} // namespace Corvane
