// Object streams: the header, WriteObject/ReadObject, the shared body and the factory.
#include "imagelib/ZObjectStream.h"

#include <cstring>
#include <memory>
#include <new>

#include "ZStreamBudget.h"
#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZGenericROI.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZLibraryLock.h"
#include "imagelib/ZROI.h"
#include "imagelib/ZSerializer.h"

namespace {

// How deep the reader of this thread is in nested children.
thread_local int32_t t_n32ReadDepth = 0;

// The smallest stored child: its header.
constexpr uint64_t kHeaderBytes = 4;

// Counts one level of nested reading for as long as it lives. At the limit the constructor throws
// before it increments, and a destructor does not run for an object whose constructor threw, so
// the count stays balanced on that path too. Copying is deleted because a copy would decrement
// twice for one increment.
struct DepthGuard {
    DepthGuard()
    {
        if (t_n32ReadDepth >= Z_OBJECT_MAX_NESTING)
            throw Corvane::Ortelan::Exception(Z_ERROR_BAD_FILE_FORMAT);
        ++t_n32ReadDepth;
    }
    ~DepthGuard() { --t_n32ReadDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Exclusive-or of the three header bytes, so the argument order does not affect the result: 0x10,
// 0x03 and 0x01 give 0x12.
uint8_t CheckSum(uint8_t signature, uint8_t type, uint8_t version)
{
    return static_cast<uint8_t>(version ^ type ^ signature);
}

// Runs `steps` between a pushed position and its pop. On failure the stream goes
// back to where it was and the failure leaves as a library exception (Z_ERROR_ARCHIVE_ACCESS for a
// foreign one).
template <typename Steps> void WithRollback(ZSerializer& serializer, Steps&& steps)
{
    // Pushed outside the try block: if the push itself fails there is no position to restore, and
    // its exception leaves unconverted.
    serializer.PushPosition();
    int32_t code = Z_OK;
    try {
        steps();
        serializer.PopPosition();
        return;
    } catch (const Corvane::Ortelan::Exception& e) {
        code = e.GetErrorCode();
    } catch (...) {
        code = Z_ERROR_ARCHIVE_ACCESS;
    }
    try {
        serializer.RestorePosition();
    } catch (...) {
        // The stream cannot seek back; the first failure is the one to report.
    }
    throw Corvane::Ortelan::Exception(code);
}

void WriteObjectOrThrow(ZGenericROI& object, ZSerializer& serializer)
{
    // Serialize comes back here for each child, so pushed positions nest. A failing child rewinds
    // to its own header, then its exception makes the parent rewind to the parent's.
    WithRollback(serializer, [&] {
        uint8_t header[4] = { Z_OBJECT_SIGNATURE, static_cast<uint8_t>(object.GetObjectType()),
            static_cast<uint8_t>(object.GetObjectVersion()), 0 };
        header[3] = CheckSum(header[0], header[1], header[2]);
        serializer.Transfer(&header[0], 1, "fileSig");
        serializer.Transfer(&header[1], 1, "objType");
        serializer.Transfer(&header[2], 1, "objVersion");
        serializer.Transfer(&header[3], 1, "checkSum");
        // Passes the version byte as stored, so writing sees the same 8-bit value that a later
        // read will hand to Serialize.
        object.Serialize(serializer, header[2]);
    });
}

void ReadObjectOrThrow(ZGenericROI& object, ZSerializer& serializer)
{
    // Taken before the position is pushed, so a stream nested too deeply is refused without
    // touching the serializer. The outermost object counts as one level.
    DepthGuard depth;
    WithRollback(serializer, [&] {
        if (!serializer.IsReading())
            throw Corvane::Ortelan::Exception(Z_ERROR_ARCHIVE_NOT_READING);
        uint8_t signature = 0;
        uint8_t type = 0;
        uint8_t version = 0;
        uint8_t checkSum = 0;
        serializer.Transfer(&signature, 1, "fileSig");
        if (signature != Z_OBJECT_SIGNATURE)
            throw Corvane::Ortelan::Exception(Z_ERROR_BAD_FILE_FORMAT);
        serializer.Transfer(&type, 1, "objType");
        // The object already exists with a fixed type, so the stream must match it. Type and
        // version are tested before the checksum, so a damaged type byte is normally reported as a
        // wrong type, not as a bad format.
        if (type != object.GetObjectType())
            throw Corvane::Ortelan::Exception(Z_ERROR_ARCHIVE_OBJECT_TYPE);
        serializer.Transfer(&version, 1, "objVersion");
        // Older versions pass and are handed on to Serialize; only a version newer than the object
        // knows is refused.
        if (version > object.GetObjectVersion())
            throw Corvane::Ortelan::Exception(Z_ERROR_FILE_VERSION);
        serializer.Transfer(&checkSum, 1, "checkSum");
        if (checkSum != CheckSum(signature, type, version))
            throw Corvane::Ortelan::Exception(Z_ERROR_BAD_FILE_FORMAT);
        object.Serialize(serializer, version);
    });
}

// A stored text: its count, then its code units without terminator.
template <typename Char>
void TransferText(ZSerializer& serializer, Char** field, const char* countLabel, const char* textLabel)
{
    // A null text and an empty one are both stored as count 0. Reading that count returns without
    // assigning the field, so the caller must have released the old text first.
    if (serializer.IsWriting()) {
        uint32_t count = 0;
        if (*field != nullptr)
            while ((*field)[count] != 0)
                ++count;
        serializer.Transfer(&count, sizeof count, countLabel);
        if (count != 0)
            serializer.Transfer(*field, count * sizeof(Char), textLabel);
        return;
    }
    uint32_t count = 0;
    serializer.Transfer(&count, sizeof count, countLabel);
    if (count == 0)
        return;
    // The count is in code units and is widened before multiplying: 0x80000000 two-byte units
    // would wrap to 0 in 32 bits. Reading into a vector before allocating the text means a failed
    // read leaves the field unchanged and leaks nothing.
    const std::vector<uint8_t> bytes = ZReadBytes(serializer, uint64_t { count } * sizeof(Char), textLabel);
    Char* text = new Char[uint64_t { count } + 1];
    std::memcpy(text, bytes.data(), bytes.size());
    text[count] = 0;
    *field = text;
}

// A failed allocation gives null instead of throwing; Serialize turns that into Z_ERROR_NO_MEMORY.
template <typename Pixel> ZGenericROI* MakeObject(bool image)
{
    if (image)
        return new (std::nothrow) ZImage<Pixel>;
    return new (std::nothrow) ZROI<Pixel>;
}

} // namespace

// Outer entry for writing: library exceptions end here as the stored error. Children are written
// through WriteObjectOrThrow instead, so that their failure reaches the parent and stops it.
void ZGenericROI::WriteObject(ZSerializer& serializer)
{
    ZLibraryLockGuard lock;
    // An image with a size but no pixels has no rows to store: nothing is written.
    if (IsROI() == 0 && m_n32Width > 0 && m_n32Height > 0 && GetImagePtr(0, 0) == nullptr) {
        ZSetError(Z_ERROR_NO_IMAGE_MEMORY);
        return;
    }
    try {
        WriteObjectOrThrow(*this, serializer);
    } catch (const Corvane::Ortelan::Exception& e) {
        ZSetError(e.GetErrorCode());
    }
}

// A failure rewinds the stream but not the object: texts already released and children already
// linked stay that way.
void ZGenericROI::ReadObject(ZSerializer& serializer)
{
    ZLibraryLockGuard lock;
    try {
        ReadObjectOrThrow(*this, serializer);
    } catch (const Corvane::Ortelan::Exception& e) {
        ZSetError(e.GetErrorCode());
    }
}

// The order of these calls is the stored layout, shared by reading and writing; changing it makes
// existing streams unreadable.
void ZGenericROI::SerializeStrings(ZSerializer& serializer, int32_t /*version*/)
{
    ZLibraryLockGuard lock;
    TransferText(serializer, &m_pszAuthorASCII, "authorASCIINumChars", "m_pszAuthorASCII");
    TransferText(serializer, &m_pszAuthorUnicode, "authorUnicodeNumUnichars", "m_pszAuthorUnicode");
    TransferText(serializer, &m_pszCommentASCII, "commentASCIINumChars", "m_pszCommentASCII");
    TransferText(serializer, &m_pszCommentUnicode, "commentUnicodeNumUnichars", "m_pszCommentUnicode");
    TransferText(serializer, &m_pszDateASCII, "dateASCIINumChars", "m_pszDateASCII");
    TransferText(serializer, &m_pszDateUnicode, "dateUnicodeNumUnichars", "m_pszDateUnicode");
    TransferText(serializer, &m_pszTitleASCII, "titleASCIINumChars", "m_pszTitleASCII");
    TransferText(serializer, &m_pszTitleUnicode, "titleUnicodeNumUnichars", "m_pszTitleUnicode");
}

void ZGenericROI::Serialize(ZSerializer& serializer, int32_t version)
{
    // Callers such as WriteObject already hold this lock, and children take it again; a critical
    // section lets its owning thread re-enter.
    ZLibraryLockGuard lock;
    const bool reading = serializer.IsReading();
    // Must come before the texts are read, because TransferText overwrites the pointers without
    // deleting what they held.
    if (reading)
        FreeStrings();
    SerializeStrings(serializer, version);

    if (!reading) {
        uint32_t count = 0;
        for (ZGenericROI* child = m_pFirstChild; child != nullptr; child = child->m_pSibling)
            ++count;
        serializer.Transfer(&count, sizeof count, "numChildren");
        // A child that fails ends the whole object: a stream with a hole is no stream.
        for (ZGenericROI* child = m_pFirstChild; child != nullptr; child = child->m_pSibling)
            WriteObjectOrThrow(*child, serializer);
    } else {
        uint32_t count = 0;
        serializer.Transfer(&count, sizeof count, "numChildren");
        // Checks the claimed count before any child is created, at four bytes each: 1000 children
        // ask for 4000 bytes.
        ZRequireBytes(serializer, uint64_t { count } * kHeaderBytes);
        ZGenericROI* last = nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            // Owns the child until it is linked, so a throw from the checks or from the nested
            // read deletes it.
            std::unique_ptr<ZGenericROI> child(ZCreateObjectFromStream(serializer));
            if (child == nullptr)
                throw Corvane::Ortelan::Exception(Z_ERROR_NO_MEMORY);
            // Children are regions; an image cannot be attached below anything.
            if (child->IsROI() == 0)
                throw Corvane::Ortelan::Exception(Z_ERROR_ARCHIVE_OBJECT_TYPE);
            child->SetOwnedByParent(true);
            ReadObjectOrThrow(*child, serializer);
            ZGenericROI* linked = child.release();
            // Appending behind the last child keeps the siblings in stored order.
            if (last == nullptr)
                m_pFirstChild = linked;
            else
                last->m_pSibling = linked;
            linked->m_pParent = this;
            linked->m_pSibling = nullptr;
            linked->m_eColorSystem = m_eColorSystem;
            last = linked;
        }
    }

