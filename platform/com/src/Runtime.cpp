// Initialisation per thread and class objects found through the registry store.
#include <com/Com.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <win32/Errors.h>
#include <win32/Library.h>
#include <win32/Registry.h>
#include <win32/Text.h>

namespace {

// Per thread: how many initialisations are open, and the mode of the first.
thread_local unsigned t_initCount = 0;
thread_local DWORD t_initMode = 0;

constexpr DWORD kModeMask = COINIT_APARTMENTTHREADED;

// A library loaded for its classes. It stays loaded until CoFreeUnusedLibraries finds
// it idle: an object of it may live in any thread.
struct Server {
    HMODULE module;
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow; // may be null: such a library is never unloaded
};

// Re-entrant: a server's DllGetClassObject or DllCanUnloadNow may itself ask for
// classes. Held around those calls, so an unload never overtakes a class object being
// handed out.
std::recursive_mutex& ServersLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Keyed by the registered path as written; one library is loaded once however many
// classes name it (the loader itself counts one reference per distinct load).
std::map<std::string, Server>& Servers()
{
    static auto* servers = new std::map<std::string, Server>;
    return *servers;
}

HRESULT ReadServerPath(REFCLSID clsid, std::string& path)
{
    const std::string keyName = "CLSID\\" + com::GuidText(clsid) + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
        std::string value(size, '\0');
        status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
        if (status == ERROR_SUCCESS && type == REG_SZ) {
            value.resize(std::min<size_t>(size, value.size()));
            while (!value.empty() && value.back() == '\0')
                value.pop_back();
            path = value;
        }
    } else if (status == ERROR_SUCCESS && type == REG_EXPAND_SZ) {
        std::fprintf(stderr, "com: CoGetClassObject: REG_EXPAND_SZ server paths are not offered (%s)\n",
            keyName.c_str());
        status = ERROR_NOT_SUPPORTED;
    }
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND)
        return REGDB_E_CLASSNOTREG; // InprocServer32 without a default value names no server
    if (status != ERROR_SUCCESS || (type != REG_SZ))
        return REGDB_E_READREGDB;
    return path.empty() ? CO_E_DLLNOTFOUND : S_OK;
}

// Finds or loads the server at path; ServersLock() held.
HRESULT ServerFor(const std::string& path, Server*& server)
{
    auto& servers = Servers();
    auto found = servers.find(path);
    if (found != servers.end()) {
        server = &found->second;
        return S_OK;
    }
    const DWORD savedError = GetLastError();
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        SetLastError(savedError);
        return CO_E_DLLNOTFOUND;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    SetLastError(savedError);
    if (!getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    server = &servers.emplace(path, Server { module, getClassObject, canUnloadNow }).first->second;
    return S_OK;
}

} // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags)
{
    if (reserved)
        return E_INVALIDARG;
    const DWORD mode = flags & kModeMask;
    if (t_initCount > 0) {
        if (mode != t_initMode)
            return RPC_E_CHANGED_MODE;
        ++t_initCount;
        return S_FALSE;
    }
    t_initMode = mode;
    t_initCount = 1;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize()
{
    if (t_initCount > 0)
        --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (t_initCount == 0)
        return CO_E_NOTINITIALIZED;
    if (serverInfo)
        return E_INVALIDARG;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG; // no local or remote servers on this platform
    std::string path;
    if (HRESULT hr = ReadServerPath(clsid, path); FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(ServersLock());
    Server* server = nullptr;
    if (HRESULT hr = ServerFor(path, server); FAILED(hr))
        return hr;
    return server->getClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (t_initCount == 0)
        return CO_E_NOTINITIALIZED;
    if (outer && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr
        = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    *clsid = CLSID_NULL;
    std::u16string_view wide(progId);
    const std::string name = win32::Utf16ToUtf8(wide);
    // An empty name or one reaching into another key names no ProgID.
    if (name.empty() || name.find('\\') != std::string::npos)
        return CO_E_CLASSSTRING;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (name + "\\CLSID").c_str(), 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    char text[CHARS_IN_GUID + 1] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    GUID guid {};
    if (status != ERROR_SUCCESS || type != REG_SZ || !com::ParseGuid(text, guid))
        return CO_E_CLASSSTRING;
    *clsid = guid;
    return S_OK;
}

void CoFreeUnusedLibraries()
{
    if (t_initCount == 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(ServersLock());
    auto& servers = Servers();
    for (auto it = servers.begin(); it != servers.end();) {
        const Server& server = it->second;
        if (server.canUnloadNow && server.canUnloadNow() == S_OK) {
            FreeLibrary(server.module);
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}

void CoFreeUnusedLibrariesEx(DWORD /*delay: unloads are immediate here*/, DWORD /*reserved*/)
{
    CoFreeUnusedLibraries();
}

namespace com {

size_t LoadedServerCount()
{
    std::lock_guard<std::recursive_mutex> guard(ServersLock());
    return Servers().size();
}

} // namespace com
