// The module, its class factories, interface maps and error reporting.
#include <atl/AtlBase.h>
#include <atl/AtlDispatch.h>
#include <atl/Registrar.h>

#include <cstdio>
#include <string>

#include <win32/Errors.h>
#include <win32/Library.h>
#include <win32/Registry.h>
#include <win32/Resources.h>
#include <win32/Text.h>

namespace atl {

// Serves a COM module: finds interfaces in a class's table, hands out class factories, registers
// classes and the type library, and reports errors. CComModule walks the object map given to Init,
// up to the entry with a null pclsid, and caches in that map a factory for a class once it is
// asked for, so Init must come first. A request goes from GetClassObject through
// ClassFactory::CreateInstance to the class's creator function. The shared _Module counts the
// locks taken by factories in client hands and by LockServer.
HRESULT InternalQueryInterface(void* object, const InterfaceEntry* entries, REFIID riid, void** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    if (!entries || !entries[0].cast)
        return E_NOINTERFACE;
    const InterfaceEntry* found = nullptr;
    // IUnknown is answered from the first entry, whatever interface that is, so repeated queries
    // on an object give the same pointer, as COM identity requires.
    if (IsEqualIID(riid, IID_IUnknown)) {
        found = &entries[0];
    } else {
        for (const InterfaceEntry* entry = entries; entry->cast; ++entry)
            if (IsEqualIID(entry->iid, riid)) {
                found = entry;
                break;
            }
    }
    if (!found)
        return E_NOINTERFACE;
    auto* unknown = static_cast<IUnknown*>(found->cast(object));
    unknown->AddRef();
    *result = unknown;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef()
{
    const ULONG count = ++references_;
    if (count == 2)
        _Module.Lock(); // the first client reference
    return count;
}

ULONG STDMETHODCALLTYPE ClassFactory::Release()
{
    // The mirror of AddRef: falling from 2 to 1 leaves just the object map's reference, so the
    // module lock goes too. Dropping that one as well, as Term does, deletes the factory. The
    // count is returned from a local because the object may be gone by then.
    const ULONG count = --references_;
    if (count == 1)
        _Module.Unlock();
    else if (count == 0)
        delete this;
    return count;
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An outer object must ask for IUnknown, since it needs the inner object's own IUnknown to
    // control its lifetime.
    if (outer && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    return create_(outer, riid, object);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        _Module.Lock();
    else
        _Module.Unlock();
    return S_OK;
}

// Leaves a rich error for the calling thread and returns the code to pass on. Both halves are best
// effort: without a readable ProgID the source is empty, and if no error object can be made the
// code is still returned.
HRESULT ReportError(REFCLSID clsid, const char* description, REFIID iid, HRESULT hr)
{
    std::string progId;
    const std::string keyName = "CLSID\\" + com::GuidText(clsid) + "\\ProgID";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        char text[256] = {};
        DWORD size = sizeof text - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size)
                == ERROR_SUCCESS
            && type == REG_SZ)
            progId = text;
        RegCloseKey(key);
    }
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        BSTR source = com::AllocBstr(progId.c_str());
        BSTR text = com::AllocBstr(description);
        create->SetGUID(iid);
        create->SetSource(source);
        create->SetDescription(text);
        SysFreeString(source);
        SysFreeString(text);
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            // The thread's error slot takes a reference of its own, so the local ones are released
            // here.
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    // A zero hr would read as success, so it is turned into a failure; other codes pass unchanged
    // and a method can return this result directly.
    return hr == 0 ? DISP_E_EXCEPTION : hr;
}

HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info)
{
    ITypeLib* lib = nullptr;
    HRESULT hr = _Module.GetTypeLib(&lib);
    if (FAILED(hr))
        return hr;
    hr = lib->GetTypeInfoOfGuid(guid, info);
    lib->Release();
    return hr;
}

} // namespace atl

namespace {

std::string ModulePath(HINSTANCE instance)
{
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(instance, path, sizeof path);
    // A length that fills the buffer may mean a cut path, so it counts as a failure. Callers test
    // for the empty string.
    if (length == 0 || length >= sizeof path - 1)
        return {};
    return path;
}

} // namespace

HRESULT CComModule::Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const GUID* libid)
{
    // Pointers are kept, not copies: the map and the libid must outlive the module's use, and the
    // map must be writable because factories are cached in it.
    objectMap_ = objectMap;
    instance_ = instance;
    libid_ = libid;
    return S_OK;
}

void CComModule::Term()
{
    std::lock_guard<std::mutex> guard(factoriesLock_);
    for (_ATL_OBJMAP_ENTRY* entry = objectMap_; entry && entry->pclsid; ++entry)
        if (entry->pCF) {
            entry->pCF->Release();
            // With the pointer cleared, a later GetClassObject builds a new factory instead of
            // using a released one.
            entry->pCF = nullptr;
        }
}

