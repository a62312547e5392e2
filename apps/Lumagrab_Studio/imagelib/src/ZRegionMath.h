// Saturating arithmetic shared by the region operations.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Arithmetic shared by the region operations. Pointer positions, zooms and pans
// come from the user interface and may be anything; every conversion to a pixel
// count saturates instead of overflowing.
namespace ZRegionMath {

inline int32_t Saturate(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Truncation toward zero of a float, saturated to the 32-bit range (NaN gives 0).
inline int32_t Truncate(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Halves away from zero.
inline int32_t Nearest(double value)
{
    return Truncate(value >= 0 ? value + 0.5 : value - 0.5);
}

inline int32_t Floor(double value)
{
    return Truncate(std::floor(value));
}

// A zoom the view transform can divide by.
inline bool UsableZoom(float zoomX, float zoomY)
{
    return zoomX != 0.0f && std::isfinite(zoomX) && zoomY != 0.0f && std::isfinite(zoomY);
}

// The inside columns of row j of the ellipse inscribed in a box of (A + 1) x (B + 1)
// pixels: pixel (i, j) is inside when
//   (2i - A)^2 B^2 + (2j - B)^2 A^2 <= A^2 B^2 + A^2 + B^2.
// The products reach about 2^125 for the largest boxes, hence 128-bit arithmetic.
// Every row has at least its middle pixel inside and the inside pixels of a row are
// contiguous and symmetric, so the first inside column is found by bisection over
// the left half and the last one mirrors it.
inline void EllipseRowSpan(int64_t A, int64_t B, int64_t j, int64_t& first, int64_t& last)
{
    using Wide = __int128;
    const Wide a2 = Wide(A) * A;
    const Wide b2 = Wide(B) * B;
    const Wide dy = Wide(2 * j - B);
    const Wide limit = a2 * b2 + a2 + b2 - dy * dy * a2;
    auto inside = [&](int64_t i) {
        const Wide dx = Wide(2 * i - A);
        return dx * dx * b2 <= limit;
    };
    int64_t lo = 0;
    int64_t hi = A / 2; // inside, the row's middle pixel
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (inside(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    first = lo;
    last = A - lo;
}

} // namespace ZRegionMath
