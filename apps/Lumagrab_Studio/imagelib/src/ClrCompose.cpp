// ClrCompose: a colour image from three gray planes.
#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "ZBgrInterleave.h"
#include "ZRows.h"
#include "ZSimd.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"

namespace {

// Pixels [from, width) of one row, one byte at a time.
void ComposeTail(
    const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* to, int32_t from, int32_t width)
{
    for (int32_t x = from; x < width; ++x) {
        to[3 * x] = blue[x];
        to[3 * x + 1] = green[x];
        to[3 * x + 2] = red[x];
    }
}

#if defined(__SSE2__)
// Sixteen pixels at a time: the planes are interleaved to blue, green, red, 0 and
// each pair of pixels is packed to 6 bytes and stored 8 wide; the 2 bytes past
// them belong to the next pixel, which is stored after. A block is taken only
// while those 2 bytes still lie inside the row. Starts at pixel x; answers the
// first pixel left.
int32_t ComposeBlocks(
    const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* to, int32_t x, int32_t width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFFLL);
    const __m128i high = _mm_set1_epi64x(0x0000FFFFFF000000LL);
    for (; x + 17 <= width; x += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
        const __m128i bgLow = _mm_unpacklo_epi8(b, g);
        const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
        const __m128i rLow = _mm_unpacklo_epi8(r, zero);
        const __m128i rHigh = _mm_unpackhi_epi8(r, zero);
        const __m128i quads[4] = { _mm_unpacklo_epi16(bgLow, rLow), _mm_unpackhi_epi16(bgLow, rLow),
            _mm_unpacklo_epi16(bgHigh, rHigh), _mm_unpackhi_epi16(bgHigh, rHigh) };
        uint8_t* out = to + 3 * x;
        for (const __m128i& quad : quads) {
            const __m128i packed
                = _mm_or_si128(_mm_and_si128(quad, low), _mm_and_si128(_mm_srli_epi64(quad, 8), high));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(packed, 8));
            out += 12;
        }
    }
    return x;
}
#else
int32_t ComposeBlocks(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t x, int32_t)
{
    return x;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Thirty-two pixels a step, only where the processor has AVX2. Starts at pixel x;
// answers the first pixel left. Streaming stores (Stream) need x to put the output
// on a 32-byte boundary.
template <bool Stream>
__attribute__((target("avx2"))) int32_t ComposeWideBlocks(
    const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* to, int32_t x, int32_t width)
{
    const ZBgrInterleaver<Stream> interleave;
    for (; x + 32 <= width; x += 32)
        interleave.Store(to + 3 * x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + x)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(green + x)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + x)));
    return x;
}

void FinishStreaming()
{
    ZFinishStreaming();
}
#else
template <bool Stream>
int32_t ComposeWideBlocks(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t x, int32_t)
{
    return x;
}

void FinishStreaming() { }
#endif

// Destinations at least this large are written past the caches, as a large copy
// is: they would not stay there, and the lines need not be read before written.
constexpr int64_t kStreamingBytes = int64_t { 4 } << 20;

// The first pixel whose output starts on a 32-byte boundary: 3x = -to (mod 32),
// and 11 is 3's inverse modulo 32.
int32_t FirstAlignedPixel(const uint8_t* to)
{
    const uint32_t misalignment = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(to) & 31);
    return static_cast<int32_t>((misalignment * 11) & 31);
}

} // namespace

void ClrCompose(
    const ZROI<ZBW8>& first, const ZROI<ZBW8>& second, const ZROI<ZBW8>& third, ZROI<ZC24>& destination)
{
    ZClearError();
    int32_t code = Z_OK;
    if (first.GetImagePtr(0, 0) == nullptr || second.GetImagePtr(0, 0) == nullptr
        || third.GetImagePtr(0, 0) == nullptr || destination.GetImagePtr(0, 0) == nullptr) {
        code = Z_ERROR_NO_IMAGE_MEMORY;
    } else {
        const int32_t width = destination.GetWidth();
        const int32_t height = destination.GetHeight();
        if (first.GetWidth() != width || second.GetWidth() != width || third.GetWidth() != width
            || first.GetHeight() != height || second.GetHeight() != height || third.GetHeight() != height)
            code = Z_ERROR_NOT_SAME_SIZE;
    }
    if (code != Z_OK) {
        ZSetError(code);
        ZTrace("ClrCompose");
        return;
    }
    destination.SetColorSystem(Z_COLOR_SYSTEM_RGB);
    const int32_t width = destination.GetWidth();
    const int32_t height = destination.GetHeight();
    const ZRows reds(first);
    const ZRows greens(second);
    const ZRows blues(third);
    const ZRows rows(destination);
    const bool wide = ZGetSimdLevel() == ZSimdLevel::Avx2;
    const bool stream = wide && int64_t { 3 } * width * height >= kStreamingBytes;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* red = reds[y];
        const uint8_t* green = greens[y];
        const uint8_t* blue = blues[y];
        uint8_t* to = rows[y];
        int32_t x = 0;
        if (stream) {
            x = std::min(FirstAlignedPixel(to), width);
            ComposeTail(red, green, blue, to, 0, x);
            x = ComposeWideBlocks<true>(red, green, blue, to, x, width);
        } else if (wide) {
            x = ComposeWideBlocks<false>(red, green, blue, to, x, width);
        }
        x = ComposeBlocks(red, green, blue, to, x, width);
        ComposeTail(red, green, blue, to, x, width);
    }
    if (stream)
        FinishStreaming();
}
