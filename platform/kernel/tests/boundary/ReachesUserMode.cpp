// A driver that reaches for user mode, for the boundary tests: built as a driver it must
// not compile (the user-mode headers are out of its reach), and declaring the user-mode
// call itself must leave an import the module check refuses.
#include <kernel/ntddk.h>

#ifdef DECLARES_USER_MODE_CALL
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, PVOID security,
    DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
#define OPEN_EXISTING 3
#else
#include <win32/FileIo.h>
#endif

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    HANDLE other = CreateFileA("\\\\.\\Other", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return other == INVALID_HANDLE_VALUE ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}
