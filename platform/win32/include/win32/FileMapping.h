// Sections (file mappings) backed by memory, shared by name between the processes of one
// user and one root.
//
// A named section is a POSIX shared-memory object "lumagrab-<uid>-<hash of the root>-<name>"
// (the name escaped; "Global\" and "Local\" are one namespace, as for events), mode 0600
// (0400 for a read-only section), zero-filled. It lives as long as Windows keeps a section:
// while some process holds a handle or a view. Every such process holds a shared flock on
// the object; the last one out removes the name, under the exclusive flock of
// "<root>/run/sections.lock", which creation and opening take too. An object nobody holds
// (its holders were killed) counts as absent and is replaced. Names compare with case.
// Within a process one named section is one object, as are its handles.
//
// Not offered (one line on stderr, ERROR_NOT_SUPPORTED): sections over files, executable
// and copy-on-write pages, SEC_IMAGE and SEC_RESERVE.
#pragma once

#include <win32/Types.h>

#define ERROR_INVALID_ADDRESS 487L
#define ERROR_MAPPED_ALIGNMENT 1132L
#define ERROR_FILENAME_EXCED_RANGE 206L

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_EXECUTE_WRITECOPY 0x80
#define SEC_IMAGE 0x01000000
#define SEC_RESERVE 0x04000000
#define SEC_COMMIT 0x08000000
#define SEC_NOCACHE 0x10000000

#define SECTION_QUERY 0x0001
#define SECTION_MAP_WRITE 0x0002
#define SECTION_MAP_READ 0x0004
#define SECTION_MAP_EXECUTE 0x0008
#define SECTION_EXTEND_SIZE 0x0010
#define SECTION_ALL_ACCESS 0x000F001F
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE SECTION_MAP_WRITE
#define FILE_MAP_READ SECTION_MAP_READ
#define FILE_MAP_EXECUTE 0x0020
#define FILE_MAP_ALL_ACCESS SECTION_ALL_ACCESS

// file must be INVALID_HANDLE_VALUE. protect: PAGE_READONLY or PAGE_READWRITE, optionally
// with SEC_COMMIT. A size of 0 is ERROR_INVALID_PARAMETER. A name that exists gives its
// section (whatever size was asked) with ERROR_ALREADY_EXISTS; a name taken by an event,
// mutex or semaphore of this process ERROR_INVALID_HANDLE; a name too long for the host
// ERROR_FILENAME_EXCED_RANGE; a backslash after the prefix ERROR_PATH_NOT_FOUND. A
// malformed security descriptor is ERROR_INVALID_SECURITY_DESCR; a valid one grants
// nobody but the user. The handle carries every right the protection allows.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
    DWORD maximumSizeLow, LPCSTR name);
// ERROR_FILE_NOT_FOUND when no live section has the name. The handle carries access.
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// access: FILE_MAP_READ, FILE_MAP_WRITE (reads too) or FILE_MAP_ALL_ACCESS, which the
// handle must carry and the protection allow (else ERROR_ACCESS_DENIED). The offset is a
// multiple of 64 KiB (else ERROR_MAPPED_ALIGNMENT); bytes 0 maps to the end; a view past
// the end is ERROR_ACCESS_DENIED. A view keeps its section alive after its handles close.
LPVOID MapViewOfFile(
    HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T numberOfBytesToMap);
// address: the start of a view; anything else is ERROR_INVALID_ADDRESS.
BOOL UnmapViewOfFile(LPCVOID address);
