// Interleaving blue, green and red planes into 3-byte pixels, 32 pixels a step (AVX2).
#pragma once

#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
// Where each output byte of a 16-pixel block comes from, per 16-byte third and
// plane in output order (blue, green, red); -1 gives 0 for another plane's bytes.
struct ZBgrShuffles {
    alignas(16) int8_t bytes[3][3][16];
};

constexpr ZBgrShuffles ZMakeBgrShuffles()
{
    ZBgrShuffles shuffles {};
    for (int t = 0; t < 3; ++t)
        for (int plane = 0; plane < 3; ++plane)
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * t + i;
                shuffles.bytes[t][plane][i] = static_cast<int8_t>(at % 3 == plane ? at / 3 : -1);
            }
    return shuffles;
}

inline constexpr ZBgrShuffles kBgrShuffles = ZMakeBgrShuffles();

// Thirty-two pixels in three whole 32-byte stores: each 128-bit lane gathers its
// sixteen pixels' bytes in output order with byte shuffles (lane 0 pixels 0-15,
// lane 1 pixels 16-31), then the lane halves are put in order. Only for code the
// processor's AVX2 runs. Streaming stores (Stream) need a 32-byte aligned output.
template <bool Stream> class ZBgrInterleaver {
public:
    __attribute__((target("avx2"))) ZBgrInterleaver()
    {
        for (int t = 0; t < 3; ++t)
            for (int plane = 0; plane < 3; ++plane)
                m_masks[t][plane] = _mm256_broadcastsi128_si256(
                    _mm_load_si128(reinterpret_cast<const __m128i*>(kBgrShuffles.bytes[t][plane])));
    }

    __attribute__((target("avx2"))) void Store(uint8_t* out, __m256i b, __m256i g, __m256i r) const
    {
        __m256i thirds[3];
        for (int t = 0; t < 3; ++t)
            thirds[t] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(b, m_masks[t][0]), _mm256_shuffle_epi8(g, m_masks[t][1])),
                _mm256_shuffle_epi8(r, m_masks[t][2]));
        Put(out, _mm256_permute2x128_si256(thirds[0], thirds[1], 0x20));
        Put(out + 32, _mm256_permute2x128_si256(thirds[2], thirds[0], 0x30));
        Put(out + 64, _mm256_permute2x128_si256(thirds[1], thirds[2], 0x31));
    }

private:
    __attribute__((target("avx2"))) static void Put(uint8_t* at, __m256i v)
    {
        if constexpr (Stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(at), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
    }

    __m256i m_masks[3][3];
};

// Orders streaming stores before whatever the thread does next.
__attribute__((target("avx2"))) inline void ZFinishStreaming()
{
    _mm_sfence();
}
#endif
