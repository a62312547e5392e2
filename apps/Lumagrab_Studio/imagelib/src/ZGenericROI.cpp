// What images and regions share: the parent tree, device coordinates and drawing.
#include "imagelib/ZGenericROI.h"

#include <cmath>
#include <cstring>
#include <new>

#include "imagelib/DrawAdapter.h"
#include "imagelib/ZDumpIndent.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZLibraryLock.h"

namespace {

// Device coordinates are rounded half away from zero. Values beyond any device
// (huge zoom or pan, not-a-number) are held to a range in which the frame
// arithmetic cannot overflow.
int32_t RoundToDevice(float value)
{
    // The limit of 2^29 is exact in a float, so both casts of it are exact. It also leaves
    // headroom in DrawFrame: two held coordinates plus two pen offsets of at most 2^20 each still
    // add up to less than 2^31.
    constexpr float kLimit = 1 << 29;
    // Not-a-number fails both comparisons below and would reach lround, whose result is then
    // unspecified, so it is sorted out first.
    if (std::isnan(value))
        return 0;
    if (value > kLimit)
        return static_cast<int32_t>(kLimit);
    if (value < -kLimit)
        return -static_cast<int32_t>(kLimit);
    // 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<int32_t>(std::lround(value));
}

// Counts 16-bit code units up to the terminator, not characters: a surrogate pair counts as two.
// The text must not be null.
size_t UnicodeLength(const char16_t* text)
{
    size_t length = 0;
    while (text[length] != u'\0')
        ++length;
    return length;
}

// A null text is printed as a word, because streaming a null char pointer is undefined.
void DumpText(std::ostream& os, int32_t indent, const char* name, const char* text)
{
    ZDumpIndent(os, indent) << name << " = " << (text != nullptr ? text : "NULL") << std::endl;
}

} // namespace

// Gives back the eight text copies; the parent, sibling and child links are not touched here.
ZGenericROI::~ZGenericROI()
{
    FreeStrings();
}

// Both sides must match exactly. A match also clears an earlier error code, which
// SameSizeDepthType relies on for its first step.
int32_t ZGenericROI::SameSize(const ZGenericROI& other) const
{
    if (m_n32Height == other.m_n32Height && m_n32Width == other.m_n32Width)
        return ZClearError();
    return ZSetError(Z_ERROR_NOT_SAME_SIZE);
}

int32_t ZGenericROI::GetObjectVersion() const
{
    return 4;
}

// Prints this object's own fields and then walks the child list, each child indented three columns
// deeper than its parent. Siblings appear only as an address, since the parent's loop is what
// dumps them. The Unicode texts are not printed.
void ZGenericROI::Dump(std::ostream& os, int32_t indent) const
{
    ZDumpIndent(os, indent) << "Dumping ZGenericROI( " << static_cast<const void*>(this)
                            << ") : " << std::endl;
    DumpText(os, indent, "m_pszAuthorASCII", m_pszAuthorASCII);
    DumpText(os, indent, "m_pszCommentASCII", m_pszCommentASCII);
    DumpText(os, indent, "m_pszDateASCII", m_pszDateASCII);
    DumpText(os, indent, "m_pszTitleASCII", m_pszTitleASCII);
    ZDumpIndent(os, indent) << "m_pParent = " << static_cast<const void*>(m_pParent) << std::endl;
    ZDumpIndent(os, indent) << "m_pSibling = " << static_cast<const void*>(m_pSibling) << std::endl;
    // The line is left open so that the note about missing children can follow on it; the endl
    // after the test closes it in both cases.
    ZDumpIndent(os, indent) << "Dumping children : ";
    if (m_pFirstChild == nullptr)
        os << " <NO CHILDREN TO DUMP>";
    os << std::endl;
    for (const ZGenericROI* child = m_pFirstChild; child != nullptr; child = child->m_pSibling)
        child->Dump(os, indent + 3);
    ZDumpIndent(os, indent) << "m_n32OrgX = " << m_n32OrgX << std::endl;
    ZDumpIndent(os, indent) << "m_n32OrgY = " << m_n32OrgY << std::endl;
    ZDumpIndent(os, indent) << "m_n32Height = " << m_n32Height << std::endl;
    ZDumpIndent(os, indent) << "m_n32Width = " << m_n32Width << std::endl;
    ZDumpIndent(os, indent) << "m_eColorSystem = " << ZColorSystemName(m_eColorSystem) << std::endl;
}

// The pan is rounded to whole device units before it is handed over, while the zoom passes
// unrounded. DrawFrame works differently: it adds the unrounded pan to the origin and multiplies
// the sum by the zoom.
void ZGenericROI::Draw(Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY)
{
    adapter.DrawImage(
        this, zoomX, zoomY, RoundToDevice(panX), RoundToDevice(panY), 1.0, Corvane::DrawColor::Current());
}

