// A serial port's request queue and its cancel-routine exchange.
#include <framework/SerialQueue.h>

namespace fw {

// The queue uses its creator's lock rather than one of its own, so callers must not hold that lock
// when they call in here.
CSerialQueue::CSerialQueue(PKSPIN_LOCK lock)
    : lock_(lock)
{
    InitializeListHead(&waiting_);
}

bool CSerialQueue::Busy()
{
    KIRQL irql;
    KeAcquireSpinLock(lock_, &irql);
    const bool busy = busy_;
    KeReleaseSpinLock(lock_, irql);
    return busy;
}

// busy_ stands for the one request that has been started; while it is set, others wait in the
// list. The start routine is called without the lock, and a result other than STATUS_PENDING means
// that request is over, so the next waiting one is started.
NTSTATUS CSerialQueue::StartOrQueue(PIRP irp, StartRoutine start, PVOID owner)
{
    KIRQL irql;
    KeAcquireSpinLock(lock_, &irql);
    if (!busy_) {
        busy_ = true;
        KeReleaseSpinLock(lock_, irql);
        const NTSTATUS status = start(owner, irp);
        if (status != STATUS_PENDING) {
            StartNextQueued(start, owner);
        }
        return status;
    }
    IoMarkIrpPending(irp);
    // CancelWaiting receives only the device and the IRP, so the queue must be stored here before
    // the cancel routine is set.
    irp->Tail.Overlay.DriverContext[0] = this;
    InsertTailList(&waiting_, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, CancelWaiting);
    // The cancel flag is set without this lock: read it as the canceller wrote it.
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_ACQUIRE) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(lock_, irql);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(lock_, irql);
    return STATUS_PENDING;
}

// Returns the first waiting request, or the first of the given file, with its cancel routine
// removed, so the caller alone owns it. Null means that nothing could be taken.
PIRP CSerialQueue::TakeFirst(bool idleWhenEmpty, PFILE_OBJECT file)
{
    KIRQL irql;
    KeAcquireSpinLock(lock_, &irql);
    for (PLIST_ENTRY entry = waiting_.Flink; entry != &waiting_;) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        PLIST_ENTRY next = entry->Flink;
        if (file != nullptr && IoGetCurrentIrpStackLocation(irp)->FileObject != file) {
            entry = next;
            continue;
        }
        RemoveEntryList(entry);
        // Whoever swaps the cancel routine out completes the IRP. A null result means that
        // cancellation has already claimed it, so the walk goes on to the next.
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            KeReleaseSpinLock(lock_, irql);
            return irp;
        }
        // Its cancel routine runs and will unlink it: leave it a list of its own.
        InitializeListHead(entry);
        entry = next;
    }
    // Emptiness is tested and busy_ cleared in one hold of the lock. Otherwise a request could be
    // queued between the two and wait with nobody left to start it.
    if (idleWhenEmpty && IsListEmpty(&waiting_)) {
        busy_ = false;
    }
    KeReleaseSpinLock(lock_, irql);
    return nullptr;
}

// Goes on while requests finish at once, and stops when one stays pending or when TakeFirst finds
// the list empty and marks the queue idle.
void CSerialQueue::StartNextQueued(StartRoutine start, PVOID owner)
{
    for (;;) {
        PIRP irp = TakeFirst(true);
        if (irp == nullptr) {
            return;
        }
        if (start(owner, irp) == STATUS_PENDING) {
            return;
        }
    }
}

// Passes false so that busy_ keeps its value: the started request isn't in this list and may still
// be running. Each IRP is completed with the lock released.
void CSerialQueue::CancelQueued(NTSTATUS status, PFILE_OBJECT file)
{
    for (PIRP irp = TakeFirst(false, file); irp != nullptr; irp = TakeFirst(false, file)) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

VOID CSerialQueue::CancelWaiting(PDEVICE_OBJECT, PIRP irp)
{
    // The I/O manager enters with the cancel spin lock held. It is released first, so the two
    // locks are never nested here.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* queue = static_cast<CSerialQueue*>(irp->Tail.Overlay.DriverContext[0]);
    KIRQL irql;
    KeAcquireSpinLock(queue->lock_, &irql);
    // Unlinking a self-linked entry is harmless: the walk may have taken it already.
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(queue->lock_, irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

} // namespace fw