    // The enum travels through an int32_t, which fixes its stored size at four bytes. When
    // writing, the assignment back changes nothing.
    int32_t colorSystem = m_eColorSystem;
    serializer.Transfer(&m_n32OrgX, sizeof m_n32OrgX, "m_n32OrgX");
    serializer.Transfer(&m_n32OrgY, sizeof m_n32OrgY, "m_n32OrgY");
    serializer.Transfer(&m_n32Width, sizeof m_n32Width, "m_n32Width");
    serializer.Transfer(&m_n32Height, sizeof m_n32Height, "m_n32Height");
    serializer.Transfer(&colorSystem, sizeof colorSystem, "m_eColorSystem");
    m_eColorSystem = static_cast<ZColorSystem>(colorSystem);
}

// Only peeks at the type, so the header is still unread: the caller owns the new, unfilled object
// and must read it next.
ZGenericROI* ZCreateObjectFromStream(ZSerializer& serializer)
{
    const int32_t type = serializer.PeekObjectType();
    if (type < Z_OBJECT_TYPE_FIRST_IMAGE || type > Z_OBJECT_TYPE_LAST)
        throw Corvane::Ortelan::Exception(Z_ERROR_ARCHIVE_OBJECT_TYPE);
    const bool image = type < Z_OBJECT_TYPE_FIRST_ROI;
    // Image and region types list the pixel types in the same order, so the remainder drops the
    // difference: first image type plus 2 and first region type plus 2 both select case 2, ZBW16.
    // The case numbers are therefore part of the stored format.
    switch ((type - Z_OBJECT_TYPE_FIRST_IMAGE) % (Z_OBJECT_TYPE_FIRST_ROI - Z_OBJECT_TYPE_FIRST_IMAGE)) {
    case 0:
        return MakeObject<ZBW1>(image);
    case 1:
        return MakeObject<ZBW8>(image);
    case 2:
        return MakeObject<ZBW16>(image);
    case 3:
        return MakeObject<ZBW32>(image);
    case 4:
        return MakeObject<ZC15>(image);
    case 5:
        return MakeObject<ZC16>(image);
    case 6:
        return MakeObject<ZC24>(image);
    case 7:
        return MakeObject<ZYUY2>(image);
    case 8:
        return MakeObject<ZC24A>(image);
    case 9:
        return MakeObject<ZSubPixel64>(image);
    case 10:
        return MakeObject<ZComplex64>(image);
    case 11:
        return MakeObject<ZRaw32>(image);
    case 12:
        return MakeObject<ZRaw96>(image);
    default:
        throw Corvane::Ortelan::Exception(Z_ERROR_ARCHIVE_OBJECT_TYPE);
    }
}
