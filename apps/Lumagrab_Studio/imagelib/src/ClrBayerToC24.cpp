// ClrBayerToC24: bilinear reconstruction of red, green and blue from a Bayer mosaic.
#include "ZRows.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"

namespace {

// One output pixel. A blue row holds green (lead columns) and blue samples, a red
// row red (lead columns) and green samples; xl and xr are the columns standing for
// the left and right neighbours (mirrored at the edges), up and down the rows.
template <bool BlueRow, bool Lead>
inline void Reconstruct(uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t x,
    int32_t xl, int32_t xr)
{
    const int c = cur[x];
    const int l = cur[xl];
    const int r = cur[xr];
    const int u = up[x];
    const int d = down[x];
    if constexpr (BlueRow && Lead) {
        out[2] = static_cast<uint8_t>((u + d) / 2);
        out[1] = static_cast<uint8_t>(c);
        out[0] = static_cast<uint8_t>((l + r) / 2);
    } else if constexpr (BlueRow) {
        out[2] = static_cast<uint8_t>((up[xl] + up[xr] + down[xl] + down[xr]) / 4);
        out[1] = static_cast<uint8_t>((l + r + u + d) / 4);
        out[0] = static_cast<uint8_t>(c);
    } else if constexpr (Lead) {
        out[2] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>((l + r + u + d) / 4);
        out[0] = static_cast<uint8_t>((up[xl] + up[xr] + down[xl] + down[xr]) / 4);
    } else {
        out[2] = static_cast<uint8_t>((l + r) / 2);
        out[1] = static_cast<uint8_t>(c);
        out[0] = static_cast<uint8_t>((u + d) / 2);
    }
}

template <bool BlueRow>
inline void ReconstructOne(uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down,
    int32_t x, int32_t xl, int32_t xr, bool lead)
{
    if (lead)
        Reconstruct<BlueRow, true>(out + 3 * x, up, cur, down, x, xl, xr);
    else
        Reconstruct<BlueRow, false>(out + 3 * x, up, cur, down, x, xl, xr);
}

// The inside of a row in pairs whose first pixel has the kind FirstLead: no edge
// and no kind test in the loop.
template <bool BlueRow, bool FirstLead>
inline int32_t ReconstructInside(
    uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t width)
{
    int32_t x = 1;
    for (; x + 2 < width; x += 2) {
        Reconstruct<BlueRow, FirstLead>(out + 3 * x, up, cur, down, x, x - 1, x + 1);
        Reconstruct<BlueRow, !FirstLead>(out + 3 * x + 3, up, cur, down, x + 1, x, x + 2);
    }
    return x;
}

template <bool BlueRow>
void ReconstructRow(
    uint8_t* out, const uint8_t* up, const uint8_t* cur, const uint8_t* down, int32_t width, bool leadAtZero)
{
    auto leadAt = [&](int32_t x) { return ((x & 1) == 0) == leadAtZero; };
    ReconstructOne<BlueRow>(out, up, cur, down, 0, 1, 1, leadAtZero);
    const int32_t x = leadAt(1) ? ReconstructInside<BlueRow, true>(out, up, cur, down, width)
                                : ReconstructInside<BlueRow, false>(out, up, cur, down, width);
    if (x < width - 1)
        ReconstructOne<BlueRow>(out, up, cur, down, x, x - 1, x + 1, leadAt(x));
    ReconstructOne<BlueRow>(out, up, cur, down, width - 1, width - 2, width - 2, leadAt(width - 1));
}

} // namespace

void ClrBayerToC24(const ZROI<ZBW8>& source, ZROI<ZC24>& destination, bool columnFlag, bool rowFlag)
{
    ZClearError();
    source.CheckImageMemory();
    if (ZGetError() == 0)
        destination.CheckImageMemory();
    if (ZGetError() == 0)
        destination.SameSize(source);
    // The mirrored edges need a second row and column.
    if (ZGetError() == 0 && (source.GetWidth() < 2 || source.GetHeight() < 2))
        ZSetError(Z_ERROR_PARAMETER_OUT_OF_RANGE);
    if (ZGetError() != 0) {
        ZTrace("ClrBayerToC24");
        return;
    }
    const int32_t x0 = source.GetTotalOrgX();
    const int32_t y0 = source.GetTotalOrgY();
    const int32_t width = source.GetWidth();
    const int32_t height = source.GetHeight();
    // Column x is a lead column when ((x0 + x) is even) equals the column flag.
    const bool leadAtZero = ((x0 & 1) == 0) == columnFlag;
    const ZRows sourceRows(source);
    const ZRows destinationRows(destination);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* cur = sourceRows[y];
        const uint8_t* up = sourceRows[y == 0 ? 1 : y - 1];
        const uint8_t* down = sourceRows[y == height - 1 ? y - 1 : y + 1];
        uint8_t* out = destinationRows[y];
        if ((((y0 + y) & 1) == 0) == rowFlag)
            ReconstructRow<true>(out, up, cur, down, width, leadAtZero);
        else
            ReconstructRow<false>(out, up, cur, down, width, leadAtZero);
    }
}
