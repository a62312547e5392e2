// CUnknown, the class factory and the module's entry-point helpers.
#include <dshow/Unknown.h>

#include <atomic>
#include <new>
#include <string>

#include <dshow/Uuids.h>
#include <win32/Errors.h>
#include <win32/Library.h>
#include <win32/Registry.h>
#include <win32/Text.h>

namespace {

// Counts the living CUnknown objects, class factories included. Together with g_locks it decides
// whether the module may be unloaded. Both are atomic because objects come and go on different
// threads.
std::atomic<LONG> g_objects { 0 };
std::atomic<LONG> g_locks { 0 };

// Creates objects of the one class its template entry describes. It keeps a pointer into the
// caller's table, which must therefore outlive the factory.
class CClassFactory final : public IClassFactory, public CUnknown {
public:
    explicit CClassFactory(const CFactoryTemplate* entry)
        : CUnknown("Class factory", nullptr)
        , entry_(entry)
    {
    }
    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IClassFactory))
            return GetInterface(static_cast<IClassFactory*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // An outer object needs the inner one's own IUnknown to control its lifetime. Any other
        // interface would delegate straight back to the outer object.
        if (outer && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        CUnknown* created = entry_->m_lpfnNew(outer, &hr);
        // The creation function may return null without setting hr; that counts as lack of memory.
        if (!created)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            // No reference has been handed out yet, so the object is deleted directly.
            delete created;
            return hr;
        }
        // Holds the object through the query. The non-delegating calls reach the new object
        // itself, even when outer is given; the ordinary ones would count on the outer object.
        created->NonDelegatingAddRef();
        hr = created->NonDelegatingQueryInterface(riid, object);
        created->NonDelegatingRelease();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        // A lock keeps the module loaded even while no object exists, so each TRUE needs a
        // matching FALSE.
        if (lock)
            ++g_locks;
        else
            --g_locks;
        return S_OK;
    }

private:
    const CFactoryTemplate* entry_;
};

// A null name sets the key's default value. The size includes the closing null, as REG_SZ data
// requires.
LONG SetString(HKEY key, const char* name, const std::string& value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>(value.size() + 1));
}

// Writes the class name, the module path and the threading model under the class's CLSID key. Each
// step runs only if status is still ERROR_SUCCESS, so the first error is the one returned, and the
// handles opened up to then are closed.
HRESULT RegisterClassKeys(const CFactoryTemplate& entry, const std::string& modulePath)
{
    const std::string path = "CLSID\\" + com::GuidText(*entry.m_ClsID);
    HKEY classKey = nullptr;
    HKEY serverKey = nullptr;
    LONG status = RegCreateKeyExA(
        HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey, nullptr);
    if (status == ERROR_SUCCESS)
        status = SetString(classKey, nullptr, win32::Utf16ToUtf8(entry.m_Name ? entry.m_Name : u""));
    if (status == ERROR_SUCCESS)
        status = RegCreateKeyExA(
            classKey, "InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &serverKey, nullptr);
    if (status == ERROR_SUCCESS)
        status = SetString(serverKey, nullptr, modulePath);
    // "Both" lets COM create the object directly in single-threaded and multithreaded apartments
    // alike, without a proxy.
    if (status == ERROR_SUCCESS)
        status = SetString(serverKey, "ThreadingModel", "Both");
    if (serverKey)
        RegCloseKey(serverKey);
    if (classKey)
        RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

HRESULT RemoveClassKeys(const CFactoryTemplate& entry)
{
    const std::string path = "CLSID\\" + com::GuidText(*entry.m_ClsID);
    const LONG status = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
    // A missing key counts as removed, so unregistering twice succeeds.
    return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

HRESULT RegisterWithMapper(BOOL doRegister, const CFactoryTemplate* templates, int count)
{
    bool any = false;
    // Looks through the table first, so the mapper is created only if some template describes a
    // filter.
    for (int i = 0; i < count; ++i)
        any = any || templates[i].m_pAMovieSetup_Filter;
    if (!any)
        return S_OK; // nothing for the mapper (the mapper's own server among them)
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
        reinterpret_cast<void**>(&mapper));
    if (FAILED(hr))
        return hr;
    for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
        const AMOVIESETUP_FILTER* setup = templates[i].m_pAMovieSetup_Filter;
        if (!setup)
            continue;
        if (doRegister) {
            REGFILTER2 data {};
            // Version 1 tells the mapper that rgPins points to the older pin structure, which is
            // the one the setup data holds.
            data.dwVersion = 1;
            data.dwMerit = setup->dwMerit;
            data.cPins = setup->nPins;
            data.rgPins = setup->lpPin;
            hr = mapper->RegisterFilter(
                *setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &data);
        } else {
            hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                hr = S_OK; // never registered
        }
    }
    mapper->Release();
    return hr;
}

} // namespace

