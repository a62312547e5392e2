// The picture of the test modules' icon: a transparent band on the left, opaque
// colours that tell every pixel apart in the middle, a half-transparent red band on
// the right.
#pragma once

#include <cstdint>

namespace gdi::testing {

constexpr int kIconSize = 32;

constexpr uint32_t IconPixel(int x, int y)
{
    if (x < 8)
        return 0x00FFFFFFu;
    if (x >= 24)
        return 0x80FF0000u;
    return 0xFF000000u | static_cast<uint32_t>(x * 8) << 16 | static_cast<uint32_t>(y * 8) << 8 | 0x40u;
}

} // namespace gdi::testing
