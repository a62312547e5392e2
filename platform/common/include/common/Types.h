// Fixed-width Windows base types, handles and the small macros that go with them.
// Widths are the Windows ones (DWORD and LONG are 32-bit even though long is 64-bit
// here); everything that carries an address is pointer-sized.
//
// Driver sources written in C include it too (through the kernel headers): it compiles
// as C11 and as C++, its macros cast the C way and its inline functions are
// LUMAGRAB_INLINE. In C, WCHAR is a 16-bit wchar_t (sources built with -fshort-wchar,
// as lumagrab_driver() builds them), so L"..." literals are WCHAR strings; in C++ it
// is char16_t, the same layout, written u"...".
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define LUMAGRAB_INLINE inline
#define LUMAGRAB_STATIC_ASSERT(e, m) static_assert(e, m)
#else
#include <stddef.h>
#include <stdint.h>
// Static gives each C source its own copy; plain C inline could leave a call that is not inlined
// without an external definition to link to.
#define LUMAGRAB_INLINE static inline
#define LUMAGRAB_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif

#define WINAPI
#define CALLBACK
#define APIENTRY
#define WINAPIV
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif

// A 32-bit integer, not a C++ bool: any non-zero value counts as true, so test against FALSE
// rather than for equality with TRUE.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef uint8_t UCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uint64_t DWORDLONG;
typedef float FLOAT;
#ifdef __cplusplus
// A distinct type in C++, so overloads can tell WCHAR from WORD and USHORT although all three are
// 16 bits wide.
typedef char16_t WCHAR;
#else
typedef wchar_t WCHAR;
LUMAGRAB_STATIC_ASSERT(
    sizeof(wchar_t) == 2, "C sources including these headers are built with -fshort-wchar");
#endif
// One byte, where BOOL takes four; a pointer to one must not be passed as a pointer to the other.
typedef uint8_t BOOLEAN;

typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char* PSTR;
typedef const char* PCSTR;
typedef char* PCHAR;
typedef CHAR* LPCH;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef WORD* PWORD;
typedef WORD* LPWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef ULONG* PULONG;
typedef UINT* PUINT;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef INT* LPINT;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef ULONG_PTR* PULONG_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef SIZE_T* PSIZE_T;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
// Signed on purpose: the top bit marks a failure, so SUCCEEDED and FAILED need only look at the
// sign.
typedef LONG HRESULT;
typedef DWORD COLORREF;
typedef DWORD* LPCOLORREF;
typedef WORD ATOM;
typedef DWORD LCID;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

// Opaque handle kinds: distinct pointer types so one cannot be passed for another.
#define LUMAGRAB_DECLARE_HANDLE(name)                                                                        \
    struct name##__ {                                                                                        \
        int unused;                                                                                          \
    };                                                                                                       \
    typedef struct name##__* name
#ifndef DECLARE_HANDLE
#define DECLARE_HANDLE(name) LUMAGRAB_DECLARE_HANDLE(name)
#endif
LUMAGRAB_DECLARE_HANDLE(HINSTANCE);
LUMAGRAB_DECLARE_HANDLE(HWND);
LUMAGRAB_DECLARE_HANDLE(HKEY);
LUMAGRAB_DECLARE_HANDLE(HDC);
LUMAGRAB_DECLARE_HANDLE(HPALETTE);
LUMAGRAB_DECLARE_HANDLE(HBITMAP);
LUMAGRAB_DECLARE_HANDLE(HBRUSH);
LUMAGRAB_DECLARE_HANDLE(HPEN);
LUMAGRAB_DECLARE_HANDLE(HFONT);
LUMAGRAB_DECLARE_HANDLE(HRGN);
LUMAGRAB_DECLARE_HANDLE(HICON);
LUMAGRAB_DECLARE_HANDLE(HMENU);
// The same type as HINSTANCE, so the compiler does not tell the two apart and overloads on both
// would collide.
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
// Being void*, it accepts HPEN, HBRUSH, HFONT and the like without a cast; in C++ going back to
// the specific kind needs one.
typedef void* HGDIOBJ;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HKEY* PHKEY;

// An exported function of unknown type. void(*)() is the one function-pointer type that
// converts to any other without a cast-function-type warning.
typedef void (*FARPROC)();
// Cast such a pointer to the function's real signature before calling it; a call through the wrong
// type is undefined.
typedef void (*NEARPROC)();
typedef void (*PROC)();

// Overlays a signed 64-bit value with its halves. LowPart comes first, which matches little-endian
// memory: QuadPart 0x100000002 reads as LowPart 2 and HighPart 1. Only HighPart carries the sign,
// so -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    // The same two halves at the same offsets, for code that spells them u.LowPart and u.HighPart.
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;
typedef LARGE_INTEGER* PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER;
typedef ULARGE_INTEGER* PULARGE_INTEGER;

// Two DWORDs need only 4-byte alignment, while a 64-bit integer may need 8. Copy the halves into a
// ULARGE_INTEGER to do arithmetic instead of casting the pointer.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(p) ((void)(p))
#endif

