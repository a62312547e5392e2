// A driver that reaches for a board model, for the boundary tests: built as a driver it
// must not compile, since a driver sees the hardware contract and the DDK only.
#include <kernel/ntddk.h>

#include <simchips/BlockWriteEngine.h>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    return STATUS_SUCCESS;
}
