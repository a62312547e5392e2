// Regions of interest of every pixel type.
#pragma once

#include <cstdint>
#include <cstring>

#include "imagelib/ZGenericROI.h"
#include "imagelib/ZPixelTypes.h"
#include "imagelib/ZVectorTemplate.h"

// What every region shares whatever its pixel type: placement with clipping, the
// links, the geometry that forwards to the top parent, the hit test and drag, and
// the mask fields. A region owns no pixel memory; the image at the top of its parent
// chain does. One class for all thirteen pixel types, so that a region can re-clip,
// detach and clone children of any type.
//
// Region handle codes (HitTest's answer, Drag's first argument).
inline constexpr int32_t Z_HANDLE_OUTSIDE = 0;
inline constexpr int32_t Z_HANDLE_INSIDE = 1;
inline constexpr int32_t Z_HANDLE_TOP = 2;
inline constexpr int32_t Z_HANDLE_RIGHT = 3;
inline constexpr int32_t Z_HANDLE_BOTTOM = 4;
inline constexpr int32_t Z_HANDLE_LEFT = 5;
inline constexpr int32_t Z_HANDLE_TOP_LEFT = 6;
inline constexpr int32_t Z_HANDLE_BOTTOM_LEFT = 7;
inline constexpr int32_t Z_HANDLE_TOP_RIGHT = 8;
inline constexpr int32_t Z_HANDLE_BOTTOM_RIGHT = 9;

// Errors follow the library's convention (ZErrors.h): nothing throws, a failure
// sets the calling thread's code and traces the operation's name, a success leaves
// the code alone. Placement, links, copies, HitTest, Drag, GetPitch, GetSkip and the
// mask operations hold the library lock; GetImagePtr, GetBitOffset, IsVoid,
// CheckImageMemory, ResetColorSystem and the type constants take none.
class ZROIBase : public ZGenericROI {
public:
    ~ZROIBase() override;

    // --- The shared order of virtual operations (first part, from ZGenericROI). ---
    // Without parent: Z_ERROR_ROI_NO_PARENT traced as "ZROI::GetTopParent", null.
    const ZGenericROI* GetTopParent() const override;
    ZGenericROI* GetTopParent() override;
    // ResetMask, SetRectangleMask, SetEllipseMask: ZROI<Pixel>.
    void IgnoreArgument(int32_t value) override;
    // ResetColorSystem: ZROI<Pixel>.
    // The four forward to the top parent; without one they report Z_ERROR_ROI_NO_PARENT again,
    // traced with their own name, and leave the outputs alone.
    void GetPixelDimensions(float* width, float* height, const ZUnit** unit) const override;
    void GetResolution(float* x, float* y, const ZUnit** unit) const override;
    void SetPixelDimensions(float width, float height, const ZUnit* unit) override;
    void SetResolution(float x, float y, const ZUnit* unit) override;
    int32_t IsROI() const override;
    // GetDataType, GetBitsPerPixel, GetPlanesPerPixel, IsVoid: ZROI<Pixel>.
    void SetSize(const ZGenericROI& other) override;
    void SetSize(const ZGenericROI* other) override;
    // SetWidth then SetHeight; both always run.
    void SetSize(int32_t width, int32_t height) override;
    // The parent's address of (x + origin x, y + origin y), recursing to the image;
    // null without parent or when the parent has no memory. No bounds check.
    uint8_t* GetImagePtr(int32_t x, int32_t y) override;
    uint8_t* GetImagePtr(int32_t x, int32_t y) const override;
    int32_t GetBytesPerPixel() const override;
    // Bytes per row of the top parent; 0 (after Z_ERROR_ROI_NO_PARENT) without one.
    int32_t GetPitch() const override;
    int64_t GetBufferSize() const override;
    // The serialization slots take their places here; GetObjectType: ZROI<Pixel>.
    // A region's raw record is its placement (16 bytes); the two forms are alike
    // and the alignment is ignored. Reading clips it into the current parent.
    void SerializeRaw(ZSerializer& serializer, uint32_t rowAlignment) override;
    void SerializeRawFile(FILE* file, int32_t writing, uint32_t rowAlignment) override;
    void SerializeRawPadded(ZSerializer& serializer) override;
    void SerializeRawPaddedFile(FILE* file, int32_t writing) override;
    // The region body: the shared body, then mask-offsets flag and cursor. Reading
    // frees the region first, so it ends unattached.
    void Serialize(ZSerializer& serializer, int32_t version) override;
    // DrawMask: ZROI<Pixel>.
    // The parent's bit offset of (x + origin x, y + origin y). Without parent:
    // Z_ERROR_ROI_NO_PARENT traced as "ZROI::GetTopParent", 0.
    int32_t GetBitOffset(int32_t x, int32_t y) const override;
    // Z_ERROR_NO_IMAGE_MEMORY (not traced) when IsVoid.
    void CheckImageMemory() const override;
    // Bytes from the end of one region row to the start of the next; 0 (after Z_ERROR_ROI_NO_PARENT
    // traced as "ZROI::GetSkip") without top parent.
    int32_t GetSkip() const override;
    // GetDepthMask, GetDataTypeMask: ZROI<Pixel>.