LONG CComModule::Lock()
{
    return ++lockCount_;
}

LONG CComModule::Unlock()
{
    return --lockCount_;
}

HRESULT CComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    std::lock_guard<std::mutex> guard(factoriesLock_);
    for (_ATL_OBJMAP_ENTRY* entry = objectMap_; entry && entry->pclsid; ++entry) {
        if (!IsEqualCLSID(*entry->pclsid, clsid))
            continue;
        // The factory is made on first request, under the lock so that two threads cannot each
        // make one. The QueryInterface below adds the client's reference, which brings the count
        // to 2 and locks the module; if the interface is refused, the factory stays cached without
        // a lock.
        if (!entry->pCF) {
            entry->pCF = new (std::nothrow) atl::ClassFactory(entry->pfnCreateInstance);
            if (!entry->pCF)
                return E_OUTOFMEMORY;
        }
        return entry->pCF->QueryInterface(riid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CComModule::GetTypeLib(ITypeLib** typeLib)
{
    if (!typeLib)
        return E_POINTER;
    *typeLib = nullptr;
    const win32::ModuleResource* resource = win32::FindModuleResource(instance_, "TYPELIB", 1);
    // The resource is read in place as a TypeLibTable, so a size other than the structure's cannot
    // be used.
    if (!resource || resource->size != sizeof(com::TypeLibTable))
        return TYPE_E_LIBNOTREGISTERED;
    return com::CreateTypeLib(*static_cast<const com::TypeLibTable*>(resource->data), typeLib);
}

HRESULT CComModule::RegisterTypeLib()
{
    const std::string path = ModulePath(instance_);
    if (path.empty())
        return E_FAIL;
    ITypeLib* lib = nullptr;
    if (HRESULT hr = GetTypeLib(&lib); FAILED(hr))
        return hr;
    const std::u16string widePath = win32::Utf8ToUtf16(path);
    // For a module at /opt/x/thing.so the folder is /opt/x, which goes along as the help
    // directory.
    const std::u16string folder = win32::Utf8ToUtf16(path.substr(0, path.find_last_of('/')));
    const HRESULT hr = ::RegisterTypeLib(lib, widePath.c_str(), folder.c_str());
    lib->Release();
    return hr;
}

HRESULT CComModule::UnRegisterTypeLib()
{
    ITypeLib* lib = nullptr;
    if (HRESULT hr = GetTypeLib(&lib); FAILED(hr))
        return hr;
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = ::UnRegisterTypeLib(
            attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        // The attributes belong to the library and go back to it before it is released.
        lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
    return hr;
}

// A null clsid selects the whole map. The first failure ends the walk and leaves the classes
// already registered in place; the type library comes last, once the classes have succeeded.
HRESULT CComModule::RegisterServer(BOOL registerTypeLib, const CLSID* clsid)
{
    for (_ATL_OBJMAP_ENTRY* entry = objectMap_; entry && entry->pclsid; ++entry) {
        if (clsid && !IsEqualCLSID(*clsid, *entry->pclsid))
            continue;
        if (HRESULT hr = entry->pfnUpdateRegistry(TRUE); FAILED(hr))
            return hr;
    }
    return registerTypeLib ? RegisterTypeLib() : S_OK;
}

HRESULT CComModule::UnregisterServer(BOOL unregisterTypeLib, const CLSID* clsid)
{
    for (_ATL_OBJMAP_ENTRY* entry = objectMap_; entry && entry->pclsid; ++entry) {
        if (clsid && !IsEqualCLSID(*clsid, *entry->pclsid))
            continue;
        if (HRESULT hr = entry->pfnUpdateRegistry(FALSE); FAILED(hr))
            return hr;
    }
    return unregisterTypeLib ? UnRegisterTypeLib() : S_OK;
}

HRESULT CComModule::UpdateRegistryFromResource(UINT id, BOOL doRegister)
{
    const win32::ModuleResource* script = win32::FindModuleResource(instance_, "REGISTRY", id);
    if (!script) {
        std::fprintf(stderr, "atl: UpdateRegistryFromResource: the module has no script %u\n", id);
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    const std::string path = ModulePath(instance_);
    if (path.empty())
        return E_FAIL;
    // The script's length comes from the resource, so no terminating zero is needed. MODULE is the
    // one replacement supplied, and a script that names another is refused.
    return atl::RunRegistryScript(std::string_view(static_cast<const char*>(script->data), script->size),
        { { "MODULE", path } }, doRegister != FALSE);
}
