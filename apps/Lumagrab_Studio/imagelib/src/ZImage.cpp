// Images: their pixel blocks, sizes, adopted memory and copies.
#include "imagelib/ZImage.h"

#include <concepts>
#include <cstring>
#include <limits>
#include <new>

#include "ZImageBlock.h"
#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZLibraryLock.h"

namespace {

// True for the pixel type whose images IsVoid answers with an error instead of looking at the
// pointer.
template <typename Pixel> constexpr bool kNoPixelAddresses = std::same_as<Pixel, ZYUY2>;

// Rows of an own block are padded to 192 bits, a multiple of every record size.
constexpr int64_t kRowAlignmentBits = 192;
// Room for aligning pixel (0, 0) to 32 bytes and 8 bytes behind the last row.
constexpr int64_t kBlockSlack = 39;
constexpr uintptr_t kPixelAlignment = 32;
// Computed in 64 bits, as the shift would overflow an int. SetSize compares with >=, so a block of
// exactly this size is already refused.
constexpr int64_t k4GiB = int64_t { 1 } << 32;

// A negative distance wraps in the unsigned conversion, and the wrapped sum lands that many bytes
// before the base.
uint8_t* Offset(uint8_t* base, int64_t bytes)
{
    // Pure address arithmetic: the caller may ask for pixels outside the image.
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(bytes));
}

} // namespace

template <typename Pixel> ZImage<Pixel>::ZImage()
{
    Reset();
}

// Free and the calls below it take the same lock again, so the lock has to nest within one thread.
template <typename Pixel> ZImage<Pixel>::~ZImage()
{
    ZLibraryLockGuard lock;
    Free();
}

// Null outputs are skipped. The unit is that of the width; the height's own unit is not consulted.
template <typename Pixel>
void ZImage<Pixel>::GetPixelDimensions(float* width, float* height, const ZUnit** unit) const
{
    ZLibraryLockGuard lock;
    if (width != nullptr)
        *width = m_PixelWidth.GetValue();
    if (height != nullptr)
        *height = m_PixelHeight.GetValue();
    if (unit != nullptr)
        *unit = &m_PixelWidth.GetUnit();
}

// Gives pixels per unit as the inverse of the pixel size: a width of 0.25 gives 4. A size of 0
// answers infinity instead of dividing by zero.
template <typename Pixel> void ZImage<Pixel>::GetResolution(float* x, float* y, const ZUnit** unit) const
{
    ZLibraryLockGuard lock;
    auto inverse
        = [](float value) { return value == 0.0f ? std::numeric_limits<float>::infinity() : 1.0f / value; };
    if (x != nullptr)
        *x = inverse(m_PixelWidth.GetValue());
    if (y != nullptr)
        *y = inverse(m_PixelHeight.GetValue());
    if (unit != nullptr)
        *unit = &m_PixelWidth.GetUnit();
}

template <typename Pixel> void ZImage<Pixel>::SetPixelDimensions(float width, float height, const ZUnit* unit)
{
    ZLibraryLockGuard lock;
    // Only a pair of zeros is refused. A single zero is stored, and GetResolution then answers
    // infinity for that direction.
    if (width == 0.0f && height == 0.0f) {
        ZReport(Z_ERROR_PIXEL_SIZE, "ZImage::SetPixelDimensions");
        return;
    }
    m_PixelWidth.SetUnit(width, unit);
    m_PixelHeight.SetUnit(height, unit);
}

template <typename Pixel> void ZImage<Pixel>::SetResolution(float x, float y, const ZUnit* unit)
{
    ZLibraryLockGuard lock;
    // Here either zero is refused, because each value is inverted on its own.
    if (x == 0.0f || y == 0.0f) {
        ZReport(Z_ERROR_PIXEL_SIZE, "ZGenericImage::SetResolution");
        return;
    }
    m_PixelWidth.SetUnit(1.0f / x, unit);
    m_PixelHeight.SetUnit(1.0f / y, unit);
}

template <typename Pixel> int32_t ZImage<Pixel>::IsROI() const
{
    ZLibraryLockGuard lock;
    return 0;
}

