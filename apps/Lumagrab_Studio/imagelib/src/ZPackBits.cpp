// PackBits encoding of one row.
#include "ZPackBits.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint8_t* PutLiteral(const uint8_t* from, size_t size, uint8_t* out)
{
    while (size > 0) {
        const size_t piece = size < 128 ? size : 128;
        *out++ = static_cast<uint8_t>(piece - 1);
        std::memcpy(out, from, piece);
        out += piece;
        from += piece;
        size -= piece;
    }
    return out;
}

// The first k from i on where three equal bytes begin, or `size` when there is none.
// Scanning from the start of a run, that is where the next run of three or more
// begins: the runs before it are all shorter.
size_t NextRun(const uint8_t* row, size_t i, size_t size)
{
#if defined(__SSE2__)
    for (; i + 18 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 2));
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)));
        if (mask != 0)
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    for (; i + 2 < size; ++i)
        if (row[i] == row[i + 1] && row[i + 1] == row[i + 2])
            return i;
    return size;
}

// The end of the run of row[k].
size_t RunEnd(const uint8_t* row, size_t k, size_t size)
{
    const uint8_t value = row[k];
    size_t j = k + 1;
#if defined(__SSE2__)
    const __m128i repeated = _mm_set1_epi8(static_cast<char>(value));
    for (; j + 16 <= size; j += 16) {
        const int mask = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j)), repeated));
        if (mask != 0xFFFF)
            return j + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(~mask & 0xFFFF)));
    }
#endif
    while (j < size && row[j] == value)
        ++j;
    return j;
}

} // namespace

size_t ZPackBitsEncode(const uint8_t* row, size_t size, uint8_t* out)
{
    uint8_t* const start = out;
    size_t literal = 0;
    size_t i = 0;
    for (;;) {
        const size_t k = NextRun(row, i, size);
        if (k >= size)
            break;
        const size_t j = RunEnd(row, k, size);
        const uint8_t value = row[k];
        size_t run = j - k;
        out = PutLiteral(row + literal, k - literal, out);
        while (run > 0) {
            const size_t piece = run < 128 ? run : 128;
            *out++ = piece == 1 ? 0 : static_cast<uint8_t>(1 - static_cast<int>(piece));
            *out++ = value;
            run -= piece;
        }
        i = j;
        literal = i;
    }
    out = PutLiteral(row + literal, size - literal, out);
    return static_cast<size_t>(out - start);
}
