// ImgGainOffset: 16-bit gray scaled by a gain in 1/32 steps plus an offset, saturated.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "ZRows.h"
#include "ZSimd.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"

namespace {

// Truncates toward zero into the 32-bit range; not-a-number gives 0.
int64_t Saturate32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int64_t>(value);
}

uint16_t Clamp16(int64_t value)
{
    return static_cast<uint16_t>(value < 0 ? 0 : (value > 65535 ? 65535 : value));
}

// The wide formula, for any k and offset; the reference every faster road keeps to.
uint16_t ScaleOne(uint16_t s, int64_t k, int64_t o)
{
    return Clamp16(((k * s) >> 5) + o);
}

// For 0 <= k < 2^15, k = 32q + r, the unclamped value (k x s >> 5) + o never falls
// as s grows: the samples below `low` give 0, those from `high` on 65535, and for
// the ones between, 0 <= value <= 65535, so it equals q x s + (r x s >> 5) + o taken
// modulo 2^16, where (r x s) >> 5 is the high half of s x (r << 11). That is two
// 16-bit multiplies, two adds and two compares per sample, with the wide formula's
// results by construction.
struct NarrowGain {
    uint16_t q;
    uint16_t r11;
    uint16_t o16;
    int32_t low; // samples s < low are clamped to 0
    int32_t high; // samples s >= high are clamped to 65535
};

NarrowGain MakeNarrowGain(int64_t k, int64_t o)
{
    const auto value = [k, o](int64_t s) { return ((k * s) >> 5) + o; };
    // The first s whose value passes `limit`, by bisection over 0..65536.
    const auto firstAbove = [&value](int64_t limit, bool inclusive) {
        int64_t lo = 0;
        int64_t hi = 65536;
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2;
            const bool above = inclusive ? value(mid) >= limit : value(mid) > limit;
            if (above)
                hi = mid;
            else
                lo = mid + 1;
        }
        return static_cast<int32_t>(lo);
    };
    NarrowGain g;
    g.q = static_cast<uint16_t>(k >> 5);
    g.r11 = static_cast<uint16_t>((k & 31) << 11);
    g.o16 = static_cast<uint16_t>(o & 0xFFFF);
    g.low = firstAbove(0, true);
    g.high = firstAbove(65535, false);
    return g;
}

#if defined(__SSE2__)
// How a block finds the samples to clamp. With a low clamp both compares share
// one flip of the top bit (unsigned order as signed order). With only a high
// clamp, one saturating step moves exactly the samples s >= high to the top
// half, where an arithmetic shift turns the top bit into the mask: s + (2^15 -
// high) saturating up when high <= 2^15, s - (high - 2^15) saturating at 0 above.
enum class Clamp { Both, HighByAdd, HighBySubtract };

// The steps a gain does not need are left out at compile time: the fractional
// product when r is 0, the offset when it is 0 modulo 2^16.
template <bool Fraction, bool Offset, Clamp C> struct ScaleStep {
    __m128i q;
    __m128i r11;
    __m128i o;
    __m128i flip;
    __m128i low;
    __m128i highLess1;
    __m128i toTopHalf;

    explicit ScaleStep(const NarrowGain& g)
        // The limits fit on this road: low <= 65535 and high >= 1.
        : q(_mm_set1_epi16(static_cast<int16_t>(g.q)))
        , r11(_mm_set1_epi16(static_cast<int16_t>(g.r11)))
        , o(_mm_set1_epi16(static_cast<int16_t>(g.o16)))
        , flip(_mm_set1_epi16(static_cast<int16_t>(0x8000)))
        , low(_mm_set1_epi16(static_cast<int16_t>(g.low ^ 0x8000)))
        , highLess1(_mm_set1_epi16(static_cast<int16_t>((g.high - 1) ^ 0x8000)))
        , toTopHalf(_mm_set1_epi16(static_cast<int16_t>(g.high <= 32768 ? 32768 - g.high : g.high - 32768)))
    {
    }

    __m128i operator()(__m128i s) const
    {
        __m128i v = _mm_mullo_epi16(s, q);
        if constexpr (Fraction)
            v = _mm_add_epi16(v, _mm_mulhi_epu16(s, r11));
        if constexpr (Offset)
            v = _mm_add_epi16(v, o);
        if constexpr (C == Clamp::Both) {
            const __m128i flipped = _mm_xor_si128(s, flip);
            v = _mm_or_si128(v, _mm_cmpgt_epi16(flipped, highLess1));
            v = _mm_andnot_si128(_mm_cmpgt_epi16(low, flipped), v);
        } else if constexpr (C == Clamp::HighByAdd) {
            v = _mm_or_si128(v, _mm_srai_epi16(_mm_adds_epu16(s, toTopHalf), 15));
        } else {
            v = _mm_or_si128(v, _mm_srai_epi16(_mm_subs_epu16(s, toTopHalf), 15));
        }
        return v;
    }
};

// Sixteen samples a step, then eight; unaligned loads and stores, so odd addresses
// are fine. Answers the first sample left. Each block is read before it is written,
// so in place (from == to) gives what the plain loop gives.
template <bool Fraction, bool Offset, Clamp C>
int32_t ScaleBlocksOf(const uint8_t* from, uint8_t* to, int32_t x, int32_t width, const NarrowGain& g)
{
    const ScaleStep<Fraction, Offset, C> step(g);
    const auto load
        = [from](int32_t x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * x)); };
    const auto store
        = [to](int32_t x, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * x), v); };
    for (; x + 16 <= width; x += 16) {
        const __m128i a = load(x);
        const __m128i b = load(x + 8);
        store(x, step(a));
        store(x + 8, step(b));
    }
    if (x + 8 <= width) {
        store(x, step(load(x)));
        x += 8;
    }
    return x;
}