template <typename Pixel> bool ZImage<Pixel>::IsVoid() const
{
    if constexpr (kNoPixelAddresses<Pixel>) {
        ZReport(Z_ERROR_UNSUPPORTED_TYPE, "ZROI::GetImagePtr ( YUY2)");
        return true;
    } else {
        return m_pImagePtr == nullptr;
    }
}

// Takes over only the size; no pixels are copied.
template <typename Pixel> void ZImage<Pixel>::SetSize(const ZGenericROI& other)
{
    ZLibraryLockGuard lock;
    SetSize(other.GetWidth(), other.GetHeight(), true);
}

template <typename Pixel> void ZImage<Pixel>::SetSize(const ZGenericROI* other)
{
    if (other == nullptr) {
        ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZImage::SetSize");
        return;
    }
    SetSize(*other);
}

template <typename Pixel> void ZImage<Pixel>::SetSize(int32_t width, int32_t height)
{
    SetSize(width, height, true);
}

// A negative or too large size is refused before anything changes, so the image keeps its old size
// and pixels. An accepted new size drops the old pixels, and the new block is not cleared.
template <typename Pixel> void ZImage<Pixel>::SetSize(int32_t width, int32_t height, bool reclipChildren)
{
    ZLibraryLockGuard lock;
    // An unchanged size keeps the block, the mask and the pixels. A caller that needs a new block
    // must zero the two size fields first, as CopyTo and Serialize do.
    if (width == this->m_n32Width && height == this->m_n32Height)
        return;
    if (width < 0 || height < 0) {
        ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZImage::SetSize");
        return;
    }
    // The limits, in arithmetic wide enough for any two 32-bit sizes: the pixels,
    // one row's bits, then the block.
    const int64_t bitsPerPixel = m_n32BitsPerPixel;
    // At 64 bits per pixel, two sizes near 2^31 give about 2^65 bytes, too many for 64-bit
    // arithmetic. Depths below 8 bits make this product 0, and the block size below then does the
    // limiting.
    const __int128 pixelBytes = __int128 { bitsPerPixel / 8 } * width * height;
    const int64_t paddedRowBits = bitsPerPixel * width + kRowAlignmentBits - 1;
    // 100 pixels of 24 bits need 2400 bits, which round up to 13 units of 192, or 2496 bits (312
    // bytes). Ten such rows take 3120 bytes, 3159 with the slack.
    const int64_t bitsPerRow = paddedRowBits / kRowAlignmentBits * kRowAlignmentBits;
    const __int128 blockBytes = (__int128 { bitsPerRow } * height + 7) / 8 + kBlockSlack;
    if (pixelBytes >= k4GiB || paddedRowBits > std::numeric_limits<int32_t>::max() || blockBytes >= k4GiB) {
        ZReport(Z_ERROR_IMAGE_TOO_BIG, "ZImage::SetSize");
        return;
    }

    // The mask belongs to the old size and may hold addresses in the old block.
    this->m_Mask.Clear();
    this->m_n32Width = width;
    this->m_n32Height = height;
    // The new size is already stored when the regions' setters run.
    if (reclipChildren)
        ReclipChildren();
    m_n32BitsPerRow = static_cast<int32_t>(bitsPerRow);
    // The old block is released before the new one is requested, so both never exist together.
    ReleaseMemory();
    if (width == 0 || height == 0)
        return;

    uint8_t* block = ZImageBlock::Allocate(static_cast<size_t>(blockBytes));
    // Without memory the image falls back to 0 x 0, so that it does not claim pixels it lacks.
    if (block == nullptr) {
        this->m_n32Width = 0;
        this->m_n32Height = 0;
        ZReport(Z_ERROR_NO_MEMORY, "ZImage::SetSize");
        return;
    }
    m_pAllocatedBuffer = block;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    // A block at an address 8 past a multiple of 32 is advanced by 24. The outer remainder turns
    // the 32 of an already aligned block into 0. The unaligned start stays in m_pAllocatedBuffer,
    // since only that can be freed.
    m_pImagePtr = block + ((kPixelAlignment - address % kPixelAlignment) % kPixelAlignment);
}

