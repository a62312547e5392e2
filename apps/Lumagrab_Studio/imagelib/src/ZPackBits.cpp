// PackBits encoding of one row.
#include "ZPackBits.h"

#include <cstring>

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

} // namespace

size_t ZPackBitsEncode(const uint8_t* row, size_t size, uint8_t* out)
{
    uint8_t* const start = out;
    size_t literal = 0;
    size_t i = 0;
    while (i < size) {
        const uint8_t value = row[i];
        size_t j = i + 1;
        while (j < size && row[j] == value)
            ++j;
        size_t run = j - i;
        if (run < 3) {
            i = j;
            continue;
        }
        out = PutLiteral(row + literal, i - literal, out);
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
