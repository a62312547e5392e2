/* A C driver guarding a probe with __try: refused at compile time, as raised
   exceptions need C++ in this layer (kernel/except.h). */
#include <ntddk.h>

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    NTSTATUS status = STATUS_SUCCESS;
    UNREFERENCED_PARAMETER(DriverObject);
    __try {
        ProbeForRead(RegistryPath, sizeof(UNICODE_STRING), 1);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        status = GetExceptionCode();
    }
    return status;
}
