// Images: the owners of pixels at the top of every region chain.
#pragma once

#include <concepts>
#include <cstdint>

#include <win32/Types.h>

#include "imagelib/ZDimensionalValue.h"
#include "imagelib/ZROI.h"

class ZC24Vector;

// The image: the top parent of every region chain and the owner of the pixels.
// Its pixels lie either in a block it allocates itself (rows padded to a multiple of
// 24 bytes, pixel (0, 0) 32-byte aligned, at least 8 bytes after the last row) or in
// a buffer somebody else owns and the image only adopts (SetImagePtr) and never
// frees.
//
// Memory states and what leads to them:
//   no memory  - construction, Free, SetSize with a zero width or height, a failed
//                allocation, SetImagePtr with a null buffer;
//   own block  - SetSize to another, non-zero size;
//   adopted    - SetImagePtr with a buffer.
// SetSize to the current size keeps the state; SetImagePtr frees an own block first.
// Children are re-clipped by SetSize and SetImagePtr; the mask is emptied by SetSize.
//
// Errors follow the library's convention (ZErrors.h); only Dump throws. Every
// operation that reads or changes fields holds the library lock except IsVoid,
// GetObjectType and GetTopParent. An address from GetImagePtr is valid until the
// next SetSize, SetImagePtr, Free or destruction.
template <typename Pixel> class ZImage : public ZROI<Pixel> {
public:
    // No memory, size 0 x 0, pixels 1.0 x 1.0 "None".
    ZImage();
    // Frees an own block; adopted memory is never touched. Children the image did
    // not own survive it, unattached.
    ~ZImage() override;

    // --- The shared order of virtual operations, as an image answers them. ---
    const ZGenericROI* GetTopParent() const override { return this; }
    ZGenericROI* GetTopParent() override { return this; }
    void GetPixelDimensions(float* width, float* height, const ZUnit** unit) const override;
    // 1 / pixel width and 1 / pixel height; a pixel dimension of 0 gives infinity.
    void GetResolution(float* x, float* y, const ZUnit** unit) const override;
    // Both 0: Z_ERROR_PIXEL_SIZE traced as "ZImage::SetPixelDimensions", nothing changes. A null
    // unit keeps the current units.
    void SetPixelDimensions(float width, float height, const ZUnit* unit) override;
    // x or y 0: Z_ERROR_PIXEL_SIZE traced as "ZGenericImage::SetResolution", nothing changes.
    void SetResolution(float x, float y, const ZUnit* unit) override;
    int32_t IsROI() const override;
    bool IsVoid() const override;
    void SetSize(const ZGenericROI& other) override;
    void SetSize(const ZGenericROI* other) override;
    void SetSize(int32_t width, int32_t height) override;
    // Address of pixel (x, y); null without memory. No bounds check.
    uint8_t* GetImagePtr(int32_t x, int32_t y) override;
    uint8_t* GetImagePtr(int32_t x, int32_t y) const override;
    int32_t GetPitch() const override;
    // The image's raw records and object-stream body take their places here.
    // Raw records: width, height (and the padded form's pitch), then the rows. An
    // alignment of 0: Z_ERROR_PARAMETER_OUT_OF_RANGE traced as "ZImage::SerializeRaw". Reading sizes the
    // image from the record, after checking the record fits in what the stream holds.
    void SerializeRaw(ZSerializer& serializer, uint32_t rowAlignment) override;
    void SerializeRawFile(FILE* file, int32_t writing, uint32_t rowAlignment) override;
    void SerializeRawPadded(ZSerializer& serializer) override;
    void SerializeRawPaddedFile(FILE* file, int32_t writing) override;
    // The image body: the region body, bits per pixel and per row, the rows, then
    // the pixel height and width. Reading honours the stored pitch.
    void Serialize(ZSerializer& serializer, int32_t version) override;
    int32_t GetObjectType() const override { return Pixel::ImageObjectType; }
    // Images have no dump: throws Corvane::Ortelan::Exception 1003.
    void Dump(std::ostream& os, int32_t indent) const override;
    // Draw and DrawDC of images take their places here.
    // (The region's serve images too.) The colour-scale Draw below does not hide them.
    using ZROI<Pixel>::Draw;
    // Bit position of pixel (x, y) inside the byte GetImagePtr gives.
    int32_t GetBitOffset(int32_t x, int32_t y) const override;
    ZImage* Clone(bool withChildren) const override;

    // Changes the size and allocates a new own block; the current size changes
    // nothing. Negative sizes: Z_ERROR_PARAMETER_OUT_OF_RANGE; beyond the limits of a block:
    // Z_ERROR_IMAGE_TOO_BIG; no memory: Z_ERROR_NO_MEMORY and 0 x 0 without memory. All traced as
    // "ZImage::SetSize".
    void SetSize(int32_t width, int32_t height, bool reclipChildren);

    // Adopts `buffer` (owned by the caller, null for none) with `bitsPerRow` from
    // one row to the next; 0 asks for rows packed to 32-bit boundaries. Negative
    // sizes: Z_ERROR_PARAMETER_OUT_OF_RANGE traced as "ZImage::SetImagePtr", nothing changes.
    void SetImagePtr(int32_t width, int32_t height, void* buffer, int32_t bitsPerRow);

    // Copies this image into `destination` (a new image when null) and returns it:
    // an own block is copied byte for byte, adopted memory is shared.
    ZImage* CopyTo(ZImage* destination, bool withChildren) const;

    // Pointers dropped without freeing, size 0 x 0; for a freshly built image.
    void Reset();
    // Detaches the children (destroying the owned ones), empties the mask, resets
    // links and colour system, and lets the pixel memory go.
    void Free();

    // The colour-scale road of 8-bit images: the pixels through `lookup` (256
    // colours, entry i for gray level i) at (0, 0) of the DC, zoomY 0 meaning zoomX.
    // Under the library lock. Without memory nothing happens and the code stays;
    // otherwise the code is cleared and a failure traced "ZImageBW8::Draw ( Color
    // Scale)". Answers the thread's code.
    int32_t Draw(
        HDC hdc, const ZC24Vector& lookup, float zoomX, float zoomY) requires std::same_as<Pixel, ZBW8>;

    int32_t GetBitsPerRow() const { return m_n32BitsPerRow; }

    // Writes the image as a BMP, TIFF or JPEG file (ZImageFile.h); for the six
    // display types only. Under the library lock; answers the thread's code.
    int32_t Save(const char* fileName, int16_t format) requires ZDisplayPixel<Pixel>;
    // True when the pixels lie in a block the image allocated.
    bool HasOwnBlock() const { return m_pAllocatedBuffer != nullptr; }

private:
    void ReclipChildren();
    void ReleaseMemory();

    uint8_t* m_pAllocatedBuffer = nullptr;
    uint8_t* m_pImagePtr = nullptr;
    int32_t m_n32BitsPerPixel = Pixel::BitsPerPixel;
    int32_t m_n32BitsPerRow = 0;
    ZDimensionalValue m_PixelWidth;
    ZDimensionalValue m_PixelHeight;
};

extern template class ZImage<ZBW1>;
extern template class ZImage<ZBW8>;
extern template class ZImage<ZBW16>;
extern template class ZImage<ZBW32>;
extern template class ZImage<ZC15>;
extern template class ZImage<ZC16>;
extern template class ZImage<ZC24>;
extern template class ZImage<ZC24A>;
extern template class ZImage<ZSubPixel64>;
extern template class ZImage<ZComplex64>;
extern template class ZImage<ZRaw32>;
extern template class ZImage<ZRaw96>;
extern template class ZImage<ZYUY2>;

using ZImageBW8 = ZImage<ZBW8>;
