// One of a serial port's request queues (reads, writes and flushes, rate changes): at
// most one IRP is current, the others wait pending and cancellable.
#pragma once

#include <ntddk.h>

namespace fw {

class CSerialQueue {
public:
    // Makes `irp` the owner's current request; returns STATUS_PENDING when it is left
    // pending, else the status it was completed with.
    using StartRoutine = NTSTATUS (*)(PVOID owner, PIRP irp);

    // `lock` is the port lock, which guards the list and the busy flag.
    explicit CSerialQueue(PKSPIN_LOCK lock);

    // Starts `irp` when the queue is idle, else queues it. Returns the start routine's
    // status or STATUS_PENDING (STATUS_CANCELLED when it was cancelled on the way in).
    NTSTATUS StartOrQueue(PIRP irp, StartRoutine start, PVOID owner);
    // The current request is done: starts the next one that is not being cancelled, or
    // marks the queue idle.
    void StartNextQueued(StartRoutine start, PVOID owner);
    // Completes every waiting request with `status` (with `file`, only that file's).
    // The current request, if any, keeps the queue busy: its end starts the next and
    // marks the queue idle when none is left, so a request arriving meanwhile never
    // becomes a second current one.
    void CancelQueued(NTSTATUS status = STATUS_CANCELLED, PFILE_OBJECT file = nullptr);
    bool Busy();

private:
    // Whoever exchanges an IRP's cancel routine back to null owns it; this is the one a
    // waiting IRP carries.
    static VOID CancelWaiting(PDEVICE_OBJECT device, PIRP irp);
    // The first waiting IRP (of `file`, when given) whose cancel routine could be taken
    // back, unlinked; null when none is left (the queue is then idle when
    // `idleWhenEmpty`).
    PIRP TakeFirst(bool idleWhenEmpty, PFILE_OBJECT file = nullptr);

    PKSPIN_LOCK lock_;
    LIST_ENTRY waiting_;
    bool busy_ = false;
};

} // namespace fw
