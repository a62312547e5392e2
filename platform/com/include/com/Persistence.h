// What a container saves its objects into and the persistence interfaces it saves them
// through: storages, property bags, and IPersistStreamInit, IPersistStorage and
// IPersistPropertyBag. A container brings its own storage and bag; the run time makes
// none.
#pragma once

#include <com/Automation.h>

#define STGM_DIRECT 0x00000000L
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_READ 0x00000030L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_CREATE 0x00001000L
#define STGM_FAILIFTHERE 0x00000000L

#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_FILEALREADYEXISTS ((HRESULT)0x80030050L)

constexpr IID IID_IStorage { 0x0000000B, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IPersistStreamInit { 0x7FD52380, 0x4E07, 0x101B,
    { 0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13 } };
constexpr IID IID_IPersistStorage { 0x0000010A, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IPropertyBag { 0x55272A00, 0x42CB, 0x11CE,
    { 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51 } };
constexpr IID IID_IErrorLog { 0x3127CA40, 0x446E, 0x11CE,
    { 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51 } };
constexpr IID IID_IPersistPropertyBag { 0x37D84F60, 0x42CB, 0x11CE,
    { 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51 } };

typedef LPOLESTR* SNB;
struct IEnumSTATSTG;

struct IStorage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateStream(
        const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenStream(
        const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateStorage(
        const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenStorage(
        const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved, IStorage** storage)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(
        DWORD excludeCount, const IID* excludeIids, SNB excludeNames, IStorage* target)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveElementTo(
        const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumElements(
        DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** elements)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetElementTimes(
        const OLECHAR* name, const FILETIME* created, const FILETIME* accessed, const FILETIME* modified)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    ~IStorage() = default;
};
typedef IStorage* LPSTORAGE;

// Initialised once: by InitNew as a new object, or by Load from what a container saved.
struct IPersistStreamInit : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

struct IPersistStorage : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStorage* storage) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* storage) = 0;
    virtual HRESULT STDMETHODCALLTYPE HandsOffStorage() = 0;

protected:
    ~IPersistStorage() = default;
};

// Where an object reports a property it could not read from a bag.
struct IErrorLog : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR property, EXCEPINFO* error) = 0;

protected:
    ~IErrorLog() = default;
};

// A container's named values, as text forms and scripts keep them.
struct IPropertyBag : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};

struct IPersistPropertyBag : IPersist {
    virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;

protected:
    ~IPersistPropertyBag() = default;
};

namespace com {

// A storage held in memory, as a container of ours keeps its objects: streams only,
// created with STGM_SHARE_EXCLUSIVE (STG_E_INVALIDFLAG otherwise), an existing name
// replaced only with STGM_CREATE (STG_E_FILEALREADYEXISTS), opened at their start
// (STG_E_FILENOTFOUND for a name never created). Names compare without ASCII case.
// Substorages and the rest are a loud gap (E_NOTIMPL).
HRESULT CreateMemoryStorage(IStorage** storage);
// A property bag held in memory. Read converts to the caller's type when the caller
// gives one (VT_EMPTY takes the value as written); a name never written E_INVALIDARG.
HRESULT CreateMemoryPropertyBag(IPropertyBag** bag);

} // namespace com
