// Cancelling IRPs: the cancel spin lock, IoSetCancelRoutine and IoCancelIrp.
#include <kernel/Verifier.h>

#include "IoManager.h"

using namespace kernel;
using namespace kernel::detail;

namespace {
KSPIN_LOCK g_cancelLock = 0;
} // namespace

extern "C" {

VOID IoAcquireCancelSpinLock(PKIRQL Irql)
{
    KeAcquireSpinLock(&g_cancelLock, Irql);
}
VOID IoReleaseCancelSpinLock(KIRQL Irql)
{
    KeReleaseSpinLock(&g_cancelLock, Irql);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_ACQ_REL);
}

BOOLEAN IoCancelIrp(PIRP Irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Read by the completing thread without the cancel lock.
    __atomic_store_n(&Irp->Cancel, TRUE, __ATOMIC_RELEASE);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    if (Irp->CurrentLocation > Irp->StackCount + 1) {
        // Past its last location: completed (or skipped beyond) with the routine still
        // set, where Windows stops the machine. Refused; the routine is not called.
        IoReleaseCancelSpinLock(irql);
        ReportFault(rule::kBadArgument,
            "IoCancelIrp: " + DescribeIrp(Irp)
                + " is past its last stack location "
                  "(completed) with a cancel routine set");
        return FALSE;
    }
    Irp->CancelIrql = irql;
    // An IRP its owner has not sent yet has no current location: the owner's routine
    // gets no device and runs as its caller's driver.
    PDEVICE_OBJECT device
        = Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
    // The routine releases the cancel spin lock itself, at Irp->CancelIrql.
    DriverScope scope(device != nullptr ? device->DriverObject : CurrentDriver());
    routine(device, Irp);
    return TRUE;
}

} // extern "C"