// All bits set, not null, so a null check alone does not catch it.
#define INVALID_HANDLE_VALUE (((HANDLE)(((LONG_PTR)(-1)))))
// Counts the terminating null: a buffer of this size holds a path of at most 259 characters.
#define MAX_PATH 260
// Has the same bits as WAIT_FAILED, but this one is a timeout passed in and the other a result
// handed back.
#define INFINITE 0xFFFFFFFFu

#define STATUS_WAIT_0 0x00000000u
#define STATUS_ABANDONED_WAIT_0 0x00000080u
#define STATUS_TIMEOUT_CODE 0x00000102u
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// A wait on several objects reports WAIT_OBJECT_0 plus the index, so 64 objects give 0 to 63,
// clear of the abandoned range that starts at 0x80.
#define MAXIMUM_WAIT_OBJECTS 64

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// The low byte comes first: MAKEWORD(0x34, 0x12) is 0x1234. Masking keeps higher bits of a out of
// the upper byte.
#define MAKEWORD(a, b) (((WORD)((((BYTE)((a)&0xff))) | (((WORD)(((BYTE)((b)&0xff)))) << 8))))
// The high half is widened to DWORD before the shift, as shifting 0x8000 by 16 would overflow a
// signed int. The result is signed, so a high half of 0x8000 or more gives a negative LONG.
#define MAKELONG(a, b) (((LONG)((((WORD)((a)&0xffff))) | (((DWORD)(((WORD)((b)&0xffff)))) << 16))))
// The result is unsigned: a packed coordinate of -5 comes out as 65531 until it is cast to SHORT.
#define LOWORD(l) (((WORD)(((DWORD_PTR)(l)) & 0xffff)))
// Takes bits 16 to 31 even of a 64-bit argument; anything above them is dropped.
#define HIWORD(l) (((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff)))
#define LOBYTE(w) (((BYTE)(((DWORD_PTR)(w)) & 0xff)))
#define HIBYTE(w) (((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff)))

// Red sits in the lowest byte: RGB(1, 2, 3) is 0x030201. Components are truncated, not clamped, so
// 256 becomes 0.
#define RGB(r, g, b)                                                                                         \
    (((COLORREF)(((BYTE)(r)) | (((WORD)(((BYTE)(g)))) << 8) | (((DWORD)(((BYTE)(b)))) << 16))))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

// Results of the COM-style entry points this layer offers (SHGetFolderPathA).
#define S_OK (((HRESULT)(0L)))
// Counts as success, so SUCCEEDED cannot tell it from S_OK; compare with S_OK where the difference
// matters.
#define S_FALSE (((HRESULT)(1L)))
// Where long is 64-bit the literal is positive; the cast to the 32-bit HRESULT makes it negative,
// which FAILED relies on.
#define E_NOTIMPL (((HRESULT)(0x80004001L)))
#define E_NOINTERFACE (((HRESULT)(0x80004002L)))
#define E_POINTER (((HRESULT)(0x80004003L)))
#define E_ABORT (((HRESULT)(0x80004004L)))
#define E_FAIL (((HRESULT)(0x80004005L)))
#define E_UNEXPECTED (((HRESULT)(0x8000FFFFL)))
#define E_ACCESSDENIED (((HRESULT)(0x80070005L)))
#define E_HANDLE (((HRESULT)(0x80070006L)))
#define E_OUTOFMEMORY (((HRESULT)(0x8007000EL)))
#define E_INVALIDARG (((HRESULT)(0x80070057L)))
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

LUMAGRAB_STATIC_ASSERT(
    sizeof(BOOL) == 4 && sizeof(BYTE) == 1 && sizeof(WORD) == 2, "BOOL, BYTE, WORD widths");
LUMAGRAB_STATIC_ASSERT(
    sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4, "32-bit DWORD, LONG, ULONG");
LUMAGRAB_STATIC_ASSERT(
    sizeof(SHORT) == 2 && sizeof(USHORT) == 2 && sizeof(UINT) == 4 && sizeof(INT) == 4, "SHORT, UINT");
LUMAGRAB_STATIC_ASSERT(sizeof(LONGLONG) == 8 && sizeof(ULONGLONG) == 8, "64-bit LONGLONG");
// Handles and message parameters may carry addresses, which a narrower integer would cut off.
LUMAGRAB_STATIC_ASSERT(sizeof(DWORD_PTR) == sizeof(void*) && sizeof(ULONG_PTR) == sizeof(void*)
        && sizeof(UINT_PTR) == sizeof(void*) && sizeof(LONG_PTR) == sizeof(void*)
        && sizeof(INT_PTR) == sizeof(void*) && sizeof(SIZE_T) == sizeof(void*),
    "pointer-sized integers");
// Eight bytes also shows that no padding separates the halves, which the overlay with QuadPart
// depends on.
LUMAGRAB_STATIC_ASSERT(sizeof(LARGE_INTEGER) == 8 && sizeof(FILETIME) == 8, "LARGE_INTEGER, FILETIME");
LUMAGRAB_STATIC_ASSERT(sizeof(WCHAR) == 2 && sizeof(COLORREF) == 4, "WCHAR, COLORREF");
