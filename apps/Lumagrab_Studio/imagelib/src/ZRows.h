// Row addresses of a region for the pixel loops: one lookup, then pointer steps.
#pragma once

#include <cstdint>

#include "imagelib/ZGenericROI.h"

// Row y of a region with pixel memory lies one pitch (its top image's) after row
// y - 1, whatever the region's origin; taking the first row and the pitch once
// spares the loops a locked GetImagePtr per row.
class ZRows {
public:
    explicit ZRows(const ZGenericROI& region)
        : m_pFirst(region.GetImagePtr(0, 0))
        , m_n64Pitch(region.GetPitch())
    {
    }

    uint8_t* operator[](int32_t y) const { return m_pFirst + static_cast<int64_t>(y) * m_n64Pitch; }

private:
    uint8_t* m_pFirst;
    int64_t m_n64Pitch;
};

// Whether a destination row starts inside its source row after the source's start:
// the plain loop then reads samples it has already written, so a loop that reads a
// block before writing it would differ. `sourceBytes` is the source row's length.
inline bool WritesAhead(const uint8_t* from, const uint8_t* to, int64_t sourceBytes)
{
    const uintptr_t f = reinterpret_cast<uintptr_t>(from);
    const uintptr_t t = reinterpret_cast<uintptr_t>(to);
    return t > f && t - f < static_cast<uintptr_t>(sourceBytes);
}
