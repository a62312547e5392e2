// The filter mapper: filters registered in categories of the registry store.
//
//   HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance or filter class}
//     "CLSID" (REG_SZ), "FriendlyName" (REG_SZ), "FilterData" (REG_BINARY, dshow/FilterData.h)
//   HKEY_CLASSES_ROOT\CLSID\{categories}\Instance\{category}
//     "CLSID", "FriendlyName", "Merit" (REG_DWORD)
#include <cstdio>
#include <new>
#include <string>

#include <dshow/FilterData.h>
#include <dshow/Uuids.h>
#include <win32/Errors.h>
#include <win32/Registry.h>
#include <win32/Text.h>

#include "Server.h"

namespace {

// The category of categories.
constexpr CLSID kActiveMovieCategories { 0xDA4E3DA0, 0xD07D, 0x11D0,
    { 0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86 } };

// Builds the path for filters and categories alike, as a category is itself an instance under the
// category of categories.
std::string InstanceKey(const CLSID& category, const std::string& instance)
{
    return "CLSID\\" + com::GuidText(category) + "\\Instance\\" + instance;
}

// Registration and removal both derive the key name here. A filter registered under an explicit
// instance name is therefore found again only with that same name, not by its class alone.
std::string InstanceName(LPCOLESTR instance, REFCLSID filter)
{
    return instance ? win32::Utf16ToUtf8(instance) : com::GuidText(filter);
}

// Success stays S_OK, and an error gets the Win32 facility: ERROR_FILE_NOT_FOUND, 2, becomes
// 0x80070002.
HRESULT FromStatus(LONG status)
{
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

LONG SetString(HKEY key, const char* name, const std::string& value)
{
    // The stored size counts the terminating zero, as REG_SZ requires: "abc" is written as 4
    // bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>(value.size() + 1));
}

// Keeps no state of its own: each call goes straight to the registry, so different mapper objects
// see the same entries.
class CFilterMapper final : public CUnknown, public IFilterMapper2 {
public:
    explicit CFilterMapper(LPUNKNOWN outer)
        : CUnknown("Filter mapper", outer)
    {
    }
    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IFilterMapper2))
            return GetInterface(static_cast<IFilterMapper2*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override
    {
        HKEY key = nullptr;
        // Opens the key if it exists already, so creating a category again overwrites its values.
        LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT,
            InstanceKey(kActiveMovieCategories, com::GuidText(category)).c_str(), 0, nullptr, 0,
            KEY_ALL_ACCESS, nullptr, &key, nullptr);
        // Each step runs only if the one before succeeded, so status ends up as the first error.
        // Values written before a failure stay in the key.
        if (status == ERROR_SUCCESS)
            status = SetString(key, "CLSID", com::GuidText(category));
        if (status == ERROR_SUCCESS)
            status = SetString(key, "FriendlyName", win32::Utf16ToUtf8(description ? description : u""));
        if (status == ERROR_SUCCESS)
            status = RegSetValueExA(
                key, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), sizeof merit);
        // The key is still null when creating it failed, and it is closed on every other path.
        if (key)
            RegCloseKey(key);
        return FromStatus(status);
    }

    HRESULT STDMETHODCALLTYPE UnregisterFilter(
        const CLSID* category, LPCOLESTR instance, REFCLSID filter) override
    {
        // No category means the legacy filter category, the same default as in RegisterFilter, so
        // the two calls meet at the same key.
        const CLSID& where = category ? *category : CLSID_LegacyAmFilterCategory;
        const std::string path = InstanceKey(where, InstanceName(instance, filter));
        HKEY key = nullptr;
        // Opening the key first makes a missing registration return the registry's own error
        // before any deletion is tried. The handle itself is not needed.
        LONG status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
        if (status != ERROR_SUCCESS)
            return FromStatus(status);
        RegCloseKey(key);
        // Removes the instance key with everything below it; the category key above it stays.
        return FromStatus(RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str()));
    }

    HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
        const CLSID* category, LPCOLESTR instance, const REGFILTER2* data) override
    {
        if (!name || !data)
            return E_POINTER;
        // A caller that wants a moniker is refused before anything is written, with its pointer
        // cleared. Passing null is the way to register.
        if (moniker) {
            *moniker = nullptr;
            std::fprintf(stderr, "dshow: IFilterMapper2::RegisterFilter: monikers are not offered\n");
            return E_NOTIMPL;
        }
        // Checked before the conversion, because the version tells which layout the rest of the
        // structure has.
        if (data->dwVersion != 1) {
            std::fprintf(stderr,
                "dshow: IFilterMapper2::RegisterFilter: REGFILTER2 version %u is not offered\n",
                static_cast<unsigned>(data->dwVersion));
            return E_NOTIMPL;
        }
        dshow::FilterData record;
        // The data is converted and encoded before the key is created, so a description that
        // cannot be converted leaves no half-made entry.
        if (!dshow::FilterDataFromRegFilter2(*data, record))
            return E_INVALIDARG;
        const std::vector<BYTE> bytes = dshow::EncodeFilterData(record);
        const CLSID& where = category ? *category : CLSID_LegacyAmFilterCategory;
        HKEY key = nullptr;
        // As with categories, an existing entry is reused and its three values are replaced.
        LONG status
            = RegCreateKeyExA(HKEY_CLASSES_ROOT, InstanceKey(where, InstanceName(instance, filter)).c_str(),
                0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS)
            status = SetString(key, "CLSID", com::GuidText(filter));
        if (status == ERROR_SUCCESS)
            status = SetString(key, "FriendlyName", win32::Utf16ToUtf8(name));
        if (status == ERROR_SUCCESS)
            status = RegSetValueExA(
                key, "FilterData", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
        if (key)
            RegCloseKey(key);
        return FromStatus(status);
    }

    // The result is cleared before failing, so a caller that ignores the error does not use a
    // stale pointer.
    HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker** found, DWORD, BOOL, DWORD, BOOL, DWORD,
        const GUID*, const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
        const CLSID*) override
    {
        if (found)
            *found = nullptr;
        std::fprintf(stderr, "dshow: IFilterMapper2::EnumMatchingFilters is not offered\n");
        return E_NOTIMPL;
    }
};

} // namespace

// Returns null when memory runs out and leaves the HRESULT argument alone.
CUnknown* CreateFilterMapper(LPUNKNOWN outer, HRESULT*)
{
    return new (std::nothrow) CFilterMapper(outer);
}