// The whole masks must be equal; sharing one bit, which is enough for PermittedDataType, does not
// do here.
int32_t ZGenericROI::SameDataType(const ZGenericROI& other) const
{
    if (GetDataTypeMask() != other.GetDataTypeMask())
        return ZReport(Z_ERROR_INVALID_DATA_TYPE, "ZROI::SameDataType");
    return ZClearError();
}

// The results of the single checks are ignored, because the pending error code carries the outcome
// from step to step. A code left over from earlier work does no harm, since SameSize either clears
// or replaces it. The two Permitted checks look at this object alone.
int32_t ZGenericROI::SameSizeDepthType(
    const ZGenericROI& other, int32_t depthMask, int32_t dataTypeMask) const
{
    // Each step clears the code when it passes; the first one that leaves a code stops.
    SameSize(other);
    if (ZGetError() == 0)
        SameDepth(other);
    if (ZGetError() == 0)
        SameDataType(other);
    if (ZGetError() == 0)
        PermittedDepth(depthMask);
    if (ZGetError() == 0)
        PermittedDataType(dataTypeMask);
    // The code is read once before tracing, so the answer does not depend on what ZTrace does to
    // it.
    const int32_t code = ZGetError();
    if (code != 0)
        ZTrace("ZROI::SameSizeDepthType");
    return code;
}

int32_t ZGenericROI::SameDepth(const ZGenericROI& other) const
{
    if (GetBitsPerPixel() != other.GetBitsPerPixel())
        return ZReport(Z_ERROR_NOT_SAME_DEPTH, "ZROI::SameDepth");
    return ZClearError();
}

// One shared bit is enough: a mask of 6 accepts a depth bit of 4. The cast drops all but the low
// 16 bits, so a mask of 0x10000 permits nothing.
int32_t ZGenericROI::PermittedDepth(int32_t depthMask) const
{
    if ((static_cast<uint16_t>(depthMask) & GetDepthMask()) == 0)
        return ZReport(Z_ERROR_INVALID_DEPTH, "ZROI::PermittedDepth");
    return ZClearError();
}

int32_t ZGenericROI::PermittedDataType(int32_t dataTypeMask) const
{
    if ((static_cast<uint16_t>(dataTypeMask) & GetDataTypeMask()) == 0)
        return ZReport(Z_ERROR_INVALID_DATA_TYPE, "ZROI::PermittedDataType");
    return ZClearError();
}

// The ASCII and Unicode texts are separate fields, so setting one leaves the other as it was. Null
// clears the field. The lock is taken here because the copying helper takes none; the other
// setters follow the same pattern.
void ZGenericROI::SetAuthor(const char* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyASCIIString(text, &m_pszAuthorASCII);
}

void ZGenericROI::SetAuthor(const char16_t* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyUnicodeString(text, &m_pszAuthorUnicode);
}

void ZGenericROI::SetComment(const char* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyASCIIString(text, &m_pszCommentASCII);
}

void ZGenericROI::SetComment(const char16_t* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyUnicodeString(text, &m_pszCommentUnicode);
}

void ZGenericROI::SetDate(const char* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyASCIIString(text, &m_pszDateASCII);
}

void ZGenericROI::SetDate(const char16_t* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyUnicodeString(text, &m_pszDateUnicode);
}

void ZGenericROI::SetTitle(const char* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyASCIIString(text, &m_pszTitleASCII);
}

void ZGenericROI::SetTitle(const char16_t* text)
{
    ZLibraryLockGuard lock;
    FreeBufferAndCopyUnicodeString(text, &m_pszTitleUnicode);
}

// Each pointer is nulled after its delete, so the call can be repeated and the setters can be used
// afterwards.
void ZGenericROI::FreeStrings()
{
    ZLibraryLockGuard lock;
    for (char** field : { &m_pszAuthorASCII, &m_pszCommentASCII, &m_pszDateASCII, &m_pszTitleASCII }) {
        delete[] * field;
        *field = nullptr;
    }
    for (char16_t** field :
        { &m_pszAuthorUnicode, &m_pszCommentUnicode, &m_pszDateUnicode, &m_pszTitleUnicode }) {
        delete[] * field;
        *field = nullptr;
    }
}

// Replaces the text in the field by a private copy. Afterwards the field holds that copy or null,
// never the caller's pointer, except when the caller passed the field's own text.
void ZGenericROI::FreeBufferAndCopyASCIIString(const char* source, char** field)
{
    // Setting a field to its own text would free the source before it is copied.
    if (source == *field)
        return;
    // The old text goes first, so when memory runs out the field ends up null and not with the old
    // text.
    delete[] * field;
    *field = nullptr;
    if (source == nullptr)
        return;
    const size_t size = std::strlen(source) + 1;
    // The nothrow form turns a failed allocation into a null that is reported as an error code
    // instead of an exception.
    char* copy = new (std::nothrow) char[size];
    if (copy == nullptr) {
        ZReport(Z_ERROR_NO_MEMORY, "ZGenericROI::FreeBufferAndCopyASCIIString( )");
        return;
    }
    std::memcpy(copy, source, size);
    *field = copy;
}

