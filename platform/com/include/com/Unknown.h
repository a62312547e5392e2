// The base interfaces: IUnknown, IClassFactory, IPersist, IPersistStream, and the
// streams. Interfaces are pure abstract structs whose virtual functions follow the
// platform's slot order, so a table built by one module is read alike by another.
// They have no virtual destructor (it would take a slot): objects delete themselves.
#pragma once

#include <com/Errors.h>
#include <com/Guid.h>

#define STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so it can be looked up by its plain name. The
// return type is part of the macro, so a declaration continues with the function name.
#define STDAPI extern "C" HRESULT
#define STDAPICALLTYPE

// A constexpr at namespace scope has internal linkage, so every source file that includes this
// header gets its own copy and the linker sees no duplicates. Compare IIDs by value, not by
// address.
constexpr IID IID_IUnknown { 0x00000000, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IClassFactory { 0x00000001, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IPersist { 0x0000010C, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_IPersistStream { 0x00000109, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_ISequentialStream { 0x0C733A30, 0x2A1C, 0x11CE,
    { 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D } };
constexpr IID IID_IStream { 0x0000000C, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };

struct IUnknown {
    // Declaration order fixes the slots: QueryInterface is 0, AddRef 1, Release 2, and each
    // derived interface continues from 3. Moving or inserting a function here shifts the slots of
    // every interface.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile; clients let go of an
    // object with Release. Non-virtual, so it adds no slot.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    // outer non-null asks for aggregation, and then riid must be IID_IUnknown.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

// Stream seeks and statistics.
#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STGTY_STORAGE 1
#define STGTY_STREAM 2
// The access modes are values, not independent bits: reading is 0, so it cannot be tested with &.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STGC_DEFAULT 0

// By the platform's convention the receiver of a filled structure frees pwcsName with
// CoTaskMemFree. STATFLAG_NONAME asks Stat to leave the name out and spare that allocation.
typedef struct tagSTATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

struct ISequentialStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

// Read and Write hold slots 3 and 4, so Seek is slot 5 and Clone slot 13.
struct IStream : ISequentialStream {
    // The move is signed, so it can go backwards from the current position or the end. The new
    // position is optional: callers that don't need it pass null.
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(
        IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;
    // A clone shares the bytes of the original but has a seek position of its own, which begins
    // where the original stands.
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** clone) = 0;

protected:
    ~IStream() = default;
};
typedef IStream* LPSTREAM;

struct IPersistStream : IPersist {
    // By convention S_OK means changed and S_FALSE unchanged. Both are success codes, so compare
    // with S_OK instead of using SUCCEEDED.
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;

protected:
    ~IPersistStream() = default;
};
