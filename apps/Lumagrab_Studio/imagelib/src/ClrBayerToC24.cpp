// ClrBayerToC24: bilinear reconstruction of red, green and blue from a Bayer mosaic.
#include <algorithm>

#include "ZBgrInterleave.h"
#include "ZParallel.h"
#include "ZRows.h"
#include "ZSimd.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"

namespace {

// One output pixel. A blue row holds green (lead columns) and blue samples, a red
// row red (lead columns) and green samples; xl and xr are the columns standing for
// the left and right neighbours (mirrored at the edges), up and down the rows.
template <bool BlueRow, bool Lead>
inline void Reconstruct(uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t x,
    int32_t xl, int32_t xr)
{
    const int c = cur[x];
    const int l = cur[xl];
    const int r = cur[xr];
    const int u = up[x];
    const int d = down[x];
    if constexpr (BlueRow && Lead) {
        out[2] = static_cast<uint8_t>((u + d) / 2);
        out[1] = static_cast<uint8_t>(c);
        out[0] = static_cast<uint8_t>((l + r) / 2);
    } else if constexpr (BlueRow) {
        out[2] = static_cast<uint8_t>((up[xl] + up[xr] + down[xl] + down[xr]) / 4);
        out[1] = static_cast<uint8_t>((l + r + u + d) / 4);
        out[0] = static_cast<uint8_t>(c);
    } else if constexpr (Lead) {
        out[2] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>((l + r + u + d) / 4);
        out[0] = static_cast<uint8_t>((up[xl] + up[xr] + down[xl] + down[xr]) / 4);
    } else {
        out[2] = static_cast<uint8_t>((l + r) / 2);
        out[1] = static_cast<uint8_t>(c);
        out[0] = static_cast<uint8_t>((u + d) / 2);
    }
}

template <bool BlueRow>
inline void ReconstructOne(uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down,
    int32_t x, int32_t xl, int32_t xr, bool lead)
{
    if (lead)
        Reconstruct<BlueRow, true>(out + 3 * x, up, cur, down, x, xl, xr);
    else
        Reconstruct<BlueRow, false>(out + 3 * x, up, cur, down, x, xl, xr);
}

// The inside of a row from column x on, in pairs whose first pixel has the kind
// FirstLead: no edge and no kind test in the loop. Answers the first column left.
template <bool BlueRow, bool FirstLead>
inline int32_t ReconstructInside(
    uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t x, int32_t width)
{
    for (; x + 2 < width; x += 2) {
        Reconstruct<BlueRow, FirstLead>(out + 3 * x, up, cur, down, x, x - 1, x + 1);
        Reconstruct<BlueRow, !FirstLead>(out + 3 * x + 3, up, cur, down, x + 1, x, x + 2);
    }
    return x;
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen samples from p, widened to 16 bits.
__attribute__((target("avx2"))) inline __m256i Widen(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Lead columns (even lanes when the block starts on one) take `lead`, the others
// `other`.
template <bool FirstLead> __attribute__((target("avx2"))) inline __m256i Pick(__m256i lead, __m256i other)
{
    return _mm256_blend_epi16(other, lead, FirstLead ? 0x55 : 0xAA);
}

// Sixteen outputs of one channel per plane, from column x: the same sums and
// truncating divisions as Reconstruct, for all columns at once, then a pick per
// column kind.
template <bool BlueRow, bool FirstLead>
__attribute__((target("avx2"))) inline void ReconstructSixteen(
    const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t x, __m256i& r, __m256i& g, __m256i& b)
{
    const __m256i c = Widen(cur + x);
    const __m256i horizontal = _mm256_add_epi16(Widen(cur + x - 1), Widen(cur + x + 1));
    const __m256i vertical = _mm256_add_epi16(Widen(up + x), Widen(down + x));
    const __m256i diagonal = _mm256_add_epi16(_mm256_add_epi16(Widen(up + x - 1), Widen(up + x + 1)),
        _mm256_add_epi16(Widen(down + x - 1), Widen(down + x + 1)));
    const __m256i h2 = _mm256_srli_epi16(horizontal, 1);
    const __m256i v2 = _mm256_srli_epi16(vertical, 1);
    const __m256i cross4 = _mm256_srli_epi16(_mm256_add_epi16(horizontal, vertical), 2);
    const __m256i diagonal4 = _mm256_srli_epi16(diagonal, 2);
    if constexpr (BlueRow) {
        r = Pick<FirstLead>(v2, diagonal4);
        g = Pick<FirstLead>(c, cross4);
        b = Pick<FirstLead>(h2, c);
    } else {
        r = Pick<FirstLead>(c, h2);
        g = Pick<FirstLead>(cross4, c);
        b = Pick<FirstLead>(diagonal4, v2);
    }
}

// Two 16-lane halves to 32 bytes in column order.
__attribute__((target("avx2"))) inline __m256i Narrow(__m256i low, __m256i high)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
}

// The inside of a row from column x (>= 1) on, thirty-two columns a step while
// the right neighbours stay inside; only where the processor has AVX2. Answers the
// first column left, of the same kind as x.
template <bool BlueRow, bool FirstLead>
__attribute__((target("avx2"))) int32_t ReconstructWide(
    uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t x, int32_t width)
{
    const ZBgrInterleaver<false> interleave;
    for (; x + 33 <= width; x += 32) {
        __m256i r[2], g[2], b[2];
        ReconstructSixteen<BlueRow, FirstLead>(up, cur, down, x, r[0], g[0], b[0]);
        ReconstructSixteen<BlueRow, FirstLead>(up, cur, down, x + 16, r[1], g[1], b[1]);
        interleave.Store(out + 3 * x, Narrow(b[0], b[1]), Narrow(g[0], g[1]), Narrow(r[0], r[1]));
    }
    return x;
}
#else
template <bool BlueRow, bool FirstLead>
int32_t ReconstructWide(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t x, int32_t)
{
    return x;
}
#endif

// Wide blocks from column 1; what they leave before the last column is covered by one
// more block ending there, which overlaps the last one (the overlap is written twice
// with the same bytes) rather than by up to 31 columns one pair at a time.
template <bool BlueRow, bool FirstLead>
int32_t ReconstructInsideFrom1(
    uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t width, bool wide)
{
    int32_t x = 1;
    if (wide) {
        x = ReconstructWide<BlueRow, FirstLead>(out, up, cur, down, x, width);
        const int32_t last = width - 33;
        if (x < width - 1 && last >= 1) {
            // Column last is of column 1's kind when it lies an even step from it.
            if (((last - 1) & 1) == 0)
                x = ReconstructWide<BlueRow, FirstLead>(out, up, cur, down, last, width);
            else
                x = ReconstructWide<BlueRow, !FirstLead>(out, up, cur, down, last, width);
        }
    }
    return ReconstructInside<BlueRow, FirstLead>(out, up, cur, down, x, width);
}

template <bool BlueRow>
void ReconstructRow(uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t width,
    bool leadAtZero, bool wide)
{
    auto leadAt = [&](int32_t x) { return ((x & 1) == 0) == leadAtZero; };
    ReconstructOne<BlueRow>(out, up, cur, down, 0, 1, 1, leadAtZero);
    const int32_t x = leadAt(1) ? ReconstructInsideFrom1<BlueRow, true>(out, up, cur, down, width, wide)
                                : ReconstructInsideFrom1<BlueRow, false>(out, up, cur, down, width, wide);
    if (x < width - 1)
        ReconstructOne<BlueRow>(out, up, cur, down, x, x - 1, x + 1, leadAt(x));
    ReconstructOne<BlueRow>(out, up, cur, down, width - 1, width - 2, width - 2, leadAt(width - 1));
}

} // namespace

void ClrBayerToC24(const ZROI<ZBW8>& source, ZROI<ZC24>& destination, bool columnFlag, bool rowFlag)
{
    ZClearError();
    source.CheckImageMemory();
    if (ZGetError() == 0)
        destination.CheckImageMemory();
    if (ZGetError() == 0)
        destination.SameSize(source);
    // The mirrored edges need a second row and column.
    if (ZGetError() == 0 && (source.GetWidth() < 2 || source.GetHeight() < 2))
        ZSetError(Z_ERROR_PARAMETER_OUT_OF_RANGE);
    if (ZGetError() != 0) {
        ZTrace("ClrBayerToC24");
        return;
    }
    const int32_t x0 = source.GetTotalOrgX();
    const int32_t y0 = source.GetTotalOrgY();
    const int32_t width = source.GetWidth();
    const int32_t height = source.GetHeight();
    // Column x is a lead column when ((x0 + x) is even) equals the column flag.
    const bool leadAtZero = ((x0 & 1) == 0) == columnFlag;
    const ZRows sourceRows(source);
    const ZRows destinationRows(destination);
    const bool wide = ZGetSimdLevel() == ZSimdLevel::Avx2;
    // Each output row reads three source rows and writes only itself: bands of rows
    // run on several threads. A band below a few tens of thousands of pixels costs
    // more to hand over than to run.
    constexpr int32_t kBandPixels = 1 << 15;
    ZParallelRows(height, std::max<int32_t>(1, kBandPixels / width), [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const uint8_t* cur = sourceRows[y];
            const uint8_t* up = sourceRows[y == 0 ? 1 : y - 1];
            const uint8_t* down = sourceRows[y == height - 1 ? y - 1 : y + 1];
            uint8_t* out = destinationRows[y];
            if ((((y0 + y) & 1) == 0) == rowFlag)
                ReconstructRow<true>(out, up, cur, down, width, leadAtZero, wide);
            else
                ReconstructRow<false>(out, up, cur, down, width, leadAtZero, wide);
        }
    });
}
