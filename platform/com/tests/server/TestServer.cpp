// A small in-process server: one class, registered by its own DllRegisterServer.
#include <atomic>
#include <new>
#include <string>

#include <com/Com.h>
#include <win32/Errors.h>
#include <win32/Library.h>
#include <win32/Registry.h>

#include "TestServer.h"

namespace {

// Implements a COM server whose static factory creates counter objects, together with the entry
// points that COM and a registration tool call. DllGetClassObject hands out the factory, whose
// CreateInstance makes the objects. Two process-wide counts, one of live objects and one of locks,
// decide in DllCanUnloadNow whether the module may go. The module handle is stored on process
// attach, because DllRegisterServer later needs it to find the path it writes to the registry.
HMODULE g_module = nullptr;
std::atomic<LONG> g_objects { 0 };
// Sums LockServer calls and references to the factory, so either kind alone keeps the module
// loaded.
std::atomic<LONG> g_locks { 0 };

// An object starts with one reference, owned by its creator. The private destructor leaves Release
// as the way to destroy it, which keeps g_objects in step with the objects alive.
class Counter final : public ITestCounter {
public:
    Counter() { ++g_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITestCounter)) {
            *object = static_cast<ITestCounter*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the object may no longer exist when the value is
        // returned.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Next(LONG* value) override
    {
        if (!value)
            return E_POINTER;
        *value = ++next_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LiveObjects(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = g_objects.load();
        return S_OK;
    }

private:
    ~Counter() { --g_objects; }
    std::atomic<ULONG> references_ { 1 };
    LONG next_ = 0;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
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
    // The factory is static: its references keep the module as locks would.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_locks + 1); }
    // The added 1 stands for the static object itself: dropping the last lock takes g_locks from 1
    // to 0 and returns 1, and nothing is deleted.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_locks + 1); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* counter = new (std::nothrow) Counter;
        if (!counter)
            return E_OUTOFMEMORY;
        const HRESULT hr = counter->QueryInterface(riid, object);
        // Gives up the creation reference. After a successful query the count goes from 2 to 1 and
        // the caller owns the object; after a failed one it goes from 1 to 0 and the object is
        // destroyed.
        counter->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ++g_locks;
        else
            --g_locks;
        return S_OK;
    }
};

Factory g_factory;

std::string ClassKey()
{
    return "CLSID\\" + com::GuidText(CLSID_ComTestCounter);
}

LONG SetString(HKEY key, const char* name, const std::string& value)
{
    // The size includes the terminating null, as REG_SZ data should: "Both" is stored as 5 bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>(value.size() + 1));
}

} // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_ComTestCounter))
        return CLASS_E_CLASSNOTAVAILABLE;
    // The reference gained here raises g_locks, so the module cannot report itself unloadable
    // while a caller holds the factory.
    return g_factory.QueryInterface(riid, object);
}

extern "C" HRESULT DllCanUnloadNow()
{
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer()
{
    char path[4096];
    const DWORD length = GetModuleFileNameA(g_module, path, sizeof path);
    // A length equal to the buffer size means the path was cut short, and registering it would
    // point COM at the wrong file.
    if (length == 0 || length >= sizeof path)
        return SELFREG_E_CLASS;
    HKEY classKey = nullptr;
    HKEY serverKey = nullptr;
    LONG status = RegCreateKeyExA(
        HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey, nullptr);
    // From here each step runs only if the one before succeeded, so the first error is the one
    // that reaches the end. Handles that were never opened stay null and are skipped when closing.
    if (status == ERROR_SUCCESS)
        status = SetString(classKey, nullptr, "Com Test Counter");
    if (status == ERROR_SUCCESS)
        status = RegCreateKeyExA(
            classKey, "InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &serverKey, nullptr);
    if (status == ERROR_SUCCESS)
        status = SetString(serverKey, nullptr, path);
    if (status == ERROR_SUCCESS)
        status = SetString(serverKey, "ThreadingModel", "Both");
    if (serverKey)
        RegCloseKey(serverKey);
    if (classKey)
        RegCloseKey(classKey);
    return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT DllUnregisterServer()
{
    const LONG status = RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey().c_str());
    // A key that is already absent counts as success, so unregistering twice does no harm.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