// Adopts the caller's memory. m_pAllocatedBuffer stays null, so the image never frees the buffer,
// which must outlive its use here. The pitch may be negative, for rows that run backwards in
// memory.
template <typename Pixel>
void ZImage<Pixel>::SetImagePtr(int32_t width, int32_t height, void* buffer, int32_t bitsPerRow)
{
    if (width < 0 || height < 0) {
        ZReport(Z_ERROR_PARAMETER_OUT_OF_RANGE, "ZImage::SetImagePtr");
        return;
    }
    int64_t pitchBits = bitsPerRow;
    if (pitchBits == 0) {
        // A pitch of 0 asks for rows padded to 32 bits, not to the 192 of an own block: 5 pixels
        // of 24 bits are 120 bits and give 128.
        pitchBits = (int64_t { this->GetBitsPerPixel() } * width + 31) / 32 * 32;
        if (pitchBits > std::numeric_limits<int32_t>::max()) {
            ZReport(Z_ERROR_IMAGE_TOO_BIG, "ZImage::SetImagePtr");
            return;
        }
    }
    ZLibraryLockGuard lock;
    ReleaseMemory();
    this->m_n32Height = height;
    this->m_n32Width = width;
    ReclipChildren();
    m_pImagePtr = static_cast<uint8_t*>(buffer);
    m_n32BitsPerRow = static_cast<int32_t>(pitchBits);
}

template <typename Pixel> uint8_t* ZImage<Pixel>::GetImagePtr(int32_t x, int32_t y)
{
    // The cast selects the const overload; without it the call would recurse into itself.
    return static_cast<const ZImage*>(this)->GetImagePtr(x, y);
}

template <typename Pixel> uint8_t* ZImage<Pixel>::GetImagePtr(int32_t x, int32_t y) const
{
    ZLibraryLockGuard lock;
    if (m_pImagePtr == nullptr)
        return nullptr;
    // The byte that holds the pixel, with no range check. At 1 bit per pixel, x = 10 gives byte 1,
    // and GetBitOffset gives the remaining 2 bits.
    return Offset(m_pImagePtr, int64_t { x } * m_n32BitsPerPixel / 8 + int64_t { y } * (m_n32BitsPerRow / 8));
}

template <typename Pixel> int32_t ZImage<Pixel>::GetPitch() const
{
    ZLibraryLockGuard lock;
    return m_n32BitsPerRow >> 3;
}

template <typename Pixel> void ZImage<Pixel>::Dump(std::ostream& /*os*/, int32_t /*indent*/) const
{
    throw Corvane::Ortelan::Exception(Z_ERROR_INVALID_OPERATION);
}

template <typename Pixel> int32_t ZImage<Pixel>::GetBitOffset(int32_t x, int32_t y) const
{
    ZLibraryLockGuard lock;
    // The mask keeps the answer within 0 to 7, also for negative positions.
    return static_cast<int32_t>((int64_t { x } * m_n32BitsPerPixel + int64_t { y } * m_n32BitsPerRow) & 7);
}

template <typename Pixel> ZImage<Pixel>* ZImage<Pixel>::Clone(bool withChildren) const
{
    return CopyTo(nullptr, withChildren);
}

