// The texts of the library's status codes.
#include "Status.h"

#include <cstdarg>
#include <cstdio>

namespace lumagrab {

// Each text is a string literal, so the pointer stays valid for the whole run and is not to be
// freed. An unlisted code gives a null pointer, which a caller must test for before building a
// std::string from it.
const char* StatusText(LUSTATUS status)
{
    switch (status) {
    case LU_OK:
        return "Success";
    case LU_ERR_INVALID_INDEX:
        return "Invalid index";
    case LU_ERR_NOT_FOUND:
        return "Unknown parameter or model";
    case LU_ERR_NOT_SUPPORTED:
        return "Operation not supported";
    case LU_ERR_NOT_OPEN:
        return "Driver not opened";
    case LU_ERR_NULL_POINTER:
        return "Null pointer argument";
    case LU_ERR_OUT_OF_RANGE:
        return "Value out of range";
    case LU_ERR_UNAVAILABLE:
        return "Parameter not available in the present configuration";
    case LU_ERR_BUFFER_TOO_SMALL:
        return "Buffer too small";
    case LU_ERR_PAST_END:
        return "Index past the end of the list";
    case LU_ERR_WRONG_TYPE:
        return "Wrong parameter type for this call";
    case LU_ERR_UNKNOWN_ITEM:
        return "Unknown enumeration item";
    case LU_ERR_READ_ONLY:
        return "Parameter is read-only";
    case LU_ERR_INVALID_HANDLE:
        return "Invalid object handle";
    case LU_ERR_CAMERA_FILE:
        return "Invalid camera file";
    case LU_ERR_BOARDS_FILE:
        return "Invalid boards file";
    case LU_ERR_NO_SIGNAL:
        return "No signal record pending";
    case LU_ERR_TOO_LARGE:
        return "Size too large";
    case LU_ERR_BUSY:
        return "Not allowed while the object is in use";
    case LU_ERR_NO_RESOURCES:
        return "Out of resources";
    case LU_ERR_REFUSED:
        return "Refused";
    case LU_ERR_CANNOT_LOAD:
        return "Driver library cannot be loaded";
    case LU_ERR_OVERFLOW:
        return "Overflow detected !";
    case LU_ERR_INTERNAL:
        return "Internal error";
    default:
        return nullptr;
    }
}

std::string FormatBounded(const char* format, ...)
{
    // One byte more than kMaxMessage leaves room for the NUL after 1023 characters.
    char buffer[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    // The result is the length the whole text would have had: a message of 5000 characters returns
    // 5000 while the buffer holds the first 1023 and a NUL, so a large n is no error.
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative result is a formatting error, after which the buffer's content cannot be relied
    // on.
    if (n < 0)
        return std::string();
    return std::string(buffer);
}

std::string Truncate(std::string text, size_t limit)
{
    // Without this test, resize would pad a shorter text with NUL bytes up to limit.
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

} // namespace lumagrab
