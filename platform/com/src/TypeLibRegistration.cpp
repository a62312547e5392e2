// The registry keys of a type library and of its interfaces.
#include <com/TypeLib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <win32/Errors.h>
#include <win32/Registry.h>
#include <win32/Text.h>

namespace {

// The universal marshalers: of automation-compatible interfaces and of dispinterfaces.
constexpr const char* kOleAutomationProxy = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kDispatchProxy = "{00020420-0000-0000-C000-000000000046}";

// Both parts are hexadecimal without leading zeros, so version 1.10 becomes "1.a". Registration
// and unregistration both build their keys and the interfaces' Version value from this text, so a
// change here must suit both.
std::string VersionText(WORD major, WORD minor)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", major, minor);
    return text;
}

LONG WriteText(const std::string& path, const char* name, const std::string& text)
{
    // Creating the key also creates missing parents, so callers can write a deep path at once. A
    // null name sets the key's default value.
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(
        HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    // The size of a REG_SZ value counts the terminating zero, hence the + 1.
    status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
        static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return status;
}

// A missing key, a missing value, a value of another type and one too long for the buffer all come
// back as an empty string.
std::string ReadText(const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    char text[256] = {};
    // One byte is held back from the query, so the zeroed buffer stays terminated even if the
    // stored text has no terminator.
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
}

HRESULT FromStatus(LONG status)
{
    return status == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Takes ownership of the BSTR and frees it after converting. A null one gives an empty string.
std::string Text(BSTR text)
{
    std::string result = com::BstrToUtf8(text);
    SysFreeString(text);
    return result;
}

} // namespace

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir)
{
    if (!lib || !fullPath)
        return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    if (HRESULT hr = lib->GetLibAttr(&attr); FAILED(hr))
        return hr;
    // What is needed from attr is copied out here, because the structure is gone after
    // ReleaseTLibAttr.
    const std::string libid = com::GuidText(attr->guid);
    const std::string version = VersionText(attr->wMajorVerNum, attr->wMinorVerNum);
    char lcid[16];
    std::snprintf(lcid, sizeof lcid, "%x", attr->lcid);
    const char* platform = attr->syskind == SYS_WIN64 ? "win64"
        : attr->syskind == SYS_WIN16                  ? "win16"
                                                      : "win32";
    const WORD flags = attr->wLibFlags;
    lib->ReleaseTLibAttr(attr);

    BSTR help = nullptr;
    // Index -1 asks for the documentation of the library itself. If help stays null, an empty
    // description is written.
    lib->GetDocumentation(-1, nullptr, &help, nullptr, nullptr);
    const std::string versionKey = "TypeLib\\" + libid + "\\" + version;
    LONG status = WriteText(versionKey, nullptr, Text(help));
    // The file path goes under locale and platform, both below the version: locale 0x409 on win32
    // gives "...\1.0\409\win32". The first write that fails skips the later ones, and its status
    // is what FromStatus reports.
    if (status == ERROR_SUCCESS)
        status = WriteText(versionKey + "\\" + lcid + "\\" + platform, nullptr,
            win32::Utf16ToUtf8(std::u16string_view(fullPath)));
    if (status == ERROR_SUCCESS)
        status = WriteText(versionKey + "\\FLAGS", nullptr, std::to_string(flags));
    if (status == ERROR_SUCCESS)
        status = WriteText(versionKey + "\\HELPDIR", nullptr,
            helpDir ? win32::Utf16ToUtf8(std::u16string_view(helpDir)) : std::string());

    const UINT count = lib->GetTypeInfoCount();
    // The loop stops at the first failed write, but a type whose description cannot be loaded is
    // merely passed over.
    for (UINT i = 0; i < count && status == ERROR_SUCCESS; ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &info)))
            continue;
        TYPEATTR* type = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&type))) {
            // Only interfaces flagged as automation-compatible or dual qualify, since the
            // universal marshaler works from the type library alone. Others need a proxy of their
            // own and get no keys here.
            const bool automation = type->typekind == TKIND_INTERFACE
                && (type->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL));
            if (automation || type->typekind == TKIND_DISPATCH) {
                BSTR name = nullptr;
                info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
                const std::string key = "Interface\\" + com::GuidText(type->guid);
                const char* proxy = automation ? kOleAutomationProxy : kDispatchProxy;
                status = WriteText(key, nullptr, Text(name));
                if (status == ERROR_SUCCESS)
                    status = WriteText(key + "\\ProxyStubClsid", nullptr, proxy);
                if (status == ERROR_SUCCESS)
                    status = WriteText(key + "\\ProxyStubClsid32", nullptr, proxy);
                // The library id and the version below it are what UnRegisterTypeLib compares to
                // find the interfaces it may remove.
                if (status == ERROR_SUCCESS)
                    status = WriteText(key + "\\TypeLib", nullptr, libid);
                if (status == ERROR_SUCCESS)
                    status = WriteText(key + "\\TypeLib", "Version", version);
            }
            info->ReleaseTypeAttr(type);
        }
        info->Release();
    }
    return FromStatus(status);
}

HRESULT UnRegisterTypeLib(REFGUID libidGuid, WORD major, WORD minor, LCID, SYSKIND)
{
    const std::string libid = com::GuidText(libidGuid);
    const std::string version = VersionText(major, minor);
    const std::string libKey = "TypeLib\\" + libid;
    const std::string versionKey = libKey + "\\" + version;
    HKEY key = nullptr;
    // Opened only to learn whether this version is registered; if not, nothing is deleted.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, versionKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    RegCloseKey(key);

    // The interfaces that name this library and version.
    std::vector<std::string> interfaces;
    // The names are collected first and deleted later, because deleting a key during enumeration
    // shifts the indexes and would skip its neighbours.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char name[256];
        for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
            const std::string path = std::string("Interface\\") + name + "\\TypeLib";
            // An interface since registered for another library or version no longer matches and
            // keeps its keys.
            if (ReadText(path, nullptr) == libid && ReadText(path, "Version") == version)
                interfaces.push_back(std::string("Interface\\") + name);
        }
        RegCloseKey(key);
    }
    // A failed deletion does not stop the others; the last failure is the one returned.
    LONG status = ERROR_SUCCESS;
    for (const std::string& path : interfaces)
        if (LONG deleted = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str()); deleted != ERROR_SUCCESS)
            status = deleted;
    if (LONG deleted = RegDeleteTreeA(HKEY_CLASSES_ROOT, versionKey.c_str()); deleted != ERROR_SUCCESS)
        status = deleted;
    // The library's key goes with its last version.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD subKeys = 0;
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr);
        RegCloseKey(key);
        // Other versions are subkeys of this key, so a count of zero means none is left.
        if (subKeys == 0)
            RegDeleteKeyA(HKEY_CLASSES_ROOT, libKey.c_str());
    }
    return FromStatus(status);
}