// An image with its own block is copied deeply. A copy of adopted memory shares the buffer and
// depends on its lifetime. A null destination makes a new image that the caller owns; null comes
// back when there is no memory for it.
template <typename Pixel> ZImage<Pixel>* ZImage<Pixel>::CopyTo(ZImage* destination, bool withChildren) const
{
    ZLibraryLockGuard lock;
    // Copying onto itself would free the pixels it is about to copy.
    if (destination == this)
        return destination;
    if (destination == nullptr) {
        destination = new (std::nothrow) ZImage;
        if (destination == nullptr) {
            ZReport(Z_ERROR_NO_MEMORY, "ZImage::CopyTo");
            return nullptr;
        }
    }
    ZROI<Pixel>::CopyTo(destination, withChildren);

    if (m_pAllocatedBuffer != nullptr) {
        // With the size zeroed, SetSize cannot take its shortcut for an unchanged size, and the
        // destination gets a block of its own.
        destination->m_n32Width = 0;
        destination->m_n32Height = 0;
        destination->SetSize(*this);
        // The pointer is null when the allocation failed or the image is empty. Whole rows are
        // copied with their padding, which needs equal pitches.
        if (destination->m_pImagePtr != nullptr && destination->m_n32BitsPerRow == m_n32BitsPerRow)
            std::memcpy(destination->m_pImagePtr, m_pImagePtr,
                static_cast<size_t>((int64_t { m_n32BitsPerRow } * this->m_n32Height + 7) / 8));
    } else {
        // SetImagePtr frees an own block of the destination first.
        destination->SetImagePtr(this->m_n32Width, this->m_n32Height, m_pImagePtr, m_n32BitsPerRow);
    }
    destination->m_PixelWidth = m_PixelWidth;
    destination->m_PixelHeight = m_PixelHeight;

    // Runs that hold addresses follow the pixels to the destination's memory;
    // offsets from pixel (0, 0) stay valid as they are.
    destination->m_Mask = this->m_Mask;
    // The mask is copied this late because SetSize clears it. The shift is unsigned and may wrap:
    // moving from address 1000 to 600 still lands each run 400 lower.
    if (this->m_bMaskOffsets == 0) {
        const uintptr_t shift = reinterpret_cast<uintptr_t>(destination->GetImagePtr(0, 0))
            - reinterpret_cast<uintptr_t>(GetImagePtr(0, 0));
        ZRun* runs = destination->m_Mask.GetElements();
        for (uint32_t i = 0; i < destination->m_Mask.GetNumElements(); ++i) {
            runs[i].start += shift;
            runs[i].end += shift;
        }
    }
    return destination;
}

// The pointers are overwritten, not freed, so that SetSize finds nothing to release in a fresh
// object. An image that owns a block needs Free instead. The depth comes first because SetSize
// computes with it.
template <typename Pixel> void ZImage<Pixel>::Reset()
{
    ZLibraryLockGuard lock;
    m_n32BitsPerPixel = Pixel::BitsPerPixel;
    m_pAllocatedBuffer = nullptr;
    m_pImagePtr = nullptr;
    SetSize(0, 0, false);
    // SetSize returns early when the size is already 0 x 0 and would leave the pitch unset.
    m_n32BitsPerRow = 0;
    this->ResetColorSystem();
}

template <typename Pixel> void ZImage<Pixel>::Free()
{
    ZLibraryLockGuard lock;
    ZROIBase::Free();
    SetSize(0, 0);
    // An image already 0 x 0 keeps what SetSize skips: an adopted buffer of no size.
    ReleaseMemory();
}

template <typename Pixel> void ZImage<Pixel>::ReclipChildren()
{
    for (ZGenericROI* child = this->m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
        // Children of another type have no extent to set again and are passed over.
        if (auto* region = dynamic_cast<ZROIBase*>(child)) {
            region->SetWidth(region->GetWidth());
            region->SetHeight(region->GetHeight());
        }
    }
}

// For adopted memory m_pAllocatedBuffer is null, which free ignores, so the buffer is merely
// forgotten. The size stays as it was, and callers must set it to match.
template <typename Pixel> void ZImage<Pixel>::ReleaseMemory()
{
    ZImageBlock::Release(m_pAllocatedBuffer);
    m_pAllocatedBuffer = nullptr;
    m_pImagePtr = nullptr;
}

// The members are defined in this source file, so a pixel type can be linked only if it is listed
// here. The record methods have a list of their own in ZImageRecords.cpp.
template class ZImage<ZBW1>;
template class ZImage<ZBW8>;
template class ZImage<ZBW16>;
template class ZImage<ZBW32>;
template class ZImage<ZC15>;
template class ZImage<ZC16>;
template class ZImage<ZC24>;
template class ZImage<ZC24A>;
template class ZImage<ZSubPixel64>;
template class ZImage<ZComplex64>;
template class ZImage<ZRaw32>;
template class ZImage<ZRaw96>;
template class ZImage<ZYUY2>;