    // --- The region's own virtual operations, appended to the shared order. ---
    // A new region of the same type, filled by CopyTo; the caller owns it.
    virtual ZROIBase* Clone(bool withChildren) const = 0;
    // Links into the parent (an image or a region) at the end of its child chain,
    // takes its colour system and clips the extent into it. Already attached: Z_ERROR_ROI_HAS_PARENT;
    // an image: Z_ERROR_NOT_FOR_IMAGE; a parent that is this region or one of its descendants: 1011.
    virtual void Attach(ZGenericROI* parent);
    // Unlinks from the parent; children stay. An image: 1417.
    virtual void Detach();

    // --- Placement, under the library lock. ---
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    void SetPlacement(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetOrgX(int32_t x);
    void SetOrgY(int32_t y);

    // Detaches this region and its children (destroying the owned ones), empties
    // the mask (storage kept) and resets links, colour system and mask mode.
    void Free();

    // Which handle of the frame the view position touches (Z_HANDLE_*), recording
    // the grab point. A zoom of 0 or not finite answers Z_HANDLE_OUTSIDE and
    // records nothing.
    int32_t HitTest(int32_t x, int32_t y, float zoomX, float zoomY, float panX, float panY);

    // True: mask runs hold byte offsets from pixel (0, 0); false: addresses in the
    // top parent's buffer. Read by the mask builders when they run.
    bool GetMaskOffsets() const { return m_bMaskOffsets != 0; }
    void SetMaskOffsets(bool offsets) { m_bMaskOffsets = offsets ? 1 : 0; }
    const ZVectorTemplate<ZRun>& GetMask() const { return m_Mask; }
    int32_t GetCursorX() const { return m_n32CursorX; }
    int32_t GetCursorY() const { return m_n32CursorY; }

protected:
    ZROIBase() = default;

    // Parent, children and sibling links := none, default colour system, addresses
    // in the mask. Under the library lock.
    void Unlink();

    // Drag for every type; ZROI<Pixel>::Drag offers it for the display types.
    void DragRegion(int32_t code, int32_t x, int32_t y, float zoomX, float zoomY, float panX, float panY);

    // The region part of CopyTo (destination already made, not this region).
    void CopyRegionTo(ZROIBase& destination, bool withChildren) const;
    // Every child leaves the chain; the owned ones are destroyed.
    void DetachChildren();

    // The mask builders and drawing, given the pixel record size. `noAddresses`
    // marks a type without pixel addresses (YUY2): runs are computed from 0.
    void BuildRectangleMask(
        int32_t x, int32_t y, int32_t width, int32_t height, uint32_t recordSize, bool noAddresses);
    void BuildEllipseMask(int32_t width, int32_t height, uint32_t recordSize, bool noAddresses);
    void DrawMaskRuns(
        Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY, uint32_t recordSize);
    void EmptyMask();
    // Clears the thread's code and sets the run count; false (traced) when there is
    // no memory for the runs, the mask then as the vector left it.
    bool SizeMask(uint32_t count, const char* traceName);

    // The bits per row of an image: its pitch and the bit offset of row 1 together.
    static int64_t BitsPerRowOf(const ZGenericROI& image);

    int32_t m_bMaskOffsets = 0;
    ZVectorTemplate<ZRun> m_Mask;
    int32_t m_n32CursorX = 0;
    int32_t m_n32CursorY = 0;

private:
    // One axis of the placement: x for SetWidth and SetOrgX, y for SetHeight and
    // SetOrgY, which take the same steps.
    struct Axis;
    static const Axis kAxisX;
    static const Axis kAxisY;
    void SetExtent(const Axis& axis, int32_t extent);
    void SetOrigin(const Axis& axis, int32_t origin);
    void ResetToWholeParent();
};

// The region of one pixel type. The thirteen instantiations are ZROI<ZBW1> to
// ZROI<ZYUY2>; the six the studio uses have names below.
template <typename Pixel> class ZROI : public ZROIBase {
public:
    // A new, unattached region: size 0 x 0, empty mask, the type's colour system.
    ZROI();
    ~ZROI() override;

    void ResetMask() override;
    // One run per row of the rectangle clipped to the region; a rectangle entirely
    // outside it gives an empty mask.
    void SetRectangleMask(int32_t x, int32_t y, int32_t width, int32_t height) override;
    // One run per row of the ellipse inscribed in a width x height box at the
    // region's pixel (0, 0); x and y do not move it. Rows and columns of the box
    // outside the region are left out.
    void SetEllipseMask(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void ResetColorSystem() override;
    int32_t GetDataType() const override { return Pixel::DataType; }
    int32_t GetBitsPerPixel() const override { return Pixel::BitsPerPixel; }
    int32_t GetPlanesPerPixel() const override { return Pixel::PlanesPerPixel; }
    bool IsVoid() const override;
    // The serialization slots come before GetObjectType, the region's own Dump
    // after it.
    int32_t GetObjectType() const override { return Pixel::RoiObjectType; }
    // The shared dump, then one line without break: flag and cursor.
    void Dump(std::ostream& os, int32_t indent) const override;
    // Each run becomes a line, in the current colour, on every view row its scan
    // line covers. A zoom that is not finite draws nothing.
    void DrawMask(Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY) override;
    // DrawMaskDC, Draw and DrawDC take their places here.
    // One form for regions and images; DrawMaskDC and DrawDC draw through a GDI
    // adapter over the device context and take no lock of their own.
    void DrawMaskDC(HDC hdc, float zoomX, float zoomY, float panX, float panY) override;
    // Hands this object to the adapter's DrawImage with the pans truncated toward
    // zero (saturating), opacity 1 and no tint.
    void Draw(Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY) override;
    void DrawDC(HDC hdc, float zoomX, float zoomY) override;
    uint16_t GetDepthMask() const override { return Pixel::DepthMask; }
    uint16_t GetDataTypeMask() const override { return 1; }
    ZROI* Clone(bool withChildren) const override;

    // Copies this region into `destination` (a new region when null) and returns
    // it; null with Z_ERROR_NO_MEMORY when a new region cannot be made. An ancestor of this
    // region as destination: Z_ERROR_PARAMETER_OUT_OF_RANGE traced as "ZROI::CopyTo", nothing changes.
    ZROI* CopyTo(ZROI* destination, bool withChildren) const;

    // The pixel record at (x, y); no lock, no check: (x, y) lies inside the region
    // and the region has pixel memory.
    Pixel GetPixel(int32_t x, int32_t y) const requires ZDisplayPixel<Pixel>
    {
        Pixel pixel;
        std::memcpy(&pixel, GetImagePtr(x, y), sizeof(Pixel));
        return pixel;
    }

    // Moves the region (code 1) or one of its edges to follow the view position.
    // A zoom of 0 or not finite changes nothing; so does a code that reads the
    // parent on a region without one (Z_ERROR_ROI_NO_PARENT traced as "ZROI::GetTopParent").
    void Drag(int32_t code, int32_t x, int32_t y, float zoomX, float zoomY, float panX,
        float panY) requires ZDisplayPixel<Pixel>
    {
        DragRegion(code, x, y, zoomX, zoomY, panX, panY);
    }

    // Writes the region's rectangle as a BMP, TIFF or JPEG file (ZImageFile.h), by
    // format code or, with 12, by the path's extension. Afterwards the thread's
    // code is 0 or the failure's, traced as "ZROIBW8::Save" and so on. Under the
    // library lock.
    void Save(const char* path, int16_t format) requires ZDisplayPixel<Pixel>;
};

extern template class ZROI<ZBW1>;
extern template class ZROI<ZBW8>;
extern template class ZROI<ZBW16>;
extern template class ZROI<ZBW32>;
extern template class ZROI<ZC15>;
extern template class ZROI<ZC16>;
extern template class ZROI<ZC24>;
extern template class ZROI<ZC24A>;
extern template class ZROI<ZSubPixel64>;
extern template class ZROI<ZComplex64>;
extern template class ZROI<ZRaw32>;
extern template class ZROI<ZRaw96>;
extern template class ZROI<ZYUY2>;

using ZROIBW8 = ZROI<ZBW8>;
using ZROIBW16 = ZROI<ZBW16>;
using ZROIC15 = ZROI<ZC15>;
using ZROIC16 = ZROI<ZC16>;
using ZROIC24 = ZROI<ZC24>;
using ZROIC24A = ZROI<ZC24A>;
