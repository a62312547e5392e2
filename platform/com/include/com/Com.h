// The COM run time of this platform: per-thread initialisation, class objects found in
// the registry store, task memory, BSTRs and a memory stream.
//
// There are no apartments and no marshalling: every class is "Both" and used directly
// by any thread that initialised COM. A thread that did not gets CO_E_NOTINITIALIZED
// from the calls that need the run time (CoCreateInstance, CoGetClassObject,
// CoFreeUnusedLibraries does nothing there). Task memory and BSTRs need no
// initialisation, as on the platform.
#pragma once

#include <com/Errors.h>
#include <com/Guid.h>
#include <com/Unknown.h>

typedef OLECHAR* BSTR;

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// First call on a thread S_OK, later ones S_FALSE (each needs its CoUninitialize); a
// call asking the other threading mode than the thread's first one RPC_E_CHANGED_MODE
// (and needs no CoUninitialize). Reserved must be null (E_INVALIDARG).
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
// A call without a matching initialisation is ignored.
void CoUninitialize();

// The class object of clsid: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32's default
// value names the library (a REG_SZ path or bare name, as LoadLibraryA takes it), which
// is loaded once per process and asked through its DllGetClassObject. Failures:
//   the class unregistered, or registered without InprocServer32, or a context without
//   CLSCTX_INPROC_SERVER: REGDB_E_CLASSNOTREG;
//   the value not a string: REGDB_E_READREGDB;
//   an empty value, or no library loads from it: CO_E_DLLNOTFOUND;
//   the library exports no DllGetClassObject: CO_E_ERRORINDLL;
//   otherwise what DllGetClassObject answers. serverInfo must be null (E_INVALIDARG).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID riid, LPVOID* object);
// CoGetClassObject, then IClassFactory::CreateInstance. outer non-null with an riid
// other than IID_IUnknown: CLASS_E_NOAGGREGATION before anything is loaded.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);
// HKEY_CLASSES_ROOT\<progId>\CLSID's default value, in braces. Null arguments
// E_INVALIDARG; a ProgID without that key, or a value that is no CLSID, CO_E_CLASSSTRING
// (the CLSID zeroed). A version-independent ProgID is read as registered, not through
// its CurVer.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// Unloads every library this run time loaded whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD delay, DWORD reserved);

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

// A BSTR points at its characters; a 32-bit byte length sits just before them and a
// terminator after. Null in gives null out.
BSTR SysAllocString(const OLECHAR* text);
// text may be null: length characters, zeroed.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// A growable memory stream. Only hGlobal null is offered (a new block owned by the
// stream); deleteOnRelease is then irrelevant. Clones share the bytes, each with its own
// position.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL deleteOnRelease, LPSTREAM* stream);

// What a COM server module exports, looked up by these names.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();
typedef HRESULT (*LPFNREGISTERSERVER)();

namespace com {

// How many libraries the run time holds loaded (tests check that idle ones go).
size_t LoadedServerCount();

} // namespace com