void ZGenericROI::FreeBufferAndCopyUnicodeString(const char16_t* source, char16_t** field)
{
    if (source == *field)
        return;
    delete[] * field;
    *field = nullptr;
    if (source == nullptr)
        return;
    // The size is in code units with the terminator: two units of text give 3, and the memcpy
    // below moves 6 bytes.
    const size_t size = UnicodeLength(source) + 1;
    char16_t* copy = new (std::nothrow) char16_t[size];
    if (copy == nullptr) {
        ZReport(Z_ERROR_NO_MEMORY, "ZGenericROI::FreeBufferAndCopyUnicodeString( )");
        return;
    }
    std::memcpy(copy, source, size * sizeof(char16_t));
    *field = copy;
}

// Adds the offsets up the parent chain. The topmost object counts as 0 whatever its own m_n32OrgX
// holds: a region at 10 inside a region at 5 inside an image gives 15.
int32_t ZGenericROI::GetTotalOrgX() const
{
    if (m_pParent == nullptr)
        return 0;
    return m_pParent->GetTotalOrgX() + m_n32OrgX;
}

int32_t ZGenericROI::GetTotalOrgY() const
{
    if (m_pParent == nullptr)
        return 0;
    return m_pParent->GetTotalOrgY() + m_n32OrgY;
}

// The height of the topmost object, not of this one. Without a top parent the answer is 0 and an
// error is reported, so a 0 alone does not tell the two cases apart.
int32_t ZGenericROI::GetTotalHeight() const
{
    const ZGenericROI* top = GetTopParent();
    if (top == nullptr) {
        ZReport(Z_ERROR_ROI_NO_PARENT, "ZROI::GetTotalHeight");
        return 0;
    }
    return top->m_n32Height;
}

void ZGenericROI::DrawFrame(Corvane::DrawAdapter& adapter, int32_t positionMode, int32_t handles, float zoomX,
    float zoomY, float panX, float panY)
{
    ZLibraryLockGuard lock;
    // A vertical zoom of 0 means the same zoom both ways.
    if (zoomY == 0.0f)
        zoomY = zoomX;
    const float ox = static_cast<float>(GetTotalOrgX());
    const float oy = static_cast<float>(GetTotalOrgY());
    // Edges are scaled from the unrounded sum and rounded last. With origin 10, pan 5, zoom 2 and
    // width 20, left is 30 and right is 70, one past the last column.
    int32_t left = RoundToDevice((ox + panX) * zoomX);
    int32_t top = RoundToDevice((oy + panY) * zoomY);
    int32_t right = RoundToDevice((ox + static_cast<float>(m_n32Width) + panX) * zoomX);
    int32_t bottom = RoundToDevice((oy + static_cast<float>(m_n32Height) + panY) * zoomY);

    // Pen widths beyond any device are held like the coordinates.
    int32_t w = adapter.GetPenWidth();
    w = w < -(1 << 20) ? -(1 << 20) : (w > (1 << 20) ? (1 << 20) : w);
    switch (positionMode) {
    // Pulls the far edges in by one, onto the last column and row: 70 becomes 69.
    case 0:
        right -= 1;
        bottom -= 1;
        break;
    // Keeps a centred pen inside the rectangle. A pen of 3 moves left in by 1 and right by 2; the
    // uneven split makes up for right lying one past the last column.
    case 1:
        left += w / 2;
        top += w / 2;
        right -= (w + 1) / 2;
        bottom -= (w + 1) / 2;
        break;
    // The mirror case, with the pen outside: a pen of 3 moves left out by 2 and right by 1.
    case 2:
        left -= (w + 1) / 2;
        top -= (w + 1) / 2;
        right += w / 2;
        bottom += w / 2;
        break;
    default:
        break;
    }

    const Corvane::DrawColor current = Corvane::DrawColor::Current();
    adapter.DrawLine(left, top, right, top, current);
    adapter.DrawLine(right, top, right, bottom, current);
    adapter.DrawLine(right, bottom, left, bottom, current);
    adapter.DrawLine(left, bottom, left, top, current);

    if (handles != 0) {
        // The midpoints use the adjusted edges, so the handles sit on the drawn line and not on
        // the bare rectangle.
        const int32_t midX = (left + right) / 2;
        const int32_t midY = (top + bottom) / 2;
        const int32_t centres[8][2] = { { left, top }, { midX, top }, { right, top }, { left, midY },
            { right, midY }, { left, bottom }, { midX, bottom }, { right, bottom } };
        // Each handle is an 8 by 8 square that starts 4 before its centre.
        for (const auto& centre : centres)
            adapter.FillRectangle(centre[0] - 4, centre[1] - 4, 8, 8, current, Corvane::DrawColor::White());
    }
}
