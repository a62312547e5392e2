// Remove locks: acquisitions counted on top of the lock's own count; the removal
// drops both its acquisition and that count and waits for the rest.
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <string>

#include "Internal.h"

namespace {

bool CheckSize(ULONG size, const char* call)
{
    if (size == sizeof(IO_REMOVE_LOCK))
        return true;
    kernel::ReportFault(kernel::rule::kBadArgument,
        std::string(call) + " with a lock of " + std::to_string(size) + " bytes (expected "
            + std::to_string(sizeof(IO_REMOVE_LOCK)) + ")");
    return false;
}

// One count gone; the last one lets the removal go on.
void Drop(PIO_REMOVE_LOCK lock, const char* call)
{
    LONG count = InterlockedDecrement(&lock->Common.IoCount);
    if (count < 0 || (count == 0 && !lock->Common.Removed)) {
        // More releases than acquisitions: the count the lock keeps for itself is gone.
        InterlockedIncrement(&lock->Common.IoCount);
        kernel::ReportFault(
            kernel::rule::kBadArgument, std::string(call) + " without a matching acquisition");
        return;
    }
    if (count == 0)
        KeSetEvent(&lock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
}

} // namespace

extern "C" {

VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG, ULONG, ULONG, ULONG RemlockSize)
{
    if (!CheckSize(RemlockSize, "IoInitializeRemoveLock"))
        return;
    Lock->Common.Removed = FALSE;
    Lock->Common.IoCount = 1;
    KeInitializeEvent(&Lock->Common.RemoveEvent, SynchronizationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID, PCSTR, ULONG, ULONG RemlockSize)
{
    if (!CheckSize(RemlockSize, "IoAcquireRemoveLock")
        || !kernel::detail::CheckIrql(DISPATCH_LEVEL, "IoAcquireRemoveLock"))
        return STATUS_INVALID_PARAMETER;
    InterlockedIncrement(&RemoveLock->Common.IoCount);
    if (__atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_ACQUIRE)) {
        // Too late: the device is going. The count taken is given back at once.
        if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0)
            KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID, ULONG RemlockSize)
{
    if (CheckSize(RemlockSize, "IoReleaseRemoveLock")
        && kernel::detail::CheckIrql(DISPATCH_LEVEL, "IoReleaseRemoveLock"))
        Drop(RemoveLock, "IoReleaseRemoveLock");
}

VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID, ULONG RemlockSize)
{
    if (!CheckSize(RemlockSize, "IoReleaseRemoveLockAndWait")
        || !kernel::detail::CheckIrql(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait"))
        return;
    if (__atomic_exchange_n(&RemoveLock->Common.Removed, TRUE, __ATOMIC_ACQ_REL)) {
        kernel::ReportFault(
            kernel::rule::kBadArgument, "IoReleaseRemoveLockAndWait called twice for one lock");
        return;
    }
    // The caller's own acquisition, then the lock's count; what remains is in flight.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) <= 0) {
        InterlockedIncrement(&RemoveLock->Common.IoCount);
        kernel::ReportFault(
            kernel::rule::kBadArgument, "IoReleaseRemoveLockAndWait without acquiring the lock first");
        return;
    }
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) > 0)
        KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

} // extern "C"
