// GUIDs as COM uses them: interface and class identifiers, comparison, and their
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text.
#pragma once

#include <common/Guid.h>
#include <common/Types.h>

#include <string>
#include <string_view>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

typedef GUID IID;
typedef GUID CLSID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline constexpr bool IsEqualIID(REFIID a, REFIID b)
{
    return IsEqualGUID(a, b);
}
inline constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return IsEqualGUID(a, b);
}
inline constexpr bool InlineIsEqualGUID(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b);
}
inline constexpr bool operator==(const GUID& a, const GUID& b)
{
    return IsEqualGUID(a, b);
}

// Identifiers are values compared by content, so every module of a process agrees on
// them without a shared definition. They are plain constexpr (one copy per source file),
// never inline: an inline variable becomes a process-unique symbol, and a library holding
// one can no longer be unloaded, which servers must be.
constexpr GUID GUID_NULL {};
constexpr CLSID CLSID_NULL {};
constexpr IID IID_NULL {};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters and the terminator.
#define CHARS_IN_GUID 39

// Writes "{...}" in upper-case hexadecimal. Returns the characters written including the
// terminator (39), or 0 when cchMax is too small (nothing written) or out is null.
int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax);
// Reads exactly the braced form (either case). Anything else answers CO_E_CLASSSTRING
// and leaves *clsid zeroed; a null out answers E_INVALIDARG.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

namespace com {

// The braced upper-case text in UTF-8, as registry key names hold it.
std::string GuidText(REFGUID guid);
// Parses the braced text; false for anything else.
bool ParseGuid(std::string_view text, GUID& guid);

} // namespace com
