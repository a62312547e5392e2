// Reading device-independent bitmaps: header checks, row addressing, pixel conversion.
#include "Dib.h"

#include <bit>
#include <cstring>

#include "GdiObjects.h"

namespace gdi::internal {

namespace {

const uint8_t* ColourTable(const BITMAPINFO* info)
{
    return reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
}

int ColourCount(const BITMAPINFOHEADER& h)
{
    if (h.biBitCount > 8)
        return 0;
    const int full = 1 << h.biBitCount;
    return h.biClrUsed == 0 || h.biClrUsed > static_cast<DWORD>(full) ? full : static_cast<int>(h.biClrUsed);
}

// A channel of `width` bits widened to 8 by repeating its bits.
inline uint32_t Widen(uint32_t value, int width)
{
    if (width <= 0)
        return 0;
    if (width >= 8)
        return value >> (width - 8);
    uint32_t out = 0;
    for (int shift = 8 - width; shift > -width; shift -= width)
        out |= shift >= 0 ? value << shift : value >> -shift;
    return out & 0xFFu;
}

} // namespace

bool ParseDib(const BITMAPINFO* info, UINT usage, const char* function, DibView& view)
{
    if (info == nullptr)
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0
        || h.biHeight == INT32_MIN)
        return false;
    if (usage != DIB_RGB_COLORS) {
        Unsupported(function, "a colour table of palette indices");
        return false;
    }
    switch (h.biBitCount) {
    case 1:
    case 8:
    case 24:
        if (h.biCompression != BI_RGB)
            return false;
        break;
    case 16:
    case 32:
        if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)
            return false;
        break;
    case 4:
        Unsupported(function, "a 4-bit DIB");
        return false;
    default:
        return false;
    }
    view.width = h.biWidth;
    view.lines = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    view.topDown = h.biHeight < 0;
    view.bitCount = h.biBitCount;
    view.stride = (static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    if (h.biBitCount <= 8) {
        const uint8_t* table = ColourTable(info);
        const int count = ColourCount(h);
        for (int i = 0; i < 256; ++i) {
            RGBQUAD q {};
            if (i < count)
                std::memcpy(&q, table + 4 * i, sizeof q);
            view.colours[i]
                = static_cast<uint32_t>(q.rgbRed) << 16 | static_cast<uint32_t>(q.rgbGreen) << 8 | q.rgbBlue;
        }
    } else if (h.biBitCount != 24) {
        if (h.biCompression == BI_BITFIELDS) {
            // Masks follow a 40-byte header; larger headers hold them inside.
            const uint8_t* at
                = h.biSize >= 52 ? reinterpret_cast<const uint8_t*>(info) + 40 : ColourTable(info);
            std::memcpy(view.masks, at, sizeof view.masks);
        } else if (h.biBitCount == 16) {
            view.masks[0] = 0x7C00;
            view.masks[1] = 0x03E0;
            view.masks[2] = 0x001F;
        } else {
            view.masks[0] = 0xFF0000;
            view.masks[1] = 0x00FF00;
            view.masks[2] = 0x0000FF;
        }
        for (int c = 0; c < 3; ++c) {
            view.shifts[c] = view.masks[c] == 0 ? 0 : std::countr_zero(view.masks[c]);
            view.widths[c] = std::popcount(view.masks[c]);
        }
    }
    return true;
}

size_t DibInfoSize(const BITMAPINFO* info)
{
    const BITMAPINFOHEADER& h = info->bmiHeader;
    size_t size = h.biSize;
    if (h.biBitCount <= 8)
        size += 4 * static_cast<size_t>(ColourCount(h));
    else if (h.biCompression == BI_BITFIELDS && h.biSize < 52)
        size += 12;
    return size;
}

void DibView::ConvertRow(int topRow, const int32_t* cols, int n, uint32_t* out) const
{
    const uint8_t* row = Row(topRow);
    switch (bitCount) {
    case 1:
        for (int i = 0; i < n; ++i)
            out[i] = colours[(row[cols[i] >> 3] >> (7 - (cols[i] & 7))) & 1];
        break;
    case 8:
        if (n > 0 && cols[n - 1] - cols[0] == n - 1) {
            // Unscaled: consecutive source pixels, no column table to read.
            const uint8_t* in = row + cols[0];
            for (int i = 0; i < n; ++i)
                out[i] = colours[in[i]];
        } else {
            for (int i = 0; i < n; ++i)
                out[i] = colours[row[cols[i]]];
        }
        break;
    case 24:
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = row + 3 * static_cast<size_t>(cols[i]);
            out[i] = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
        }
        break;
    case 16:
    case 32:
        for (int i = 0; i < n; ++i) {
            uint32_t p = 0;
            if (bitCount == 16) {
                uint16_t w;
                std::memcpy(&w, row + 2 * static_cast<size_t>(cols[i]), 2);
                p = w;
            } else {
                std::memcpy(&p, row + 4 * static_cast<size_t>(cols[i]), 4);
            }
            out[i] = Widen((p & masks[0]) >> shifts[0], widths[0]) << 16
                | Widen((p & masks[1]) >> shifts[1], widths[1]) << 8
                | Widen((p & masks[2]) >> shifts[2], widths[2]);
        }
        break;
    default:
        break;
    }
}

} // namespace gdi::internal
