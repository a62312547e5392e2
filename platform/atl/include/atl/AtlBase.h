// The ATL-style base of our COM servers: the module with its object map and lock
// count, object roots with interface maps answering in table order, the object and
// aggregated-object wrappers, class factories and the coclass helpers.
//
// A server defines one `CComModule _Module;` (hidden in its library) and an object map:
//
//   BEGIN_OBJECT_MAP(ObjectMap)
//       OBJECT_ENTRY(CLSID_Thing, CThing)
//   END_OBJECT_MAP()
//
// and calls _Module.Init(ObjectMap, instance, &LIBID) from its DllMain. Objects are used
// on the thread that made them (there are no apartments); the lock count is shared by
// every thread.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include <com/Automation.h>
#include <com/Com.h>
#include <com/ErrorInfo.h>

namespace atl {

// One row of an interface map: the interface and how to reach it from the object. The
// identifier is kept by value: the address of a per-file constant (see com/Guid.h) taken
// in an inline function's table may name a copy the linker discards.
struct InterfaceEntry {
    IID iid;
    void* (*cast)(void* object); // null ends the map
};

// Answers riid from the map in table order; IID_IUnknown is the first row.
HRESULT InternalQueryInterface(void* object, const InterfaceEntry* entries, REFIID riid, void** result);

} // namespace atl

// One row of the object map.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
    HRESULT (*pfnCreateInstance)(IUnknown* outer, REFIID riid, void** object);
    IUnknown* pCF; // the class factory, made at the first request and kept to Term
};

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class)                                                                           \
    { &clsid, &class ::UpdateRegistry, &class ::_CreatorClass::CreateInstance, nullptr },
#define END_OBJECT_MAP()                                                                                     \
    {                                                                                                        \
        nullptr, nullptr, nullptr, nullptr                                                                   \
    }                                                                                                        \
    }                                                                                                        \
    ;

class CComModule {
public:
    // The object map (ended by a null CLSID), the module's instance and its type library.
    HRESULT Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const GUID* libid = nullptr);
    // Releases the class factories.
    void Term();

    LONG Lock();
    LONG Unlock();
    LONG GetLockCount() const { return lockCount_.load(); }

    // The class factory of clsid from the object map: CLASS_E_CLASSNOTAVAILABLE for
    // a class the map lacks.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);
    // Every class's script, then the type library when registerTypeLib.
    HRESULT RegisterServer(BOOL registerTypeLib = FALSE, const CLSID* clsid = nullptr);
    HRESULT UnregisterServer(BOOL unregisterTypeLib, const CLSID* clsid = nullptr);
    // Runs the module's "REGISTRY" resource id through the registrar, %MODULE% being
    // the module's path.
    HRESULT UpdateRegistryFromResource(UINT id, BOOL doRegister);
    // The module's type library: its "TYPELIB" resource 1, whose data is a
    // com::TypeLibTable. TYPE_E_LIBNOTREGISTERED without one.
    HRESULT GetTypeLib(struct ITypeLib** typeLib);
    // Registers it with the module's path, the module's folder as help folder; and
    // removes exactly its keys again.
    HRESULT RegisterTypeLib();
    HRESULT UnRegisterTypeLib();

    HINSTANCE GetModuleInstance() const { return instance_; }
    HINSTANCE GetResourceInstance() const { return instance_; }
    const GUID* GetLibID() const { return libid_; }

private:
    _ATL_OBJMAP_ENTRY* objectMap_ = nullptr;
    HINSTANCE instance_ = nullptr;
    const GUID* libid_ = nullptr;
    std::atomic<LONG> lockCount_ { 0 };
    std::mutex factoriesLock_;
};

extern CComModule _Module;

// Thread models: objects are used on one thread, the module on any.
struct CComSingleThreadModel {
    static ULONG Increment(ULONG& value) { return ++value; }
    static ULONG Decrement(ULONG& value) { return --value; }
};
struct CComMultiThreadModel {
    static ULONG Increment(ULONG& value) { return __atomic_add_fetch(&value, 1, __ATOMIC_ACQ_REL); }
    static ULONG Decrement(ULONG& value) { return __atomic_sub_fetch(&value, 1, __ATOMIC_ACQ_REL); }
};

template <typename ThreadModel> class CComObjectRootEx {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() { }
    void InternalFinalConstructAddRef() { }
    void InternalFinalConstructRelease() { }
    void SetVoid(void*) { }

    ULONG InternalAddRef() { return ThreadModel::Increment(m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(m_dwRef); }
    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID riid, void** object)
    {
        return m_pOuterUnknown->QueryInterface(riid, object);
    }

    ULONG m_dwRef = 0;
    IUnknown* m_pOuterUnknown = nullptr; // set while the object is aggregated
};

// The interface map of a class, answering in the order written.
#define BEGIN_COM_MAP(x)                                                                                     \
    typedef x _ComMapClass;                                                                                  \
    static const ::atl::InterfaceEntry* _GetEntries()                                                        \
    {                                                                                                        \
        static const ::atl::InterfaceEntry _entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, x)                                                                      \
    { iid, [](void* p) -> void* { return static_cast<x*>(static_cast<_ComMapClass*>(p)); } },
