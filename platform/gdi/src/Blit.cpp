// DIB blits: SetDIBitsToDevice, StretchDIBits, SetDIBits and AlphaBlend.
//
// A blit writes only the destination pixels inside the DC's clip box whose source pixel
// lies inside the DIB, and converts only those source pixels; nothing is allocated for
// the parts of a stretched rectangle that fall outside the clip box.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "Dib.h"
#include "GdiObjects.h"

using namespace gdi::internal;

namespace {

// The source index of each destination pixel along one axis, nearest neighbour:
// destination i of `destSize` takes source srcStart + floor(i * srcSize / destSize).
// Keeps the destination range [from, to) whose sources lie in [0, limit).
bool MapAxis(int64_t destStart, int64_t destSize, int64_t srcStart, int64_t srcSize, int64_t limit,
    int64_t clipFrom, int64_t clipTo, int64_t& from, int64_t& to)
{
    from = std::max(destStart, clipFrom);
    to = std::min(destStart + destSize, clipTo);
    if (from >= to)
        return false;
    auto source = [&](int64_t d) { return srcStart + (d - destStart) * srcSize / destSize; };
    // Sources grow with d: move the ends inward past sources outside the DIB.
    if (source(from) < 0) {
        // First d with source >= 0: (d - destStart) * srcSize >= -srcStart * destSize.
        const int64_t need = -srcStart * destSize;
        from = std::max(from, destStart + (need + srcSize - 1) / srcSize);
    }
    if (source(to - 1) >= limit) {
        // First d with source >= limit.
        const int64_t need = (limit - srcStart) * destSize;
        to = std::min(to, destStart + (need + srcSize - 1) / srcSize);
    }
    return from < to;
}

// Draws the source rectangle (srcX, srcTop, srcW, srcH; rows counted from the top)
// of `view` into the destination rectangle in device pixels. Answers the rows drawn.
int BlitView(DeviceContext& dc, const DibView& view, int64_t destX, int64_t destY, int64_t destW,
    int64_t destH, int64_t srcX, int64_t srcTop, int64_t srcW, int64_t srcH, uint8_t alpha)
{
    const RECT clip = dc.target->ClipBox();
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // The source rectangle itself is clipped to the DIB first.
    const int64_t srcRight = std::min<int64_t>(srcX + srcW, view.width);
    const int64_t srcBottom = std::min<int64_t>(srcTop + srcH, view.lines);
    if (!MapAxis(destX, destW, srcX, srcW, srcRight, clip.left, clip.right, x0, x1)
        || !MapAxis(destY, destH, srcTop, srcH, srcBottom, clip.top, clip.bottom, y0, y1))
        return 0;
    std::vector<int32_t> cols(static_cast<size_t>(x1 - x0));
    for (int64_t x = x0; x < x1; ++x)
        cols[static_cast<size_t>(x - x0)] = static_cast<int32_t>(srcX + (x - destX) * srcW / destW);
    const RECT block { static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x1),
        static_cast<LONG>(y1) };
    const int n = static_cast<int>(cols.size());
    GrayColumns gray;
    const bool shuffled = gray.Prepare(view, cols.data(), n);
    dc.target->PutBlock(block, alpha, [&](int y, uint32_t* row) {
        const int64_t srcRow = srcTop + (y - destY) * srcH / destH;
        if (shuffled)
            gray.ConvertRow(view, static_cast<int>(srcRow), cols.data(), n, row);
        else
            view.ConvertRow(static_cast<int>(srcRow), cols.data(), n, row);
    });
    return static_cast<int>(y1 - y0);
}

// Narrows a view to the band of scan lines startScan .. startScan + lines - 1 (counted
// from the bottom row) that `bits` holds. False when the band holds no line.
bool Band(DibView& view, const void* bits, UINT startScan, UINT lines)
{
    if (bits == nullptr || lines == 0 || startScan >= static_cast<UINT>(view.lines))
        return false;
    view.lines = static_cast<int>(std::min<uint64_t>(lines, static_cast<uint64_t>(view.lines) - startScan));
    view.bits = static_cast<const uint8_t*>(bits);
    return true;
}

} // namespace

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
    UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "SetDIBitsToDevice");
    DibView view;
    if (dc == nullptr || width == 0 || height == 0 || !ParseDib(info, usage, "SetDIBitsToDevice", view))
        return 0;
    if (!Band(view, bits, startScan, lines))
        return 0;
    // Source rows count from the bottom line of the band.
    const int64_t srcTop
        = static_cast<int64_t>(view.lines) - (static_cast<int64_t>(ySrc) - startScan) - height;
    BlitView(*dc, view, static_cast<int64_t>(xDest) + dc->viewportOrg.x,
        static_cast<int64_t>(yDest) + dc->viewportOrg.y, width, height, xSrc, srcTop, width, height, 255);
    return view.lines;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
    int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "StretchDIBits");
    DibView view;
    if (dc == nullptr || bits == nullptr || !ParseDib(info, usage, "StretchDIBits", view))
        return 0;
    if (rop != SRCCOPY) {
        Unsupported("StretchDIBits", "a raster operation other than SRCCOPY");
        return 0;
    }
    if (destWidth < 0 || destHeight < 0 || srcWidth < 0 || srcHeight < 0) {
        Unsupported("StretchDIBits", "mirroring");
        return 0;
    }
    if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0)
        return 0;
    view.bits = static_cast<const uint8_t*>(bits);
    const int64_t srcTop = static_cast<int64_t>(view.lines) - ySrc - srcHeight;
    BlitView(*dc, view, static_cast<int64_t>(xDest) + dc->viewportOrg.x,
        static_cast<int64_t>(yDest) + dc->viewportOrg.y, destWidth, destHeight, xSrc, srcTop, srcWidth,
        srcHeight, 255);
    return srcHeight;
}

