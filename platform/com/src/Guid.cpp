// GUID texts: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <com/Guid.h>

#include <cstdio>

#include <com/Errors.h>

namespace com {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at text[at]; false on any other character.
bool ReadHex(std::string_view text, size_t at, int digits, uint32_t& value)
{
    // Each digit shifts the value left by four bits: "1F" gives 1, then 1 * 16 + 15 = 31. Eight
    // digits exactly fill the 32 bits. There is no bounds check, so callers must verify the text's
    // length first.
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = HexDigit(text[at + static_cast<size_t>(i)]);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

} // namespace

std::string GuidText(REFGUID guid)
{
    // CHARS_IN_GUID counts the terminator: 38 visible characters and the zero. Letters are written
    // in upper case, while ParseGuid takes either case.
    char text[CHARS_IN_GUID];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
        guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool ParseGuid(std::string_view text, GUID& guid)
{
    guid = GUID {};
    // The length is tested first, which makes the fixed indexes here and the ReadHex calls below
    // valid.
    if (text.size() != CHARS_IN_GUID - 1 || text[0] != '{' || text[37] != '}' || text[9] != '-'
        || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    // Parsed into a local, so a text that fails halfway leaves the caller's GUID all zero and not
    // partly filled.
    GUID parsed {};
    uint32_t value = 0;
    if (!ReadHex(text, 1, 8, value))
        return false;
    parsed.Data1 = value;
    if (!ReadHex(text, 10, 4, value))
        return false;
    parsed.Data2 = static_cast<USHORT>(value);
    if (!ReadHex(text, 15, 4, value))
        return false;
    parsed.Data3 = static_cast<USHORT>(value);
    // Positions of the two-digit bytes. The step from 22 to 25 skips the dash at 24, and the last
    // byte ends at 36, just before the closing brace.
    static constexpr size_t kByteAt[8] = { 20, 22, 25, 27, 29, 31, 33, 35 };
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteAt[i], 2, value))
            return false;
        parsed.Data4[i] = static_cast<UCHAR>(value);
    }
    guid = parsed;
    return true;
}

} // namespace com

// Returns the characters written, terminator included, or 0 with the buffer untouched when it is
// null or too small.
int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax)
{
    if (!out || cchMax < CHARS_IN_GUID)
        return 0;
    const std::string text = com::GuidText(guid);
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<OLECHAR>(text[i]);
    out[text.size()] = 0;
    return CHARS_IN_GUID;
}

namespace {

HRESULT GuidFromOleText(LPCOLESTR text, GUID* guid)
{
    if (!guid)
        return E_INVALIDARG;
    *guid = GUID {};
    if (!text)
        return CO_E_CLASSSTRING;
    // Only ASCII can form a GUID text; anything longer than one is refused unread.
    std::string narrow;
    // The bound also limits how far an overlong text is read. A text of 39 characters still gets
    // through the loop and is then refused by ParseGuid's length test; a 40th character ends it
    // here.
    for (size_t i = 0; text[i] != 0; ++i) {
        if (i >= CHARS_IN_GUID || text[i] > 0x7F)
            return CO_E_CLASSSTRING;
        narrow.push_back(static_cast<char>(text[i]));
    }
    return com::ParseGuid(narrow, *guid) ? S_OK : CO_E_CLASSSTRING;
}

} // namespace

// On failure the output is the zero GUID, provided the pointer itself is not null.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    return GuidFromOleText(text, clsid);
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid)
{
    return GuidFromOleText(text, iid);
}
