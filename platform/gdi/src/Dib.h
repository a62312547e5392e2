// Reading device-independent bitmaps: header checks, row addressing, pixel conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gdi/GdiTypes.h"

namespace gdi::internal {

// A checked view of DIB pixels. Rows are addressed top-down (row 0 is the top row
// whatever the order in memory); pixels come out as 0x00RRGGBB.
struct DibView {
    int width = 0;
    int lines = 0;
    bool topDown = false;
    int bitCount = 0;
    size_t stride = 0; // rows padded to 4 bytes
    const uint8_t* bits = nullptr;
    uint32_t colours[256] = {}; // colour table, for 1 and 8 bits
    uint32_t masks[3] = {}; // red, green, blue, for 16 and 32 bits
    int shifts[3] = {};
    int widths[3] = {};

    const uint8_t* Row(int topRow) const
    {
        const int memoryRow = topDown ? topRow : lines - 1 - topRow;
        return bits + stride * static_cast<size_t>(memoryRow);
    }
    // Pixels cols[0 .. n - 1] of a row; every column lies inside the DIB.
    void ConvertRow(int topRow, const int32_t* cols, int n, uint32_t* out) const;
};

// Nearest-neighbour columns of an 8-bit DIB whose colour table is the gray ramp
// (entry i is i, i, i), eight pixels a step: a group's sources lie within 16 bytes
// of its first, so one byte shuffle gathers them and repeats each into blue, green
// and red. Prepared once per blit, for the groups from the left while they fit;
// the rest of a row, and every row where the processor lacks AVX2, converts as
// DibView::ConvertRow does, with the same pixels.
class GrayColumns {
public:
    // False when no group can take the shuffles: use DibView::ConvertRow alone.
    bool Prepare(const DibView& view, const int32_t* cols, int n);
    // As view.ConvertRow(topRow, cols, n, out), after Prepare answered true.
    void ConvertRow(const DibView& view, int topRow, const int32_t* cols, int n, uint32_t* out) const;

private:
    int m_groups = 0;
    std::vector<uint8_t> m_masks; // 32 bytes per group: output byte -> source offset
};

// Whether the blits may take loops built for AVX2: the processor's answer unless a
// test turned them off (gdi::testing::SetWideLoops).
bool WideLoops();

// Fills `view` from a header (bits not set). False, after one line naming `function`
// for what this layer does not offer, for what the platform refuses: no header, a
// size below 40, planes not 1, a width not above 0, a height of 0, bit counts other
// than 1, 8, 16, 24 and 32, bit fields other than for 16 and 32 bits, palette indices.
bool ParseDib(const BITMAPINFO* info, UINT usage, const char* function, DibView& view);

// Bytes of the header with its colour table or masks.
size_t DibInfoSize(const BITMAPINFO* info);

} // namespace gdi::internal
