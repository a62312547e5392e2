// Reading and writing object streams through an open C file.
#include "imagelib/ZFilePointerSerializer.h"

#include <sys/types.h>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZObjectStream.h"

// Moves object streams through a C file that the caller has opened, in one direction fixed at
// construction. Transfer throws when fewer bytes move than were asked for, so callers need not
// check counts. For reading, the file's length is measured once here, and AtEnd compares the
// position with it. PeekObjectType uses the stack of positions to look at a header and go back.
ZFilePointerSerializer::ZFilePointerSerializer(FILE* file, bool writing)
    : m_pFile(file)
    , m_bWriting(writing)
{
    if (writing)
        return;
    const off_t here = ftello(file);
    // A stream that cannot seek, such as a pipe, gets length -1, which makes AtEnd probe for a
    // byte instead.
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) {
        m_n64FileLength = -1;
        return;
    }
    const off_t end = ftello(file);
    // The seek back comes first in the test, so it is tried even when the end could not be read.
    if (fseeko(file, here, SEEK_SET) != 0 || end < 0) {
        m_n64FileLength = -1;
        return;
    }
    m_n64FileLength = end;
}

ZFilePointerSerializer::~ZFilePointerSerializer() = default;

// Answers the type byte of the next object, 0 at the end of the data, or -1 with the thread's
// error code set.
int32_t ZFilePointerSerializer::PeekObjectType()
{
    PushPosition();
    int32_t code = Z_OK;
    try {
        if (!IsReading())
            throw Corvane::Ortelan::Exception(Z_ERROR_ARCHIVE_NOT_READING);
        if (AtEnd()) {
            // Nothing has been read yet, so the saved position is dropped without a seek.
            PopPosition();
            return 0;
        }
        uint8_t header[4] = {};
        Transfer(header, sizeof header, "header");
        // The fourth byte must be the exclusive or of the first three, which catches damaged
        // headers and wrong positions.
        if (header[0] != Z_OBJECT_SIGNATURE || header[3] != (header[0] ^ header[1] ^ header[2]))
            throw Corvane::Ortelan::Exception(Z_ERROR_BAD_FILE_FORMAT);
        RestorePosition();
        return header[1];
    } catch (const Corvane::Ortelan::Exception& e) {
        code = e.GetErrorCode();
    } catch (...) {
        code = Z_ERROR_ARCHIVE_ACCESS;
    }
    try {
        RestorePosition();
    } catch (const Corvane::Ortelan::Exception&) {
        // Already reported as the peek's own failure below.
    }
    ZSetError(code);
    return -1;
}

void ZFilePointerSerializer::Synchronize() { }

int32_t ZFilePointerSerializer::GetKind()
{
    return 1;
}

int64_t ZFilePointerSerializer::Tell()
{
    return ftello(m_pFile);
}

size_t ZFilePointerSerializer::Transfer(void* buffer, size_t size, const char*)
{
    if (m_bWriting) {
        const size_t written = std::fwrite(buffer, 1, size, m_pFile);
        if (written != size)
            throw Corvane::Ortelan::Exception(Z_ERROR_FILE_WRITE);
        return written;
    }
    const size_t read = std::fread(buffer, 1, size, m_pFile);
    if (read != size)
        throw Corvane::Ortelan::Exception(Z_ERROR_FILE_READ);
    return read;
}

bool ZFilePointerSerializer::IsWriting()
{
    return m_bWriting;
}

bool ZFilePointerSerializer::AtEnd()
{
    if (m_bWriting)
        return false;
    if (m_n64FileLength >= 0) {
        const off_t here = ftello(m_pFile);
        return here < 0 || here >= m_n64FileLength;
    }
    // No length to compare with: look at the next byte and put it back.
    const int next = std::fgetc(m_pFile);
    if (next == EOF)
        return true;
    std::ungetc(next, m_pFile);
    return false;
}

bool ZFilePointerSerializer::IsReading()
{
    return !IsWriting();
}

void ZFilePointerSerializer::PushPosition()
{
    m_Positions.push_back(ftello(m_pFile));
}

void ZFilePointerSerializer::PopPosition()
{
    if (!m_Positions.empty())
        m_Positions.pop_back();
}

// Undoes one PushPosition; the entry is removed before the seek, so it is gone even if the seek
// fails.
void ZFilePointerSerializer::RestorePosition()
{
    if (m_Positions.empty())
        throw Corvane::Ortelan::Exception(Z_ERROR_FILE_ACCESS);
    const int64_t position = m_Positions.back();
    m_Positions.pop_back();
    if (position < 0 || fseeko(m_pFile, position, SEEK_SET) != 0)
        throw Corvane::Ortelan::Exception(Z_ERROR_FILE_ACCESS);
}
