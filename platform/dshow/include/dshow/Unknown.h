// The base of every object of the base classes: locks, the non-delegating IUnknown
// (which aggregation needs) and the class factory table a server module exports.
//
// This code is linked statically into each server, with hidden visibility: each module
// keeps its own count of objects and locks, which is what its DllCanUnloadNow answers.
#pragma once

#include <com/Com.h>
#include <dshow/Strmif.h>
#include <win32/Sync.h>

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&section_); }
    ~CCritSec() { DeleteCriticalSection(&section_); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock)
        : lock_(lock)
    {
        lock_->Lock();
    }
    ~CAutoLock() { lock_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock_;
};

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Counts itself among the module's objects for its whole life. The reference count
// starts at 0: whoever creates the object takes the first reference.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(const char* name, LPUNKNOWN outer, HRESULT* result = nullptr);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // The unknown calls are delegated to: the outer object when aggregated, else this.
    LPUNKNOWN GetOwner() const { return owner_; }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

protected:
    volatile LONG m_cRef = 0;

private:
    // The IUnknown of an object that is not aggregated: it forwards to the
    // non-delegating calls. (Reinterpreting this object as an IUnknown would call
    // through a table of another type.)
    struct Self final : IUnknown {
        CUnknown* object;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
        {
            return object->NonDelegatingQueryInterface(riid, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return object->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return object->NonDelegatingRelease(); }
    };
    Self self_;
    LPUNKNOWN owner_;
};

// Hands out `unknown` with one more reference.
HRESULT GetInterface(LPUNKNOWN unknown, void** object);

// The three IUnknown calls of a class deriving from CUnknown and interfaces.
#define DECLARE_IUNKNOWN                                                                                     \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override                            \
    {                                                                                                        \
        return GetOwner()->QueryInterface(riid, object);                                                     \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override                                                                \
    {                                                                                                        \
        return GetOwner()->AddRef();                                                                         \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override                                                               \
    {                                                                                                        \
        return GetOwner()->Release();                                                                        \
    }

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
typedef struct _AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER;

typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* result);
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

namespace dshow {

// Objects and server locks of this module alive now.
LONG ObjectCount();
LONG LockCount();

} // namespace dshow

// What a server's exported entry points call with its own table. The class factory
// answers CLASS_E_NOAGGREGATION for aggregation asked for anything but IUnknown, and
// E_OUTOFMEMORY when the creation function makes nothing.
HRESULT AMovieDllGetClassObject(
    const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid, void** object);
// S_OK when no object and no lock of the module remain.
HRESULT AMovieDllCanUnloadNow();
// Registers (or removes) HKEY_CLASSES_ROOT\CLSID\{...} with InprocServer32 naming module
// (ThreadingModel "Both"), and each template's setup filter in the DirectShow filters
// category through IFilterMapper2. Unregistering removes the mapper entries first.
// Returns the first failure.
HRESULT AMovieDllRegisterServer2(
    BOOL doRegister, const CFactoryTemplate* templates, int count, HMODULE module);
// Runs every template's initialisation routine (process attach and detach).
void AMovieInitTemplates(const CFactoryTemplate* templates, int count, BOOL loading);
