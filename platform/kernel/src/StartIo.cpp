// Device queues and the StartIo queue a driver's requests wait in.
#include <algorithm>

#include "IoManager.h"

using namespace kernel;
using namespace kernel::detail;

extern "C" {

VOID KeInitializeDeviceQueue(PKDEVICE_QUEUE DeviceQueue)
{
    DeviceQueue->Type = kTypeDeviceQueue;
    DeviceQueue->Size = sizeof(KDEVICE_QUEUE);
    InitializeListHead(&DeviceQueue->DeviceListHead);
    DeviceQueue->Lock = 0;
    DeviceQueue->Busy = FALSE;
}

// FALSE means the queue was idle: the entry is not linked, the queue turns busy, and the caller
// must start that entry itself. Insert A, then B: A returns FALSE, B returns TRUE and waits in the
// list. The caller must already be at DISPATCH_LEVEL or above, as the lock call demands.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE DeviceQueue, PKDEVICE_QUEUE_ENTRY DeviceQueueEntry)
{
    KeAcquireSpinLockAtDpcLevel(&DeviceQueue->Lock);
    BOOLEAN inserted = DeviceQueue->Busy;
    if (inserted)
        InsertTailList(&DeviceQueue->DeviceListHead, &DeviceQueueEntry->DeviceListEntry);
    else
        DeviceQueue->Busy = TRUE;
    DeviceQueueEntry->Inserted = inserted;
    KeReleaseSpinLockFromDpcLevel(&DeviceQueue->Lock);
    return inserted;
}

PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE DeviceQueue)
{
    KeAcquireSpinLockAtDpcLevel(&DeviceQueue->Lock);
    PKDEVICE_QUEUE_ENTRY entry = nullptr;
    if (IsListEmpty(&DeviceQueue->DeviceListHead)) {
        // Only finding the list empty makes the queue idle. After handing out an entry it stays
        // busy, because that entry is now the one in progress.
        DeviceQueue->Busy = FALSE;
    } else {
        entry = CONTAINING_RECORD(
            RemoveHeadList(&DeviceQueue->DeviceListHead), KDEVICE_QUEUE_ENTRY, DeviceListEntry);
        // Tells a later KeRemoveEntryDeviceQueue that the entry is already out, so that it is not
        // unlinked twice.
        entry->Inserted = FALSE;
    }
    KeReleaseSpinLockFromDpcLevel(&DeviceQueue->Lock);
    return entry;
}

BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE DeviceQueue, PKDEVICE_QUEUE_ENTRY DeviceQueueEntry)
{
    KIRQL old;
    // Unlike the two calls above, this one raises the IRQL itself; the maximum keeps a caller
    // already higher from being lowered.
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    KeAcquireSpinLockAtDpcLevel(&DeviceQueue->Lock);
    // Read under the lock, so an entry goes either to this caller or to KeRemoveDeviceQueue, not
    // to both. `Busy` stays as it is even if the list becomes empty, since another entry may be in
    // progress.
    BOOLEAN removed = DeviceQueueEntry->Inserted;
    if (removed) {
        RemoveEntryList(&DeviceQueueEntry->DeviceListEntry);
        DeviceQueueEntry->Inserted = FALSE;
    }
    KeReleaseSpinLockFromDpcLevel(&DeviceQueue->Lock);
    KeLowerIrql(old);
    return removed;
}

static void CallStartIo(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    // Must live across the call: its destructor compares IRQL and held spin locks with those on
    // entry, then reports and undoes a difference.
    CallbackCheck check("StartIo routine", DeviceObject->DriverObject);
    DeviceObject->DriverObject->DriverStartIo(DeviceObject, Irp);
}

VOID IoStartPacket(PDEVICE_OBJECT DeviceObject, PIRP Irp, PULONG Key, PDRIVER_CANCEL CancelFunction)
{
    KIRQL old;
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    KIRQL cancelIrql;
    // Held from setting the cancel routine until the request is either current or queued, so a
    // cancel that takes this lock does not see it halfway.
    IoAcquireCancelSpinLock(&cancelIrql);
    if (CancelFunction != nullptr)
        IoSetCancelRoutine(Irp, CancelFunction);
    Irp->Tail.Overlay.DeviceQueueEntry.SortKey = Key != nullptr ? *Key : 0;
    BOOLEAN queued = KeInsertDeviceQueue(&DeviceObject->DeviceQueue, &Irp->Tail.Overlay.DeviceQueueEntry);
    if (!queued) {
        DeviceObject->CurrentIrp = Irp;
        // Released before StartIo runs, because that routine may take the cancel lock itself, for
        // instance through a cancelable IoStartNextPacket.
        IoReleaseCancelSpinLock(cancelIrql);
        CallStartIo(DeviceObject, Irp);
    } else if (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) && CancelFunction != nullptr
        && IoSetCancelRoutine(Irp, nullptr) != nullptr) {
        // Cancelled before it was queued: its cancel routine finds it in the queue.
        Irp->CancelIrql = cancelIrql;
        // Getting a non-null routine back from the exchange gives this path the right to call it.
        // The cancel lock is still held: the cancel routine releases it, using `Irp->CancelIrql`.
        CancelFunction(DeviceObject, Irp);
    } else {
        IoReleaseCancelSpinLock(cancelIrql);
    }
    KeLowerIrql(old);
}

VOID IoStartNextPacket(PDEVICE_OBJECT DeviceObject, BOOLEAN Cancelable)
{
    KIRQL old;
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    KIRQL cancelIrql = DISPATCH_LEVEL;
    if (Cancelable)
        IoAcquireCancelSpinLock(&cancelIrql);
    // Stays null if the queue turns out empty; the next IoStartPacket then finds it idle and
    // starts its request directly.
    DeviceObject->CurrentIrp = nullptr;
    PKDEVICE_QUEUE_ENTRY entry = KeRemoveDeviceQueue(&DeviceObject->DeviceQueue);
    PIRP irp = entry != nullptr ? CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry) : nullptr;
    if (irp != nullptr)
        DeviceObject->CurrentIrp = irp;
    if (Cancelable)
        IoReleaseCancelSpinLock(cancelIrql);
    // Runs after the cancel lock is released but still at the raised IRQL. A StartIo routine that
    // calls IoStartNextPacket directly nests one level deeper for each waiting request.
    if (irp != nullptr)
        CallStartIo(DeviceObject, irp);
    KeLowerIrql(old);
}

VOID IoStartNextPacketByKey(PDEVICE_OBJECT DeviceObject, BOOLEAN Cancelable, ULONG)
{
    IoStartNextPacket(DeviceObject, Cancelable);
}

} // extern "C"
