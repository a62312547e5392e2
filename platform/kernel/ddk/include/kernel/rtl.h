// Run-time library: counted strings, registry queries, kernel files and handles,
// object references and debug output.
#pragma once

#include <stdarg.h>

#include <kernel/io.h>

// Access masks, value types and file constants are shared with user mode: one
// definition for both sides.
#include <common/AccessRights.h>
#include <common/RegistryValueTypes.h>

// ---------------------------------------------------------------- registry
#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1
#define RTL_REGISTRY_CONTROL 2
#define RTL_REGISTRY_WINDOWS_NT 3
#define RTL_REGISTRY_DEVICEMAP 4
#define RTL_REGISTRY_USER 5
#define RTL_REGISTRY_MAXIMUM 6
// With this set, the Path argument is a key handle cast to a string pointer, not text.
#define RTL_REGISTRY_HANDLE 0x40000000
// A modifier bit, not a root: it is ORed onto one of the values above, as in 0x80000000 | 1 =
// 0x80000001.
#define RTL_REGISTRY_OPTIONAL 0x80000000

// Flags are bits and combine: DIRECT with REQUIRED is 0x20 | 0x04 = 0x24. An entry with this one
// names a subkey, and the entries after it are looked up there.
#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
// Returns the lookup to the key the query started from, undoing an earlier SUBKEY entry.
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
// Without it a REG_MULTI_SZ value reaches the routine one string per call and REG_EXPAND_SZ is
// expanded first; with it the data arrives whole and raw.
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
// The value is stored straight through EntryContext and the routine is not called, so the target
// must suit the type of the value found.
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040

// ValueLength is in bytes. A failure status returned from here ends the whole query, so a routine
// that merely dislikes one value should still return success.
typedef NTSTATUS RTL_QUERY_REGISTRY_ROUTINE(
    PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength, PVOID Context, PVOID EntryContext);
typedef RTL_QUERY_REGISTRY_ROUTINE* PRTL_QUERY_REGISTRY_ROUTINE;

// Queries take an array of these, ended by an entry whose QueryRoutine and Name are both null.
// Zero the array with one entry to spare, or the walk runs past its end.
typedef struct _RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    // REG_NONE means no default, so DefaultData and DefaultLength are then ignored and a missing
    // value stays missing.
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation,
    KeyValueFullInformation,
    KeyValuePartialInformation
} KEY_VALUE_INFORMATION_CLASS;

// Data starts at byte 12, after three ULONGs, and runs on past the declared single byte. A
// REG_DWORD therefore needs a buffer of 12 + 4 = 16 bytes.
typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    // Counted from the start of this structure, not from Name, which begins at byte 20.
    ULONG DataOffset;
    ULONG DataLength;
    // In bytes and without a terminator: a four-character name gives 8, so divide by sizeof(WCHAR)
    // before indexing.
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

// ---------------------------------------------------------------- files
#define FILE_SUPERSEDE 0x00000000
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005
// Create options from here on, a separate argument from the dispositions above; that is why
// 0x00000004 can also be FILE_OVERWRITE.
#define FILE_SEQUENTIAL_ONLY 0x00000004
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
// Synchronous handles keep a current file position and need SYNCHRONIZE in the desired access.
// Choose this or the alertable form, not both.
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

typedef struct _FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    // The file's length in bytes; AllocationSize is the space reserved for it and may be larger.
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
} FILE_STANDARD_INFORMATION, *PFILE_STANDARD_INFORMATION;

typedef struct _FILE_POSITION_INFORMATION {
    LARGE_INTEGER CurrentByteOffset;
} FILE_POSITION_INFORMATION, *PFILE_POSITION_INFORMATION;

// Times in 100 ns units since 1601-01-01 (UTC); zero in a set request leaves a time alone.
typedef struct _FILE_BASIC_INFORMATION {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
} FILE_BASIC_INFORMATION, *PFILE_BASIC_INFORMATION;

// ---------------------------------------------------------------- objects
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

EXTERN_C_START

// As the platform declares them: pointers to the type, passed as *ExEventObjectType.
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* PsThreadType;

