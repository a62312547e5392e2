// What the control templates share.
#include <atl/AtlCtl.h>

#include <cstdlib>
#include <string>

#include <win32/Errors.h>
#include <win32/MulDiv.h>
#include <win32/Registry.h>

namespace atl {

// Gives the control templates one answer for calls they do not support, reads a class's misc
// status from the registry, and converts pixels to HIMETRIC.
HRESULT ReportGap(const char* function)
{
    std::fprintf(stderr, "atl: %s is not offered\n", function);
    return E_NOTIMPL;
}

namespace {

bool ReadNumberText(const std::string& path, DWORD& number)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char text[32] = {};
    // One byte is held back so that the zeroed buffer stays terminated; a text too long for the
    // rest fails the query and counts as absent.
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return false;
    number = static_cast<DWORD>(std::strtoul(text, nullptr, 10));
    return true;
}

} // namespace

HRESULT OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status)
{
    if (!status)
        return E_INVALIDARG;
    *status = 0;
    const std::string classKey = "CLSID\\" + com::GuidText(clsid);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    RegCloseKey(key);
    DWORD number = 0;
    // The aspect's own subkey goes first: for aspect 1, MiscStatus\1 and then MiscStatus. With
    // neither, status stays 0 and the call succeeds.
    if (ReadNumberText(classKey + "\\MiscStatus\\" + std::to_string(aspect), number)
        || ReadNumberText(classKey + "\\MiscStatus", number))
        *status = number;
    return S_OK;
}

LONG PixelToHiMetric(LONG pixels)
{
    // At 96 pixels to the inch, 96 pixels give HIMETRIC_PER_INCH and 48 give half of it.
    return MulDiv(HIMETRIC_PER_INCH, pixels, 96);
}

} // namespace atl
