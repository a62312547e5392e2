// ImgConvert: 16-bit gray to 8 bits by a right shift.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZRows.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"

namespace {

#if defined(__SSE2__)
// Sixteen samples a step: shift, keep the low byte (so the pack never saturates),
// pack. Unaligned loads and stores. Answers the first sample left. A destination
// at or before its source row is never overrun by these writes before it is read.
int32_t ConvertBlocks(const uint8_t* from, uint8_t* to, int32_t width, uint32_t shift)
{
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * x + 16));
        const __m128i packed = _mm_packus_epi16(
            _mm_and_si128(_mm_srl_epi16(a, count), lowByte), _mm_and_si128(_mm_srl_epi16(b, count), lowByte));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), packed);
    }
    return x;
}
#else
int32_t ConvertBlocks(const uint8_t*, uint8_t*, int32_t, uint32_t)
{
    return 0;
}
#endif

} // namespace

void ImgConvert(const ZROIBW16& source, ZROI<ZBW8>& destination, uint32_t shift)
{
    ZClearError();
    source.SameSize(destination);
    if (ZGetError() == 0)
        source.CheckImageMemory();
    if (ZGetError() == 0)
        destination.CheckImageMemory();
    if (ZGetError() != 0) {
        ZTrace("ImgConvert ( BW16 to BW8)");
        return;
    }
    const int32_t width = destination.GetWidth();
    const int32_t height = destination.GetHeight();
    const ZRows sourceRows(source);
    const ZRows destinationRows(destination);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = sourceRows[y];
        uint8_t* to = destinationRows[y];
        if (shift >= 16) {
            // Every bit is shifted out.
            std::memset(to, 0, static_cast<size_t>(width));
            continue;
        }
        const bool writesAhead = WritesAhead(from, to, 2 * static_cast<int64_t>(width));
        for (int32_t x = writesAhead ? 0 : ConvertBlocks(from, to, width, shift); x < width; ++x) {
            uint16_t s;
            std::memcpy(&s, from + 2 * x, 2);
            to[x] = static_cast<uint8_t>(s >> shift);
        }
    }
}
