// Cancelling IRPs: the cancel spin lock, IoSetCancelRoutine and IoCancelIrp.
#include "IoManager.h"

using namespace kernel;
using namespace kernel::detail;

namespace {
KSPIN_LOCK gCancelLock = 0;
} // namespace

extern "C" {

VOID IoAcquireCancelSpinLock(PKIRQL Irql)
{
    KeAcquireSpinLock(&gCancelLock, Irql);
}
VOID IoReleaseCancelSpinLock(KIRQL Irql)
{
    KeReleaseSpinLock(&gCancelLock, Irql);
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
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device = IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
    // The routine releases the cancel spin lock itself, at Irp->CancelIrql.
    DriverScope scope(device->DriverObject);
    routine(device, Irp);
    return TRUE;
}

} // extern "C"