// ---------------------------------------------------------------- strings
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
// The string points at the source's characters instead of copying them, so the source must outlive
// it.
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);
// Cuts silently at the destination's MaximumLength, whereas the append calls below report a lack
// of room through their status.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
// Base 0 takes the base from a prefix, so "0x1F" gives 31; without a prefix the digits are
// decimal.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value);
// With AllocateDestinationString TRUE the buffer is new and must go back through
// RtlFreeUnicodeString; with FALSE the caller's MaximumLength must already hold the result.
NTSTATUS RtlAnsiStringToUnicodeString(
    PUNICODE_STRING DestinationString, PCANSI_STRING SourceString, BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(
    PANSI_STRING DestinationString, PCUNICODE_STRING SourceString, BOOLEAN AllocateDestinationString);
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
VOID RtlFreeAnsiString(PANSI_STRING AnsiString);
// The two ranges must not overlap; RtlMoveMemory is the call for ranges that do.
VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length);
VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length);
VOID RtlZeroMemory(PVOID Destination, SIZE_T Length);
// Length comes before Fill, the reverse of memset's order.
VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill);
// Returns how many leading bytes match, not an ordering: 16-byte blocks that first differ at index
// 5 give 5, and only 16 means equal.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);
#define RtlEqualMemory(a, b, n) (RtlCompareMemory((a), (b), (n)) == (n))

// ---------------------------------------------------------------- registry
NTSTATUS RtlQueryRegistryValues(
    ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context, PVOID Environment);
NTSTATUS RtlWriteRegistryValue(
    ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength);
NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName);
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path);
NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path);
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
    ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
// ResultLength gives the size needed, so a caller can ask once with a short buffer, allocate, and
// ask again.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
    KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
    PULONG ResultLength);
NTSTATUS ZwSetValueKey(
    HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data, ULONG DataSize);
// Takes the physical device object, and the caller closes the returned key with ZwClose.
NTSTATUS IoOpenDeviceRegistryKey(
    PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey);
#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
// A bit to combine with one of the two above, for example 1 | 4 = 5 for the device key in the
// current hardware profile.
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);

// ---------------------------------------------------------------- files and handles
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
    PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
    ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
// A null ByteOffset reads at the current position of a synchronous handle.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS ZwClose(HANDLE Handle);

// Success adds a reference that keeps the object alive after the handle is closed; balance it with
// one ObDereferenceObject.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
    KPROCESSOR_MODE AccessMode, PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation);
VOID ObfReferenceObject(PVOID Object);
VOID ObfDereferenceObject(PVOID Object);
#define ObReferenceObject ObfReferenceObject
#define ObDereferenceObject ObfDereferenceObject

// ---------------------------------------------------------------- debug output
// Formats like printf, plus %ws (a WCHAR string) and %wZ (a PUNICODE_STRING).
ULONG DbgPrint(PCSTR Format, ...);
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...);
// For wrappers that already hold a va_list; the caller still owns it and calls va_end.
ULONG vDbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, va_list Arguments);
NTSTATUS RtlStringCbPrintfA(PCHAR Destination, SIZE_T Size, PCSTR Format, ...);
NTSTATUS RtlStringCbVPrintfA(PCHAR Destination, SIZE_T Size, PCSTR Format, va_list Arguments);
VOID DbgBreakPoint(VOID);
// What a failed ASSERT calls: prints the expression, file and line, and stops the
// system as a checked build does (the layer's fault report).
VOID RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message);

EXTERN_C_END

// KdPrint and ASSERT are compiled in only when DBG is set, as in a checked build.
#ifndef DBG
#define DBG 0
#endif
#if DBG
#define KdPrint(args) DbgPrint args
#define ASSERT(e) ((e) ? (void)0 : RtlAssert(((char*)(#e)), ((char*)(__FILE__)), __LINE__, NULL))
#else
#define KdPrint(args) ((void)0)
#define ASSERT(e) ((void)0)
#endif

// The Win32 error user mode sees for a status (the table every user-mode call uses).
EXTERN_C ULONG RtlNtStatusToDosError(NTSTATUS Status);