// With an outer object, owner_ points to it and the ordinary IUnknown calls are meant to go there.
// Otherwise the object is its own owner through self_.
CUnknown::CUnknown(const char* /*name: for debugging only*/, LPUNKNOWN outer, HRESULT* /*result*/)
{
    self_.object = this;
    owner_ = outer ? outer : &self_;
    ++g_objects;
}

CUnknown::~CUnknown()
{
    --g_objects;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    // IUnknown is answered with self_ rather than owner_, so an aggregating object gets a pointer
    // that controls this object and not itself.
    if (IsEqualIID(riid, IID_IUnknown))
        return GetInterface(&self_, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) {
        // Guard against re-entry while the destructor releases what it holds.
        m_cRef = 1;
        delete this;
        // The object is gone here, so the result can't be read from a member.
        return 0;
    }
    return static_cast<ULONG>(left);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** object)
{
    if (!object)
        return E_POINTER;
    *object = unknown;
    // Counts through the interface being handed out, so the reference lands on the same object
    // that its Release will later reach.
    unknown->AddRef();
    return S_OK;
}

namespace dshow {

LONG ObjectCount()
{
    return g_objects.load();
}

LONG LockCount()
{
    return g_locks.load();
}

} // namespace dshow

// Finds the template with the wanted class id, skipping entries without one, and returns a new
// factory for it. The factory is itself a counted object, so the module can't be unloaded while a
// client holds it.
HRESULT AMovieDllGetClassObject(
    const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!templates[i].m_ClsID || !IsEqualCLSID(*templates[i].m_ClsID, clsid))
            continue;
        auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
        if (!factory)
            return E_OUTOFMEMORY;
        // A temporary reference, as in CreateInstance: after a successful query the caller's
        // reference is the one that remains.
        factory->NonDelegatingAddRef();
        const HRESULT hr = factory->NonDelegatingQueryInterface(riid, object);
        factory->NonDelegatingRelease();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AMovieDllCanUnloadNow()
{
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT AMovieDllRegisterServer2(
    BOOL doRegister, const CFactoryTemplate* templates, int count, HMODULE module)
{
    char path[4096];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    // A length equal to the buffer size means the path was cut off, and a cut path must not reach
    // the registry.
    if (length == 0 || length >= sizeof path)
        return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    // The filter mapper is a COM object, so this thread needs COM. If the thread already uses
    // another apartment model the call fails, yet the work goes on in that apartment.
    const HRESULT initialised = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    if (doRegister) {
        for (int i = 0; i < count && SUCCEEDED(hr); ++i)
            hr = RegisterClassKeys(templates[i], path);
        if (SUCCEEDED(hr))
            hr = RegisterWithMapper(TRUE, templates, count);
    } else {
        // Removal runs in the reverse order of registration. If the mapper reports an error, the
        // class keys stay in place.
        hr = RegisterWithMapper(FALSE, templates, count);
        for (int i = 0; i < count && SUCCEEDED(hr); ++i)
            hr = RemoveClassKeys(templates[i]);
    }
    // S_FALSE, for a thread that was already initialised, also needs its matching CoUninitialize;
    // a failed call must not have one.
    if (SUCCEEDED(initialised))
        CoUninitialize();
    return hr;
}

// Passes loading on to each entry's hook, so the same hook serves both the start and the end of
// the module.
void AMovieInitTemplates(const CFactoryTemplate* templates, int count, BOOL loading)
{
    for (int i = 0; i < count; ++i)
        if (templates[i].m_lpfnInit)
            templates[i].m_lpfnInit(loading, templates[i].m_ClsID);
}
