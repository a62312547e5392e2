// ImgConvert: 16-bit gray to 8 bits by a right shift.
#include <cstring>

#include "ZRows.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"

void ImgConvert(const ZROIBW16& source, ZROI<ZBW8>& destination, uint32_t shift)
{
    ZClearError();
    source.SameSize(destination);
    if (ZGetError() == 0)
        source.CheckImageMemory();
    if (ZGetError() == 0)
        destination.CheckImageMemory();
    if (ZGetError() != 0) {
        ZTrace("ImgConvert ( BW16 to BW8)");
        return;
    }
    const int32_t width = destination.GetWidth();
    const int32_t height = destination.GetHeight();
    const ZRows sourceRows(source);
    const ZRows destinationRows(destination);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = sourceRows[y];
        uint8_t* to = destinationRows[y];
        if (shift >= 16) {
            // Every bit is shifted out.
            std::memset(to, 0, static_cast<size_t>(width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            uint16_t s;
            std::memcpy(&s, from + 2 * x, 2);
            to[x] = static_cast<uint8_t>(s >> shift);
        }
    }
}