int SetDIBits(
    HDC hdc, HBITMAP bitmap, UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    if (hdc != nullptr && FindDC(hdc) == nullptr)
        return 0;
    std::shared_ptr<Bitmap> target = FindAs<Bitmap>(bitmap, Kind::Bitmap);
    DibView source;
    // A bitmap selected into a DC is not written.
    if (target == nullptr || target->stock || target->selectedIn != nullptr
        || !ParseDib(info, usage, "SetDIBits", source) || !Band(source, bits, startScan, lines))
        return 0;
    DibView dest;
    ParseDib(target->Info(), DIB_RGB_COLORS, "SetDIBits", dest);
    dest.bits = target->bits.get();
    const BITMAPINFOHEADER& sh = info->bmiHeader;
    const BITMAPINFOHEADER& dh = target->Info()->bmiHeader;
    const bool sameFormat
        = sh.biBitCount == dh.biBitCount && std::memcmp(source.masks, dest.masks, sizeof source.masks) == 0;
    if (!sameFormat && !(dh.biBitCount == 32 && dh.biCompression == BI_RGB)) {
        Unsupported("SetDIBits", "converting into a bitmap of another format than 32 bits");
        return 0;
    }
    const int width = std::min(source.width, dest.width);
    std::vector<int32_t> cols;
    if (!sameFormat) {
        cols.resize(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x)
            cols[static_cast<size_t>(x)] = x;
    }
    // Scan line r of the band, counted from the bottom, is line startScan + r of the bitmap.
    int copied = 0;
    for (int r = 0; r < source.lines; ++r) {
        const int64_t destLine = static_cast<int64_t>(startScan) + r;
        if (destLine >= dest.lines)
            break;
        const int srcRow = source.lines - 1 - r;
        const int destRow = dest.lines - 1 - static_cast<int>(destLine);
        uint8_t* out = const_cast<uint8_t*>(dest.Row(destRow));
        if (sameFormat)
            std::memcpy(out, source.Row(srcRow), std::min(source.stride, dest.stride));
        else
            source.ConvertRow(srcRow, cols.data(), width, reinterpret_cast<uint32_t*>(out));
        ++copied;
    }
    return copied;
}

BOOL AlphaBlend(HDC hdcDest, int xDest, int yDest, int destWidth, int destHeight, HDC hdcSrc, int xSrc,
    int ySrc, int srcWidth, int srcHeight, BLENDFUNCTION blend)
{
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdcDest, "AlphaBlend");
    std::shared_ptr<DeviceContext> src = FindDC(hdcSrc);
    if (dc == nullptr || src == nullptr || blend.BlendOp != AC_SRC_OVER || blend.BlendFlags != 0
        || (blend.AlphaFormat & ~AC_SRC_ALPHA) != 0)
        return FALSE;
    if (blend.AlphaFormat == AC_SRC_ALPHA) {
        Unsupported("AlphaBlend", "per-pixel alpha");
        return FALSE;
    }
    if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return FALSE;
    std::shared_ptr<Bitmap> bitmap = FindAs<Bitmap>(src->bitmap, Kind::Bitmap);
    DibView view;
    if (!src->memory || bitmap == nullptr || bitmap->stock
        || !ParseDib(bitmap->Info(), DIB_RGB_COLORS, "AlphaBlend", view))
        return FALSE;
    view.bits = bitmap->bits.get();
    // The source rectangle, in the source DC's device pixels, lies inside its bitmap.
    const int64_t sx = static_cast<int64_t>(xSrc) + src->viewportOrg.x;
    const int64_t sy = static_cast<int64_t>(ySrc) + src->viewportOrg.y;
    if (sx < 0 || sy < 0 || sx + srcWidth > view.width || sy + srcHeight > view.lines)
        return FALSE;
    BlitView(*dc, view, static_cast<int64_t>(xDest) + dc->viewportOrg.x,
        static_cast<int64_t>(yDest) + dc->viewportOrg.y, destWidth, destHeight, sx, sy, srcWidth, srcHeight,
        blend.SourceConstantAlpha);
    return TRUE;
}
