// Basic types of the driver-facing interface: fixed widths, strings, lists,
// status codes' carrier. Shared names (ULONG, HANDLE, LARGE_INTEGER...) come from
// the user-mode layer's own types header so a file may include both sides.
//
// Every driver-facing header compiles as C11 and as C++ (see common/Types.h for WCHAR).
#pragma once

#include <common/Types.h>

#include <kernel/sal.h>

#ifdef __cplusplus
// EXTERN_C marks a single declaration, the START and END pair a block. Both give C linkage, so C
// and C++ sources link to the same unmangled names.
#define EXTERN_C extern "C"
#define EXTERN_C_START extern "C" {
#define EXTERN_C_END }
#else
#define EXTERN_C extern
#define EXTERN_C_START
#define EXTERN_C_END
#endif
#ifndef NULL
#define NULL ((void*)0)
#endif
#define FORCEINLINE LUMAGRAB_INLINE
#define DECLSPEC_NORETURN __attribute__((noreturn))
// The condition's own text becomes the message, so a failed check shows what was expected.
#define C_ASSERT(e) LUMAGRAB_STATIC_ASSERT(e, #e)

typedef LONGLONG LONG64;
typedef ULONGLONG ULONG64;

#ifndef IN
#define IN
#endif
#ifndef OUT
#define OUT
#endif
#ifndef OPTIONAL
#define OPTIONAL
#endif
#ifndef NTAPI
#define NTAPI
#endif
#ifndef NTKERNELAPI
#define NTKERNELAPI
#endif

typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
typedef PVOID* PPVOID;
// int8_t keeps this signed even where plain char is unsigned.
typedef int8_t CCHAR;
typedef int16_t CSHORT;
// Eight bits wide, so a flag test must be reduced to 0 or 1 before it is stored: 0x100 assigned
// directly becomes 0.
typedef uint8_t BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef char* PCHAR;
typedef char* PSTR;
typedef const char* PCSTR;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef ULONG_PTR* PULONG_PTR;
typedef LONG64* PLONG64;
typedef ULONG64* PULONG64;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef HANDLE* PHANDLE;
typedef ULONG_PTR KAFFINITY;
typedef ULONG ACCESS_MASK;
typedef ULONG_PTR PFN_NUMBER;
typedef PFN_NUMBER* PPFN_NUMBER;
typedef LARGE_INTEGER* PLARGE_INTEGER;
typedef ULARGE_INTEGER* PULARGE_INTEGER;

// Signed on purpose: the top bit marks warnings and errors, which makes them negative for
// NT_SUCCESS.
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
// True for success and informational codes alike. Warnings fail it too: 0x80000005 is negative as
// a LONG.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
// The top two bits are the severity. The ULONG cast makes the shift bring in zeros, so 0xC0000005
// gives 3, an error; a signed shift would give -1.
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

typedef LARGE_INTEGER PHYSICAL_ADDRESS;
typedef PHYSICAL_ADDRESS* PPHYSICAL_ADDRESS;

typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;

typedef CCHAR KPROCESSOR_MODE;
typedef enum _MODE { KernelMode = 0, UserMode = 1, MaximumMode } MODE;

// The structures and the 32-bit register accessors rely on these widths. Where long has 64 bits,
// ULONG cannot be a plain unsigned long, and a 32-bit build stops at the next check.
LUMAGRAB_STATIC_ASSERT(sizeof(ULONG) == 4 && sizeof(LONG) == 4, "ULONG and LONG are 32-bit");
LUMAGRAB_STATIC_ASSERT(sizeof(ULONG_PTR) == 8 && sizeof(PVOID) == 8, "pointer-sized integers are 64-bit");
LUMAGRAB_STATIC_ASSERT(sizeof(WCHAR) == 2, "WCHAR is UTF-16");

