// PackBits encoding of one row, as the TIFF writer stores compressed strips.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes ZPackBitsEncode writes for `size` input bytes.
inline size_t ZPackBitsWorstCase(size_t size)
{
    return size + (size + 127) / 128;
}

// Encodes `size` bytes into `out` (room for ZPackBitsWorstCase) and answers the
// encoded length. Three or more equal bytes become repeat runs of at most 128 (a
// last piece of one byte becomes a literal of one); everything else, two equal
// bytes included, goes into literal runs of at most 128.
size_t ZPackBitsEncode(const uint8_t* row, size_t size, uint8_t* out);
