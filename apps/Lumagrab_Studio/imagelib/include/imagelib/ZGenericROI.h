// The abstract root of images and regions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>

#include <win32/Types.h>

#include "imagelib/ZColorSystem.h"

namespace Corvane {
class DrawAdapter;
}
struct ZUnit;
class ZSerializer;

// The abstract root of every image and region: the place in a tree of parents and
// children, origin and size in pixels, colour system, and four texts kept in an
// 8-bit and a UTF-16 form each. It fixes the order of the virtual operations that
// ZROI<Pixel> and ZImage<Pixel> share (declaration order is that order; the
// object-stream, raw-record and device-context operations take their places where
// the comments say) and implements those that do not depend on the pixel type.
//
// Errors follow the library's convention (ZErrors.h): nothing throws.
// FreeStrings, the text setters and DrawFrame hold the library lock; getters,
// GetTotalOrgX/Y, SetColorSystem, the comparisons and Dump take none.
class ZGenericROI {
public:
    ZGenericROI() = default;
    ZGenericROI(const ZGenericROI&) = delete;
    ZGenericROI& operator=(const ZGenericROI&) = delete;

    // Frees the texts. Parent, sibling and children are left alone: the derived
    // classes unlink first.
    virtual ~ZGenericROI();

    virtual const ZGenericROI* GetTopParent() const = 0;
    virtual ZGenericROI* GetTopParent() = 0;
    virtual void ResetMask() = 0;
    virtual void SetRectangleMask(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void SetEllipseMask(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // Takes one 32-bit argument and does nothing; it keeps its place in the order.
    virtual void IgnoreArgument(int32_t value) = 0;
    virtual void ResetColorSystem() = 0;
    virtual void GetPixelDimensions(float* width, float* height, const ZUnit** unit) const = 0;
    virtual void GetResolution(float* x, float* y, const ZUnit** unit) const = 0;
    virtual void SetPixelDimensions(float width, float height, const ZUnit* unit) = 0;
    virtual void SetResolution(float x, float y, const ZUnit* unit) = 0;
    // 1 for a region, 0 for an image.
    virtual int32_t IsROI() const = 0;
    virtual int32_t GetDataType() const = 0;
    virtual int32_t GetBitsPerPixel() const = 0;
    virtual int32_t GetPlanesPerPixel() const = 0;
    // Equal width and height: clears the code and answers 0; otherwise Z_ERROR_NOT_SAME_SIZE, not traced.
    virtual int32_t SameSize(const ZGenericROI& other) const;
    virtual bool IsVoid() const = 0;
    virtual void SetSize(const ZGenericROI& other) = 0;
    virtual void SetSize(const ZGenericROI* other) = 0;
    virtual void SetSize(int32_t width, int32_t height) = 0;
    virtual uint8_t* GetImagePtr(int32_t x, int32_t y) = 0;
    virtual uint8_t* GetImagePtr(int32_t x, int32_t y) const = 0;
    virtual int32_t GetBytesPerPixel() const = 0;
    virtual int32_t GetPitch() const = 0;
    virtual int64_t GetBufferSize() const = 0;
    // SerializeRaw, SerializeRawFile, SerializeRawPadded, SerializeRawPaddedFile and
    // Serialize (object-stream bodies) take their places here.
    // Raw records: an image's size and rows (rows rounded up to `rowAlignment`
    // bytes, or its own pitch for the padded form), a region's placement. The file
    // forms run the same over an open C file and turn a short file into the
    // thread's code (Z_ERROR_FILE_READ reading, Z_ERROR_FILE_WRITE writing); the serializer forms throw.
    virtual void SerializeRaw(ZSerializer& serializer, uint32_t rowAlignment) = 0;
    virtual void SerializeRawFile(FILE* file, int32_t writing, uint32_t rowAlignment) = 0;
    virtual void SerializeRawPadded(ZSerializer& serializer) = 0;
    virtual void SerializeRawPaddedFile(FILE* file, int32_t writing) = 0;
    // The object-stream body in the serializer's direction; `version` is the
    // header's when reading. Pure but defined: this class's part is the shared body
    // (texts, children, origin, size, colour system) every class transfers first.
    // Throws Corvane::Ortelan::Exception; WriteObject and ReadObject catch it.
    virtual void Serialize(ZSerializer& serializer, int32_t version) = 0;
    virtual int32_t GetObjectType() const = 0;
    // 4 for every class.
    virtual int32_t GetObjectVersion() const;
    // Readable dump: every line starts with `indent` spaces and ends with a line
    // break and a flush; children dump themselves with indent + 3.
    virtual void Dump(std::ostream& os, int32_t indent) const;
    virtual void DrawMask(Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY)
        = 0;
    // DrawMaskDC takes its place here.
    // DrawMask through a GDI adapter over the device context.
    virtual void DrawMaskDC(HDC hdc, float zoomX, float zoomY, float panX, float panY) = 0;
    // Hands the object to the adapter's DrawImage, pans rounded half away from zero,
    // opacity 1, no tint.
    virtual void Draw(Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY);
    // DrawDC takes its place here.
    // Draw through a GDI adapter over the device context, pans 0.
    virtual void DrawDC(HDC hdc, float zoomX, float zoomY) = 0;
    virtual int32_t GetBitOffset(int32_t x, int32_t y) const = 0;
    virtual void CheckImageMemory() const = 0;
    virtual int32_t GetSkip() const = 0;
    // One bit per depth class.
    virtual uint16_t GetDepthMask() const = 0;
    // The data-type answer; 1 for every pixel type of this library.
    virtual uint16_t GetDataTypeMask() const = 0;
    // The comparisons clear the code and answer 0 on success; on failure they set
    // and trace their code ("ZROI::SameDataType" and so on) and answer it.
    virtual int32_t SameDataType(const ZGenericROI& other) const;
    // SameSize, SameDepth, SameDataType, PermittedDepth, PermittedDataType in this
    // order; the first failure also traces "ZROI::SameSizeDepthType" and stops.
    virtual int32_t SameSizeDepthType(
        const ZGenericROI& other, int32_t depthMask, int32_t dataTypeMask) const;
    virtual int32_t SameDepth(const ZGenericROI& other) const;
    virtual int32_t PermittedDepth(int32_t depthMask) const;
    virtual int32_t PermittedDataType(int32_t dataTypeMask) const;

    // Texts. A setter copies the string (null clears the text); setting the string
    // the field already holds changes nothing. The two forms are independent. An
    // allocation that fails reports Z_ERROR_NO_MEMORY traced and leaves the text null.
    const char* GetAuthor() const { return m_pszAuthorASCII; }
    const char16_t* GetAuthorUnicode() const { return m_pszAuthorUnicode; }
    const char* GetComment() const { return m_pszCommentASCII; }
    const char16_t* GetCommentUnicode() const { return m_pszCommentUnicode; }
    const char* GetDate() const { return m_pszDateASCII; }
    const char16_t* GetDateUnicode() const { return m_pszDateUnicode; }
    const char* GetTitle() const { return m_pszTitleASCII; }
    const char16_t* GetTitleUnicode() const { return m_pszTitleUnicode; }
    void SetAuthor(const char* text);
    void SetAuthor(const char16_t* text);
    void SetComment(const char* text);
    void SetComment(const char16_t* text);
    void SetDate(const char* text);
    void SetDate(const char16_t* text);
    void SetTitle(const char* text);
    void SetTitle(const char16_t* text);
    // Frees all eight texts, under the library lock.
    void FreeStrings();

    // Object streams: a 4-byte header and the body. Both hold the library lock, roll
    // the stream back to the object's start on failure and set the thread's code
    // (Z_ERROR_FILE_READ/Z_ERROR_FILE_WRITE short, Z_ERROR_BAD_FILE_FORMAT bad header, Z_ERROR_FILE_VERSION
    // newer version, Z_ERROR_ARCHIVE_OBJECT_TYPE other class, Z_ERROR_ARCHIVE_ACCESS anything else,
    // Z_ERROR_ARCHIVE_NOT_READING not reading); success leaves the code alone.
    void WriteObject(ZSerializer& serializer);
    void ReadObject(ZSerializer& serializer);
    // The four texts of the shared body, 8-bit then UTF-16 form of each.
    void SerializeStrings(ZSerializer& serializer, int32_t version);

    int32_t GetOrgX() const { return m_n32OrgX; }
    int32_t GetOrgY() const { return m_n32OrgY; }
    int32_t GetWidth() const { return m_n32Width; }
    int32_t GetHeight() const { return m_n32Height; }
    ZColorSystem GetColorSystem() const { return m_eColorSystem; }
    // Stores the value without check.
    void SetColorSystem(ZColorSystem value) { m_eColorSystem = value; }

    // Links. The region classes and the object-stream reader maintain them.
    ZGenericROI* GetParent() const { return m_pParent; }
    ZGenericROI* GetNextSibling() const { return m_pSibling; }
    ZGenericROI* GetFirstChild() const { return m_pFirstChild; }
    void SetParent(ZGenericROI* parent) { m_pParent = parent; }
    void SetNextSibling(ZGenericROI* sibling) { m_pSibling = sibling; }
    void SetFirstChild(ZGenericROI* child) { m_pFirstChild = child; }
    // Set on children the object-stream reader made; a parent destroys exactly those.
    bool IsOwnedByParent() const { return m_bOwnedByParent != 0; }
    void SetOwnedByParent(bool owned) { m_bOwnedByParent = owned ? 1 : 0; }

    // Origin in the top parent: the sum of the origins of this object and of every
    // ancestor except the top one; 0 without parent. No lock.
    int32_t GetTotalOrgX() const;
    int32_t GetTotalOrgY() const;
    // Height of the top parent; without one Z_ERROR_ROI_NO_PARENT traced as "ZROI::GetTotalHeight", 0.
    int32_t GetTotalHeight() const;

    // Draws the object's rectangle in its top parent, zoomed and panned, with four
    // lines in the current colour and, when `handles` is not 0, eight white
    // selection handles. Position mode 0 draws on the last row and column inside,
    // 1 inside the region by the pen width, 2 outside it. Under the library lock.
    void DrawFrame(Corvane::DrawAdapter& adapter, int32_t positionMode, int32_t handles, float zoomX,
        float zoomY, float panX, float panY);
    // DrawFrame through a GDI adapter over the device context; no lock of its own.
    void DrawFrameDC(
        HDC hdc, int32_t positionMode, int32_t handles, float zoomX, float zoomY, float panX, float panY);

protected:
    // Replace the text in `field` by a copy of `source` (none for null).
    void FreeBufferAndCopyASCIIString(const char* source, char** field);
    void FreeBufferAndCopyUnicodeString(const char16_t* source, char16_t** field);

    char* m_pszAuthorASCII = nullptr;
    char16_t* m_pszAuthorUnicode = nullptr;
    char* m_pszCommentASCII = nullptr;
    char16_t* m_pszCommentUnicode = nullptr;
    char* m_pszDateASCII = nullptr;
    char16_t* m_pszDateUnicode = nullptr;
    char* m_pszTitleASCII = nullptr;
    char16_t* m_pszTitleUnicode = nullptr;
    ZGenericROI* m_pParent = nullptr;
    ZGenericROI* m_pSibling = nullptr;
    ZGenericROI* m_pFirstChild = nullptr;
    int32_t m_n32OrgX = 0;
    int32_t m_n32OrgY = 0;
    int32_t m_n32Width = 0;
    int32_t m_n32Height = 0;
    ZColorSystem m_eColorSystem = Z_COLOR_SYSTEM_NONE;
    int32_t m_bOwnedByParent = 0;
};
