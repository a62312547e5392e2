// Port identifiers and the library's texts.
#include "PortTexts.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <clserlux/clserlux.h>

#include "PortFamilies.h"
#include "PortTable.h"

namespace clserlux {
namespace {

// The first formatting of a family's identifier: "%%" becomes "%".
void Unescape(const char* format, char (&out)[kIdentifierBytes])
{
    std::size_t at = 0;
    // The bound keeps one byte of `out` free for the terminator, so an overlong format is cut.
    for (const char* c = format; *c != '\0' && at + 1 < sizeof out; ++c) {
        // Skipping the first sign of a pair copies only the second: "Sorvel#%%d" becomes
        // "Sorvel#%d".
        if (c[0] == '%' && c[1] == '%')
            ++c;
        out[at++] = *c;
    }
    out[at] = '\0';
}

// The second: the board number in place of "%d".
std::size_t Substitute(const char* format, std::uint32_t board, char (&text)[kTextBytes])
{
    const std::string_view pattern = format;
    const std::size_t at = pattern.find("%d");
    if (at == std::string_view::npos)
        return static_cast<std::size_t>(std::snprintf(text, sizeof text, "%s", format));
    // The precision `at` prints just the text before "%d", and `at + 2` resumes after it. With
    // board 0, "Trunnel#%d Port A" becomes "Trunnel#0 Port A".
    const int length
        = std::snprintf(text, sizeof text, "%.*s%u%s", static_cast<int>(at), format, board, format + at + 2);
    // On truncation snprintf returns the length it would have needed, so the stored text is
    // measured instead.
    return length < 0 ? 0 : std::strlen(text);
}

} // namespace

std::size_t FormatPortIdentifier(std::uint32_t type, std::uint32_t board, char (&text)[kTextBytes])
{
    if (type == kManufacturerType)
        return static_cast<std::size_t>(std::snprintf(text, sizeof text, "%s", "CORVANE"));
    if (type == kInternalErrorType)
        return static_cast<std::size_t>(std::snprintf(text, sizeof text, "%s", "Internal Error"));
    // The manufacturer and error types belong to no family, so they are answered above, before
    // this lookup could turn them into the empty text.
    const PortFamily* family = FamilyOfType(type);
    if (family == nullptr) {
        text[0] = '\0';
        return 0;
    }
    char format[kIdentifierBytes];
    Unescape(family->identifier, format);
    return Substitute(format, board, text);
}

std::int32_t CopyText(const char* text, std::size_t length, char* buffer, std::uint32_t* size)
{
    const auto needed = static_cast<std::uint32_t>(length + 1);
    // *size is still the caller's capacity here and must be read before it is overwritten with the
    // needed size.
    const bool fits = buffer != nullptr && *size >= needed;
    if (fits)
        std::memcpy(buffer, text, needed);
    *size = needed;
    return fits ? CL_ERR_NO_ERR : CL_ERR_BUFFER_TOO_SMALL;
}

} // namespace clserlux