#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(IID_##x, x)
// x reached through x2, where the class has x more than once.
#define COM_INTERFACE_ENTRY2(x, x2)                                                                          \
    { IID_##x,                                                                                               \
        [](void* p) -> void* { return static_cast<x*>(static_cast<x2*>(static_cast<_ComMapClass*>(p))); } },
#define END_COM_MAP()                                                                                        \
    {                                                                                                        \
        GUID_NULL, nullptr                                                                                   \
    }                                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    return _entries;                                                                                         \
    }                                                                                                        \
    HRESULT _InternalQueryInterface(REFIID riid, void** object)                                              \
    {                                                                                                        \
        return ::atl::InternalQueryInterface(this, _GetEntries(), riid, object);                             \
    }                                                                                                        \
    IUnknown* GetUnknown()                                                                                   \
    {                                                                                                        \
        return static_cast<IUnknown*>(_GetEntries()[0].cast(this));                                          \
    }                                                                                                        \
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                                                            \
    virtual ULONG STDMETHODCALLTYPE Release() = 0;                                                           \
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) = 0;

// A created object: counts in the module's locks while it lives.
template <typename Base> class CComObject final : public Base {
public:
    CComObject() { _Module.Lock(); }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return this->_InternalQueryInterface(riid, object);
    }

private:
    ~CComObject()
    {
        this->m_dwRef = 1; // FinalRelease may AddRef and Release itself
        this->FinalRelease();
        _Module.Unlock();
    }
};

// The inner object of an aggregate: its IUnknown is the outer object's.
template <typename Base> class CComContainedObject final : public Base {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return this->OuterQueryInterface(riid, object);
    }
};

// An aggregated object: the outer object holds this non-delegating IUnknown and reaches
// the inner object's interfaces through it.
template <typename Base> class CComAggObject final : public IUnknown {
public:
    explicit CComAggObject(IUnknown* outer)
    {
        contained_.m_pOuterUnknown = outer;
        _Module.Lock();
    }
    HRESULT FinalConstruct() { return contained_.FinalConstruct(); }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return contained_._InternalQueryInterface(riid, object);
    }

private:
    ~CComAggObject()
    {
        references_ = 1;
        contained_.FinalRelease();
        _Module.Unlock();
    }
    ULONG references_ = 0;
    CComContainedObject<Base> contained_;
};

namespace atl {

// Makes an object of T (plain or aggregated), runs FinalConstruct and answers riid.
template <typename T> struct Creator {
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** result)
    {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        if (outer) {
            if (!IsEqualIID(riid, IID_IUnknown))
                return CLASS_E_NOAGGREGATION;
            auto* object = new (std::nothrow) CComAggObject<T>(outer);
            if (!object)
                return E_OUTOFMEMORY;
            object->AddRef();
            HRESULT hr = object->FinalConstruct();
            if (SUCCEEDED(hr))
                hr = object->QueryInterface(riid, result);
            object->Release();
            return hr;
        }
        auto* object = new (std::nothrow) CComObject<T>;
        if (!object)
            return E_OUTOFMEMORY;
        object->InternalAddRef(); // held through FinalConstruct, which may hand out itself
        HRESULT hr = object->FinalConstruct();
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(riid, result);
        object->Release();
        return hr;
    }
};

// Class factory over one creation function. It holds the module while a client holds
// it (the module's own reference does not count) or locks the server.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(HRESULT (*create)(IUnknown*, REFIID, void**))
        : create_(create)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~ClassFactory() = default;
    std::atomic<ULONG> references_ { 1 };
    HRESULT (*create_)(IUnknown*, REFIID, void**);
};

// Reports a failure through the thread's error object (source the ProgID registered
// for clsid, description the text, interface iid, no help file) and answers hr, or
// DISP_E_EXCEPTION when hr is 0.
HRESULT ReportError(REFCLSID clsid, const char* description, REFIID iid, HRESULT hr);

} // namespace atl

// A class registered by the module's script of that number.
#define DECLARE_REGISTRY_RESOURCEID(id)                                                                      \
    static HRESULT WINAPI UpdateRegistry(BOOL doRegister)                                                    \
    {                                                                                                        \
        return _Module.UpdateRegistryFromResource(id, doRegister);                                           \
    }

// The coclass side of a class: its CLSID, its creator and error reporting. The CLSID
// is taken by value: identifiers are per-file constants (see com/Guid.h), whose
// addresses differ from file to file.
template <typename T, CLSID classId> class CComCoClass {
public:
    typedef atl::Creator<T> _CreatorClass;
    static const CLSID& WINAPI GetObjectCLSID() { return kClassId; }
    static HRESULT WINAPI Error(const char* description, REFIID iid = GUID_NULL, HRESULT hr = 0)
    {
        return atl::ReportError(kClassId, description, iid, hr);
    }

private:
    static constexpr CLSID kClassId = classId;
};
