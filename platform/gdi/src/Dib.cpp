// Reading device-independent bitmaps: header checks, row addressing, pixel conversion.
#include "Dib.h"

#include <atomic>
#include <bit>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "gdi/GdiTesting.h"

#include "GdiObjects.h"

namespace gdi::internal {

namespace {

// Steps over biSize bytes and not sizeof(BITMAPINFOHEADER), so the table is also found behind a
// longer header.
const uint8_t* ColourTable(const BITMAPINFO* info)
{
    return reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
}

// A biClrUsed of 0, or one too large for the depth, means a full table. At 8 bits, 0 gives 256 and
// 16 gives 16; at 1 bit, 300 gives 2.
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
    // An empty mask has width 0; its channel reads as 0.
    if (width <= 0)
        return 0;
    if (width >= 8)
        return value >> (width - 8);
    uint32_t out = 0;
    // For the 5-bit value 22 the shifts are 3 and -2: 22 << 3 is 176, 22 >> 2 is 5, together 181.
    // A full channel comes out as 255, as 31 gives 248 | 7.
    for (int shift = 8 - width; shift > -width; shift -= width)
        out |= shift >= 0 ? value << shift : value >> -shift;
    return out & 0xFFu;
}

// Relaxed order is enough, since the flag guards no other data. Only Prepare acts on it, so a
// change during a blit leaves that blit on the loop it chose.
std::atomic<bool> g_wideLoopsAllowed { true };

bool ProcessorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // GCC and Clang also check that the system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels a group: the group's 16 source bytes in both 128-bit lanes, one
// shuffle making pixels 0-3 in lane 0 and 4-7 in lane 1.
__attribute__((target("avx2"))) void ShuffleGroups(
    const uint8_t* row, const int32_t* cols, const uint8_t* masks, int groups, uint32_t* out)
{
    for (int g = 0; g < groups; ++g) {
        // The byte shuffle picks only within its own 128-bit lane, so both lanes need the same 16
        // bytes. Prepare has checked that all 16 lie inside the row.
        const __m256i source = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + cols[8 * g])));
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 32 * g));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), _mm256_shuffle_epi8(source, mask));
    }
}
#else
// Lets ConvertRow build for other processors. WideLoops is false there, so Prepare never asks for
// a shuffle.
void ShuffleGroups(const uint8_t*, const int32_t*, const uint8_t*, int, uint32_t*) { }
#endif

} // namespace

// The processor is asked once, the switch on each call, so tests can change loops within one run.
bool WideLoops()
{
    static const bool processor = ProcessorHasAvx2();
    return processor && g_wideLoopsAllowed.load(std::memory_order_relaxed);
}

// True when at least one group can be shuffled; otherwise the caller uses DibView::ConvertRow. The
// masks hold offsets taken from `cols`, so ConvertRow must get the same view layout and columns.
bool GrayColumns::Prepare(const DibView& view, const int32_t* cols, int n)
{
    m_groups = 0;
    if (view.bitCount != 8 || !WideLoops())
        return false;
    // Only a plain gray ramp qualifies (entry 0x7F is 0x7F7F7F). Each pixel byte is then its own
    // red, green and blue, and copying it replaces the table lookup.
    for (uint32_t i = 0; i < 256; ++i)
        if (view.colours[i] != i * 0x010101u)
            return false;
    // A group takes the shuffle when its sources lie within 16 bytes after its first,
    // and those 16 bytes lie inside the row's pixels (never past the last line).
    while (8 * (m_groups + 1) <= n) {
        const int32_t* group = cols + 8 * m_groups;
        bool fits = static_cast<int64_t>(group[0]) + 16 <= view.width;
        // Offsets must be 0 to 15 to serve as shuffle indices. Halving a picture gives 0, 2 .. 14,
        // which fits; a third of the size reaches 21 and does not.
        for (int k = 0; k < 8 && fits; ++k)
            fits = group[k] >= group[0] && group[k] - group[0] < 16;
        // Stopping at the first misfit keeps the shuffled groups a prefix of the row, so one plain
        // loop can finish it.
        if (!fits)
            break;
        ++m_groups;
    }
    // An index byte with its top bit set makes the shuffle write 0. The loops below overwrite
    // three bytes of each pixel, so the fourth stays 0.
    m_masks.assign(static_cast<size_t>(m_groups) * 32, 0x80);
    for (int g = 0; g < m_groups; ++g)
        for (int k = 0; k < 8; ++k)
            for (int channel = 0; channel < 3; ++channel)
                m_masks[static_cast<size_t>(32 * g + 4 * k + channel)]
                    = static_cast<uint8_t>(cols[8 * g + k] - cols[8 * g]);
    return m_groups > 0;
}

void GrayColumns::ConvertRow(const DibView& view, int topRow, const int32_t* cols, int n, uint32_t* out) const
{
    const uint8_t* row = view.Row(topRow);
    ShuffleGroups(row, cols, m_masks.data(), m_groups, out);
    // Pixels after the last group go through the table: with n = 20 and two groups, these are 16
    // to 19.
    for (int i = 8 * m_groups; i < n; ++i)
        out[i] = view.colours[row[cols[i]]];
}

// Fills in all of the view but `bits`, which the caller sets. Malformed headers fail silently;
// well-formed ones this layer does not offer also log a line.
bool ParseDib(const BITMAPINFO* info, UINT usage, const char* function, DibView& view)
{
    if (info == nullptr)
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT32_MIN is refused because the height is negated below and that value has no positive
    // counterpart.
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
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits need 15 bytes and take 16.
    // Widening to size_t first keeps the product from overflowing an int.
    view.stride = (static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    if (h.biBitCount <= 8) {
        const uint8_t* table = ColourTable(info);
        const int count = ColourCount(h);
        // All 256 entries are set, with black beyond the table's end, so any pixel byte can index
        // `colours` without a range check.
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
        // For the mask 0x07E0 the shift is 5 and the width 6. An empty mask gets shift 0, because
        // countr_zero would answer 32 and shifting a 32-bit value that far is undefined.
        for (int c = 0; c < 3; ++c) {
            view.shifts[c] = view.masks[c] == 0 ? 0 : std::countr_zero(view.masks[c]);
            view.widths[c] = std::popcount(view.masks[c]);
        }
    }
    return true;
}

// Counts the header plus the table or masks behind it: 40 + 1024 bytes for a full 8-bit table, 40
// + 12 for bit fields. Headers of 52 bytes or more already contain the masks. `info` must not be
// null.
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
        // The leftmost pixel is the highest bit: column 10 is in byte 1, shifted right by 5.
        for (int i = 0; i < n; ++i)
            out[i] = colours[(row[cols[i] >> 3] >> (7 - (cols[i] & 7))) & 1];
        break;
    case 8:
        // Comparing the ends is enough: the steps of an evenly scaled axis differ by at most one,
        // so 0s and 2s never mix to give the same total.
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
                // Copied bytewise, as `bits` comes from the caller as plain memory with no
                // promised alignment.
                std::memcpy(&w, row + 2 * static_cast<size_t>(cols[i]), 2);
                p = w;
            } else {
                std::memcpy(&p, row + 4 * static_cast<size_t>(cols[i]), 4);
            }
            // A 16-bit pixel 0x07E0 under 5-6-5 masks has green 63, which widens to 255 and gives
            // 0x00FF00.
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

void gdi::testing::SetWideLoops(bool allowed)
{
    gdi::internal::g_wideLoopsAllowed.store(allowed, std::memory_order_relaxed);
}
