// ImgGainOffset: 16-bit gray scaled by a gain in 1/32 steps plus an offset, saturated.
#include <cmath>
#include <cstring>

#include "ZRows.h"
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

// 0 <= k < 2^15 with k = 32q + r: (k x s) >> 5 = q x s + ((r x s) >> 5) exactly, and
// every term stays inside 32 bits; the offset is held to +-2^27, beyond which every
// result saturates the same way. So this loop gives the wide one's results, in
// 16-by-16-bit products the compiler can run in vector registers.
void ScaleRowNarrow(const uint8_t* from, uint8_t* to, int32_t width, int32_t k, int32_t o)
{
    const uint16_t q = static_cast<uint16_t>(k >> 5);
    const uint16_t r = static_cast<uint16_t>(k & 31);
    const auto scale = [q, r, o](uint16_t s) {
        // Zero-extended 16-bit factors: widening multiplies.
        const uint32_t high = static_cast<uint32_t>(s) * q;
        const uint32_t low = (static_cast<uint32_t>(s) * r) >> 5;
        int32_t v = static_cast<int32_t>(high + low) + o;
        v = v < 0 ? 0 : v;
        return static_cast<uint16_t>(v > 65535 ? 65535 : v);
    };
    if (reinterpret_cast<uintptr_t>(from) % 2 == 0 && reinterpret_cast<uintptr_t>(to) % 2 == 0) {
        uint16_t* out = reinterpret_cast<uint16_t*>(to);
        if (from == to) {
            // In place through one pointer: no overlap test for the vector loop to fail.
            for (int32_t x = 0; x < width; ++x)
                out[x] = scale(out[x]);
            return;
        }
        const uint16_t* in = reinterpret_cast<const uint16_t*>(from);
        for (int32_t x = 0; x < width; ++x)
            out[x] = scale(in[x]);
        return;
    }
    // Adopted memory may put samples on odd addresses.
    for (int32_t x = 0; x < width; ++x) {
        uint16_t s;
        std::memcpy(&s, from + 2 * x, 2);
        const uint16_t d = scale(s);
        std::memcpy(to + 2 * x, &d, 2);
    }
}

void ScaleRowWide(const uint8_t* from, uint8_t* to, int32_t width, int64_t k, int64_t o)
{
    for (int32_t x = 0; x < width; ++x) {
        uint16_t s;
        std::memcpy(&s, from + 2 * x, 2);
        const uint16_t d = Clamp16(((k * s) >> 5) + o);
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
        const bool narrow = k >= 0 && k < 32768;
        const int32_t narrowOffset
            = static_cast<int32_t>(o < -(1 << 27) ? -(1 << 27) : (o > (1 << 27) ? (1 << 27) : o));
        const ZRows sourceRows(source);
        const ZRows destinationRows(destination);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* from = sourceRows[y];
            uint8_t* to = destinationRows[y];
            if (narrow)
                ScaleRowNarrow(from, to, width, static_cast<int32_t>(k), narrowOffset);
            else
                ScaleRowWide(from, to, width, k, o);
        }
    }
    ZTrace("ImgGainOffset (BW16)");
}