// The same step on sixteen samples, only where the processor has AVX2.
template <bool Fraction, bool Offset, Clamp C>
__attribute__((target("avx2"))) int32_t WideScaleBlocksOf(
    const uint8_t* from, uint8_t* to, int32_t width, const NarrowGain& g)
{
    const __m256i q = _mm256_set1_epi16(static_cast<int16_t>(g.q));
    const __m256i r11 = _mm256_set1_epi16(static_cast<int16_t>(g.r11));
    const __m256i o = _mm256_set1_epi16(static_cast<int16_t>(g.o16));
    const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(g.low ^ 0x8000));
    const __m256i highLess1 = _mm256_set1_epi16(static_cast<int16_t>((g.high - 1) ^ 0x8000));
    const __m256i toTopHalf
        = _mm256_set1_epi16(static_cast<int16_t>(g.high <= 32768 ? 32768 - g.high : g.high - 32768));
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 2 * x));
        __m256i v = _mm256_mullo_epi16(s, q);
        if constexpr (Fraction)
            v = _mm256_add_epi16(v, _mm256_mulhi_epu16(s, r11));
        if constexpr (Offset)
            v = _mm256_add_epi16(v, o);
        if constexpr (C == Clamp::Both) {
            const __m256i flipped = _mm256_xor_si256(s, flip);
            v = _mm256_or_si256(v, _mm256_cmpgt_epi16(flipped, highLess1));
            v = _mm256_andnot_si256(_mm256_cmpgt_epi16(low, flipped), v);
        } else if constexpr (C == Clamp::HighByAdd) {
            v = _mm256_or_si256(v, _mm256_srai_epi16(_mm256_adds_epu16(s, toTopHalf), 15));
        } else {
            v = _mm256_or_si256(v, _mm256_srai_epi16(_mm256_subs_epu16(s, toTopHalf), 15));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * x), v);
    }
    return x;
}

template <bool Fraction, bool Offset, Clamp C>
int32_t ScaleBlocksOn(const uint8_t* from, uint8_t* to, int32_t width, const NarrowGain& g, bool wide)
{
    const int32_t x = wide ? WideScaleBlocksOf<Fraction, Offset, C>(from, to, width, g) : 0;
    return ScaleBlocksOf<Fraction, Offset, C>(from, to, x, width, g);
}

template <bool Fraction, bool Offset>
int32_t ScaleBlocksClamped(const uint8_t* from, uint8_t* to, int32_t width, const NarrowGain& g, bool wide)
{
    if (g.low > 0)
        return ScaleBlocksOn<Fraction, Offset, Clamp::Both>(from, to, width, g, wide);
    if (g.high <= 32768)
        return ScaleBlocksOn<Fraction, Offset, Clamp::HighByAdd>(from, to, width, g, wide);
    return ScaleBlocksOn<Fraction, Offset, Clamp::HighBySubtract>(from, to, width, g, wide);
}

int32_t ScaleBlocks(const uint8_t* from, uint8_t* to, int32_t width, const NarrowGain& g, bool wide)
{
    if (g.r11 != 0)
        return g.o16 != 0 ? ScaleBlocksClamped<true, true>(from, to, width, g, wide)
                          : ScaleBlocksClamped<true, false>(from, to, width, g, wide);
    return g.o16 != 0 ? ScaleBlocksClamped<false, true>(from, to, width, g, wide)
                      : ScaleBlocksClamped<false, false>(from, to, width, g, wide);
}
#else
int32_t ScaleBlocks(const uint8_t*, uint8_t*, int32_t, const NarrowGain&, bool)
{
    return 0;
}
#endif

// Samples [x, width) of one row, one at a time in address order: also the road
// for every k the blocks do not take, and for rows whose destination starts inside
// the source row after it (the plain order then reads samples already written).
void ScaleRowPlain(const uint8_t* from, uint8_t* to, int32_t x, int32_t width, int64_t k, int64_t o)
{
    for (; x < width; ++x) {
        uint16_t s;
        std::memcpy(&s, from + 2 * x, 2);
        const uint16_t d = ScaleOne(s, k, o);
        std::memcpy(to + 2 * x, &d, 2);
    }
}

} // namespace

void ImgGainOffset(const ZROIBW16& source, ZROIBW16& destination, float gain, float offset)
{
    ZClearError();
    source.CheckImageMemory();
    if (ZGetError() == 0)
        destination.CheckImageMemory();
    if (ZGetError() == 0)
        destination.SameSize(source);
    if (ZGetError() == 0) {
        const int64_t k = Saturate32(static_cast<double>(gain) * 32.0);
        const int64_t o = Saturate32(static_cast<double>(offset));
        const int32_t width = destination.GetWidth();
        const int32_t height = destination.GetHeight();
        // Gains from 0 to just under 1024 (every usual one) run in 16-bit blocks,
        // unless all samples give one end (handled plainly: nothing to gain).
        const NarrowGain narrow = MakeNarrowGain(k, o);
        const bool blocks = k >= 0 && k < 32768 && narrow.low <= 65535 && narrow.high >= 1;
        const ZRows sourceRows(source);
        const ZRows destinationRows(destination);
        const bool wide = ZGetSimdLevel() == ZSimdLevel::Avx2;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* from = sourceRows[y];
            uint8_t* to = destinationRows[y];
            const bool writesAhead = WritesAhead(from, to, 2 * static_cast<int64_t>(width));
            const int32_t done = blocks && !writesAhead ? ScaleBlocks(from, to, width, narrow, wide) : 0;
            ScaleRowPlain(from, to, done, width, k, o);
        }
    }
    ZTrace("ImgGainOffset (BW16)");
}
