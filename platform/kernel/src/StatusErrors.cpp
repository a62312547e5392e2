// RtlNtStatusToDosError: the kernel's name for the user-mode layer's status table.
#include <kernel/ntddk.h>
#include <win32/FileIo.h>

ULONG RtlNtStatusToDosError(NTSTATUS Status)
{
    return win32::ErrorFromStatus(Status);
}