// Counted UTF-16 string; Length and MaximumLength are in bytes.
typedef struct _UNICODE_STRING {
    // Excludes any terminator: RTL_CONSTANT_STRING over a two-character literal sets Length 4 and
    // MaximumLength 6. Buffer need not end in a null, so code must go by Length, divided by 2 for
    // characters.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;
typedef const ANSI_STRING* PCANSI_STRING;

// Builds a UNICODE_STRING over a WCHAR literal (L"..." in C, u"..." in C++).
#define RTL_CONSTANT_STRING(s)                                                                               \
    {                                                                                                        \
        ((USHORT)(sizeof(s) - sizeof((s)[0]))), ((USHORT)(sizeof(s))), ((PWSTR)(s))                          \
    }

// Serves both as list head and as the link embedded in a record; CONTAINING_RECORD leads from the
// link back to the record.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// The integer overlays the pointer to the first entry, so setting Alignment to 0 also empties the
// list.
typedef union _SLIST_HEADER {
    ULONGLONG Alignment;
    struct {
        SINGLE_LIST_ENTRY Next;
    } s;
} SLIST_HEADER, *PSLIST_HEADER;

#ifndef FIELD_OFFSET
#define FIELD_OFFSET(type, field) (((LONG)(offsetof(type, field))))
#endif
#ifndef CONTAINING_RECORD
// Subtracts the field's offset in bytes: TimerListEntry lies 32 bytes into KTIMER, so a link at
// 0x5020 gives the timer at 0x5000. A null address does not give null, and a list head passed by
// mistake gives a bogus record.
#define CONTAINING_RECORD(address, type, field) (((type*)(((PCHAR)(address)) - offsetof(type, field))))
#endif
#ifndef ARGUMENT_PRESENT
#define ARGUMENT_PRESENT(p) ((p) != NULL)
#endif
#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(p) ((void)(p))
#endif
// C only: in C++ they would take the standard library's std::min and std::max.
#ifndef __cplusplus
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#ifndef max
// Like min, this evaluates the chosen argument twice, so pass nothing with side effects such as
// i++.
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#endif

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_KERNEL_HANDLE 0x00000200L

// The do-while lets the macro stand as one statement in an unbraced if. It stores the name pointer
// without copying, so the UNICODE_STRING must live as long as the attributes are used; p is
// evaluated once per field.
#define InitializeObjectAttributes(p, n, a, r, s)                                                            \
    do {                                                                                                     \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);                                                             \
        (p)->RootDirectory = (r);                                                                            \
        (p)->Attributes = (a);                                                                               \
        (p)->ObjectName = (n);                                                                               \
        (p)->SecurityDescriptor = (s);                                                                       \
        (p)->SecurityQualityOfService = NULL;                                                                \
    } while (0)

// The values run on from Internal = 0, which makes PCIBus 5 and MaximumInterfaceType 16. Inserting
// a name in the middle would renumber all those after it.
typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa,
    Eisa,
    MicroChannel,
    TurboChannel,
    PCIBus,
    VMEBus,
    NuBus,
    PCMCIABus,
    CBus,
    MPIBus,
    MPSABus,
    ProcessorInternal,
    InternalPowerBus,
    PNPISABus,
    PNPBus,
    MaximumInterfaceType
} INTERFACE_TYPE,
    *PINTERFACE_TYPE;

// Limits and arithmetic helpers drivers take from the platform's basic header.
#define MINCHAR 0x80
#define MAXCHAR 0x7f
#define MINSHORT 0x8000
#define MAXSHORT 0x7fff
// As a literal this is an unsigned positive number, not a negative one; cast it to LONG before
// comparing it with signed values.
#define MINLONG 0x80000000
#define MAXLONG 0x7fffffff
#define MAXUCHAR 0xff
#define MAXUSHORT 0xffff
#define MAXULONG 0xffffffff
// Full 64-bit products of two 32-bit operands.
#define Int32x32To64(a, b) (((LONGLONG)((LONG)(a))) * ((LONGLONG)((LONG)(b))))
// The operands are widened before the multiplication; widening the product would come too late.
// 10000000 times 1000 is 10000000000, which does not fit in 32 bits.
#define UInt32x32To64(a, b) (((ULONGLONG)((ULONG)(a))) * ((ULONGLONG)((ULONG)(b))))

// Thread priorities (KeSetPriorityThread) and the rights of a thread handle.
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
// One past HIGH_PRIORITY: a count of levels 0 to 31, not a priority to set.
#define MAXIMUM_PRIORITY 32
#ifndef THREAD_ALL_ACCESS
#define THREAD_ALL_ACCESS 0x001FFFFFL
#endif
