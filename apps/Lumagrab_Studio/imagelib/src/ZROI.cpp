// Regions of each pixel type: masks, colour system, clones and copies.
#include "imagelib/ZROI.h"

#include <concepts>
#include <new>

#include "imagelib/ZErrors.h"
#include "imagelib/ZLibraryLock.h"

namespace {

// YUY2 data has no per-pixel address; its regions and images build masks from 0.
template <typename Pixel> constexpr bool kNoPixelAddresses = std::same_as<Pixel, ZYUY2>;

} // namespace

template <typename Pixel> ZROI<Pixel>::ZROI()
{
    // Gives the links, colour system and mask mode their starting values; there are no neighbours
    // yet to unchain from.
    Unlink();
}

template <typename Pixel> ZROI<Pixel>::~ZROI()
{
    // Free has to run while the object is still a ZROI of its pixel type, because it ends in
    // ResetColorSystem, which reads that type.
    Free();
}

template <typename Pixel> void ZROI<Pixel>::ResetMask()
{
    ZLibraryLockGuard lock;
    // Cleared first, so that an error read below comes from resizing the mask and not from an
    // earlier call.
    ZClearError();
    m_Mask.SetMaxElements(0, false);
    if (ZGetError() != 0)
        ZTrace("ZROI::ResetMask");
}

template <typename Pixel>
void ZROI<Pixel>::SetRectangleMask(int32_t x, int32_t y, int32_t width, int32_t height)
{
    BuildRectangleMask(x, y, width, height, sizeof(Pixel), kNoPixelAddresses<Pixel>);
}

template <typename Pixel>
void ZROI<Pixel>::SetEllipseMask(int32_t /*x*/, int32_t /*y*/, int32_t width, int32_t height)
{
    // The position is ignored: the ellipse's box starts at the region's own origin.
    BuildEllipseMask(width, height, sizeof(Pixel), kNoPixelAddresses<Pixel>);
}

template <typename Pixel> void ZROI<Pixel>::ResetColorSystem()
{
    m_eColorSystem = static_cast<ZColorSystem>(Pixel::DefaultColorSystem);
}

template <typename Pixel> bool ZROI<Pixel>::IsVoid() const
{
    if constexpr (kNoPixelAddresses<Pixel>) {
        ZReport(Z_ERROR_UNSUPPORTED_TYPE, "ZROI::GetImagePtr ( YUY2)");
        return true;
    } else {
        // The request climbs the parent chain, so a region without a parent counts as void.
        return GetImagePtr(0, 0) == nullptr;
    }
}

template <typename Pixel>
void ZROI<Pixel>::DrawMask(Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY)
{
    DrawMaskRuns(adapter, zoomX, zoomY, panX, panY, sizeof(Pixel));
}

template <typename Pixel> ZROI<Pixel>* ZROI<Pixel>::Clone(bool withChildren) const
{
    // With a null destination CopyTo allocates the region. If this region has a parent, the clone
    // is appended to that same parent's chain. Null comes back when memory runs out.
    return CopyTo(nullptr, withChildren);
}

template <typename Pixel> ZROI<Pixel>* ZROI<Pixel>::CopyTo(ZROI* destination, bool withChildren) const
{
    ZLibraryLockGuard lock;
    if (destination == this)
        return destination;
    // An ancestor would lose this region from its chain (and destroy it, when it
    // owns it) before the copy is done.
    for (const ZGenericROI* p = m_pParent; p != nullptr; p = p->GetParent()) {
        if (p == destination) {
            ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZROI::CopyTo");
            return destination;
        }
    }
    if (destination == nullptr) {
        // The nothrow form turns a failed allocation into an error code and a null result instead
        // of an exception.
        destination = new (std::nothrow) ZROI;
        if (destination == nullptr) {
            ZReport(Z_ERROR_NO_MEMORY, "ZROI::CopyTo");
            return nullptr;
        }
    }
    CopyRegionTo(*destination, withChildren);
    return destination;
}

// The members are defined in this source file, so a pixel type needs its own instantiation here
// before other files can link against it.
template class ZROI<ZBW1>;
template class ZROI<ZBW8>;
template class ZROI<ZBW16>;
template class ZROI<ZBW32>;
template class ZROI<ZC15>;
template class ZROI<ZC16>;
template class ZROI<ZC24>;
template class ZROI<ZC24A>;
template class ZROI<ZSubPixel64>;
template class ZROI<ZComplex64>;
template class ZROI<ZRaw32>;
template class ZROI<ZRaw96>;
template class ZROI<ZYUY2>;
