// The serial port device's queues and completion: the current request of each kind,
// its completion and cancellation, and the starts of reads, writes and rate changes.
#include <framework/SerialPortDevice.h>

#include "SerialPortCompletion.h"

#include <cstring>

namespace fw {

namespace {

// Runs the port's requests: reads, writes with flushes, and rate changes each have a queue and one
// current request, while the immediate character and the event wait have a current request only. A
// Start function makes its IRP current with MakeCurrent, and the service steps, a cancellation or
// EndRequests finish it later. Whoever gets the cancel routine back from IoSetCancelRoutine, or
// runs as that routine, owns the IRP and alone completes it. The current pointers, buffers and
// counts change under portLock_, which is released before an IRP is completed and the next one
// started.
PUCHAR MappedBuffer(PIRP irp)
{
    if (irp->MdlAddress == nullptr)
        return nullptr;
    // Returns null when the system has no room to map the pages; the starts fail the request then.
    return static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
}

ULONG TransferLength(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
        return stack->Parameters.Read.Length;
    case IRP_MJ_WRITE:
        return stack->Parameters.Write.Length;
    // A flush has no length and comes out as 0, which StartWrite completes at once.
    default:
        return 0;
    }
}

} // namespace

// ---- current requests

bool CSerialPortDevice::MakeCurrent(PIRP irp, PIRP* current, PDRIVER_CANCEL cancel)
{
    // A request that waited in a queue was marked there, and the thread that queued it
    // may still be reading its stack location: mark only one that was not.
    if ((IoGetCurrentIrpStackLocation(irp)->Control & SL_PENDING_RETURNED) == 0)
        IoMarkIrpPending(irp);
    *current = irp;
    // The routine is set before the flag is read, while a canceller sets the flag before it takes
    // the routine. Whichever order they meet in, at least one side sees the other, and no
    // cancelled request is left waiting.
    IoSetCancelRoutine(irp, cancel);
    // The cancel flag is set without this lock: read it as the canceller wrote it.
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_ACQUIRE) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        *current = nullptr;
        // The caller now owns an IRP that is marked pending: it must complete it, start the next
        // one and return STATUS_PENDING.
        return false;
    }
    // Also reached when the cancel routine is already running. It waits for portLock_ and then
    // ends the request through its Complete method, so the caller may finish its set-up.
    return true;
}

// Removes a request from its current slot, with portLock_ held. A null `given` asks for whatever
// is current; otherwise `given` is an IRP whose cancel routine the caller has already claimed, and
// it is returned even if another one is current.
PIRP CSerialPortDevice::TakeCurrent(PIRP* current, PIRP given)
{
    PIRP irp = *current;
    if (given != nullptr) {
        // Its cancel routine runs: it is the request's owner.
        if (irp != given)
            return given;
    } else if (irp == nullptr || IoSetCancelRoutine(irp, nullptr) == nullptr) {
        // None, or its cancellation runs and completes it.
        return nullptr;
    }
    *current = nullptr;
    return irp;
}

void CSerialPortDevice::CompleteRead(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    // Compared before TakeCurrent clears the slot. When the given IRP is not the current one, the
    // buffer, count and timers belong to another read and must stay.
    const bool wasCurrent = given == nullptr || given == currentRead_;
    PIRP irp = TakeCurrent(&currentRead_, given);
    // Bytes already delivered are reported whatever the status: a read of 100 cancelled after 30
    // ends with a count of 30.
    const ULONG count = wasCurrent ? readCount_ : 0;
    if (irp != nullptr && wasCurrent) {
        readBuffer_ = nullptr;
        readLength_ = readCount_ = 0;
        readTotalDue_ = readIntervalDue_ = 0;
        if (readTotalTimer_ != nullptr)
            readTotalTimer_->Cancel();
        if (readIntervalTimer_ != nullptr)
            readIntervalTimer_->Cancel();
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    Finish(irp, status, count);
    if (wasCurrent)
        readQueue_.StartNextQueued(StartRead, this);
}

void CSerialPortDevice::CompleteWrite(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const bool wasCurrent = given == nullptr || given == currentWrite_;
    PIRP irp = TakeCurrent(&currentWrite_, given);
    const ULONG sent = wasCurrent ? writePosition_ : 0;
    if (irp != nullptr && wasCurrent) {
        writeData_ = nullptr;
        writeSize_ = writePosition_ = 0;
        writeDue_ = 0;
        if (writeTimer_ != nullptr)
            writeTimer_->Cancel();
        // Only a write that succeeded counts as done for the line state, not one that was
        // cancelled or timed out.
        if (status == STATUS_SUCCESS)
            state_.NoteWriteDone();
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    Finish(irp, status, sent);
    if (wasCurrent)
        writeQueue_.StartNextQueued(StartWrite, this);
}

void CSerialPortDevice::CompleteBaudChange(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const bool wasCurrent = given == nullptr || given == currentBaud_;
    PIRP irp = TakeCurrent(&currentBaud_, given);
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    Finish(irp, status, 0);
    // A given IRP that was not current held no place in the queue's turn, so its end starts
    // nothing.
    if (wasCurrent)
        baudQueue_.StartNextQueued(StartBaudChange, this);
}

void CSerialPortDevice::CompleteImmediate(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    PIRP irp = TakeCurrent(&currentImmediate_, given);
    // If the slot is still filled, the IRP taken was not the current one and another character
    // waits, so the flag stays.
    if (irp != nullptr && currentImmediate_ == nullptr)
        state_.SetWaitForImmediate(false);
    KeReleaseSpinLock(&portLock_, irql);
    if (irp != nullptr)
        Finish(irp, status, 0);
}

void CSerialPortDevice::CompleteWait(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    PIRP irp = TakeCurrent(&currentWait_, given);
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    // An ended wait reports no event.
    ULONG none = 0;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &none, sizeof none);
    // The count covers the zero event mask just stored in the system buffer, 4 bytes.
    Finish(irp, status, sizeof none);
}

// Ends the requests of every handle, with the given status. A current one whose cancel routine is
// already running is left to that routine.
void CSerialPortDevice::EndRequests(NTSTATUS status)
{
    baudQueue_.CancelQueued(status);
    CompleteBaudChange(status, nullptr);
    readQueue_.CancelQueued(status);
    CompleteRead(status, nullptr);
    writeQueue_.CancelQueued(status);
    CompleteWrite(status, nullptr);
    CompleteImmediate(status, nullptr);
    CompleteWait(status, nullptr);
}

void CSerialPortDevice::EndRequestsOf(PFILE_OBJECT file)
{
    // The waiting ones first: a current one's end then starts none of them.
    baudQueue_.CancelQueued(STATUS_CANCELLED, file);
    readQueue_.CancelQueued(STATUS_CANCELLED, file);
    writeQueue_.CancelQueued(STATUS_CANCELLED, file);
    // Pairs each current slot with the method that ends it, so that one loop can serve all five
    // kinds.
    struct Current {
        PIRP* irp;
        void (CSerialPortDevice::*complete)(NTSTATUS, PIRP);
    };
    const Current currents[] = {
        { &currentBaud_, &CSerialPortDevice::CompleteBaudChange },
        { &currentRead_, &CSerialPortDevice::CompleteRead },
        { &currentWrite_, &CSerialPortDevice::CompleteWrite },
        { &currentImmediate_, &CSerialPortDevice::CompleteImmediate },
        { &currentWait_, &CSerialPortDevice::CompleteWait },
    };
    for (const Current& current : currents) {
        // Taking its cancel routine back makes the request ours, as its cancel routine
        // would: the completion then ends exactly that one.
        KIRQL irql;
        KeAcquireSpinLock(&portLock_, &irql);
        PIRP irp = *current.irp;
        const bool ours = irp != nullptr && IoGetCurrentIrpStackLocation(irp)->FileObject == file
            && IoSetCancelRoutine(irp, nullptr) != nullptr;
        // Released because the completion takes the lock itself. The request stays in its slot
        // until then, but other paths find no cancel routine on it and do not complete it.
        KeReleaseSpinLock(&portLock_, irql);
        if (ours)
            (this->*current.complete)(STATUS_CANCELLED, irp);
    }
}

// One cancel routine for all kinds, with the completing method as its template argument. It passes
// the IRP on as `given`, since being called has already made it the owner.
template <void (CSerialPortDevice::*Complete)(NTSTATUS, PIRP)>
VOID CSerialPortDevice::CancelCurrent(PDEVICE_OBJECT device, PIRP irp)
{
    // The I/O manager calls with the cancel lock held; it must be released before the IRP is
    // completed.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    (static_cast<CSerialPortDevice*>(KmDeviceOf(device))->*Complete)(STATUS_CANCELLED, irp);
}

const PDRIVER_CANCEL CSerialPortDevice::CancelCurrentRead = CancelCurrent<&CSerialPortDevice::CompleteRead>;
const PDRIVER_CANCEL CSerialPortDevice::CancelCurrentWrite = CancelCurrent<&CSerialPortDevice::CompleteWrite>;
const PDRIVER_CANCEL CSerialPortDevice::CancelCurrentBaud
    = CancelCurrent<&CSerialPortDevice::CompleteBaudChange>;
const PDRIVER_CANCEL CSerialPortDevice::CancelImmediate
    = CancelCurrent<&CSerialPortDevice::CompleteImmediate>;
const PDRIVER_CANCEL CSerialPortDevice::CancelWait = CancelCurrent<&CSerialPortDevice::CompleteWait>;

// ---- reads, writes and rate changes

NTSTATUS CSerialPortDevice::Read(PVOID, PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    return readQueue_.StartOrQueue(irp, StartRead, this);
}

// Serves a read from the ring first and leaves it current for ReceiveWord if it has to wait. The
// branches before MakeCurrent finish the IRP, return its final status and do not start the next
// request themselves.
NTSTATUS CSerialPortDevice::StartRead(PVOID owner, PIRP irp)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    const ULONG length = TransferLength(irp);
    if (length == 0) {
        Finish(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    PUCHAR buffer = MappedBuffer(irp);
    if (buffer == nullptr) {
        Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KIRQL irql;
    KeAcquireSpinLock(&self->portLock_, &irql);
    // Asked again under the lock, because the port can be removed between the check in Read and
    // this point, or while the read is queued.
    if (self->Gone()) {
        KeReleaseSpinLock(&self->portLock_, irql);
        return self->Refuse(irp);
    }
    // Taken under the same lock that ReceiveWord uses, so no word can arrive between emptying the
    // ring and making the read current, and the bytes keep their order.
    const ULONG moved = self->state_.Ring().Take(buffer, length);
    const SERIAL_TIMEOUTS t = self->state_.Timeouts();
    if (SerialReadCompletesAtOnce(t, length, moved)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_SUCCESS, moved);
        return STATUS_SUCCESS;
    }
    if (!self->MakeCurrent(irp, &self->currentRead_, CancelCurrentRead)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        // The bytes moved have already left the ring, so even the cancelled read reports them.
        Finish(irp, STATUS_CANCELLED, moved);
        self->readQueue_.StartNextQueued(StartRead, self);
        return STATUS_PENDING;
    }
    self->readBuffer_ = buffer;
    self->readLength_ = length;
    // ReceiveWord goes on counting from here: with a length of 10 and 4 bytes moved, 6 are still
    // awaited, and the total time-out is worked out for those 6.
    self->readCount_ = moved;
    if (t.ReadTotalTimeoutConstant != 0 || t.ReadTotalTimeoutMultiplier != 0)
        self->ArmTimer(self->readTotalTimer_, SerialReadTotalMs(t, length - moved), &self->readTotalDue_);
    // The interval runs between bytes. If none has come yet, the first one starts the timer in
    // ReceiveWord.
    if (moved > 0 && SerialReadIntervalMs(t) != 0)
        self->ArmTimer(self->readIntervalTimer_, SerialReadIntervalMs(t), &self->readIntervalDue_);
    KeReleaseSpinLock(&self->portLock_, irql);
    return STATUS_PENDING;
}

NTSTATUS CSerialPortDevice::Write(PVOID, PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    return writeQueue_.StartOrQueue(irp, StartWrite, this);
}

NTSTATUS CSerialPortDevice::Flush(PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    // Sharing the write queue is what makes a flush wait for the writes before it.
    return writeQueue_.StartOrQueue(irp, StartWrite, this);
}

NTSTATUS CSerialPortDevice::StartWrite(PVOID owner, PIRP irp)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    // A flush reaches here once every write queued before it has finished.
    const ULONG length = TransferLength(irp);
    if (length == 0) {
        Finish(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    const UCHAR* data = MappedBuffer(irp);
    if (data == nullptr) {
        Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KIRQL irql;
    KeAcquireSpinLock(&self->portLock_, &irql);
    // The check in Write may be long past if the request waited in the queue.
    if (self->Gone()) {
        KeReleaseSpinLock(&self->portLock_, irql);
        return self->Refuse(irp);
    }
    // Nothing would ever send it (a board request for a port no open and no 0xC09
    // set up, or one reset since).
    if (!self->setUp_) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_DEVICE_NOT_READY, 0, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_READY;
    }
    // False means that it was cancelled before a byte went out, so it ends with 0 and the next
    // write gets its turn.
    if (!self->MakeCurrent(irp, &self->currentWrite_, CancelCurrentWrite)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_CANCELLED, 0);
        self->writeQueue_.StartNextQueued(StartWrite, self);
        return STATUS_PENDING;
    }
    self->writeData_ = data;
    self->writeSize_ = length;
    self->writePosition_ = 0;
    const SERIAL_TIMEOUTS t = self->state_.Timeouts();
    // The time-out covers the whole length and starts when the write becomes current; time spent
    // in the queue is not counted.
    if (t.WriteTotalTimeoutConstant != 0 || t.WriteTotalTimeoutMultiplier != 0)
        self->ArmTimer(self->writeTimer_, SerialWriteTotalMs(t, length), &self->writeDue_);
    // Under the lock, so that a service run ending meanwhile cannot rest the interrupt.
    self->EnableInterrupts();
    KeReleaseSpinLock(&self->portLock_, irql);
    return STATUS_PENDING;
}

NTSTATUS CSerialPortDevice::QueueBaudChange(PIRP irp, ULONG value)
{
    // The value travels in the IRP, because the request may wait behind another rate change before
    // StartBaudChange reads it back.
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(value));
    return baudQueue_.StartOrQueue(irp, StartBaudChange, this);
}

// Only prepares the change: the IRP stays current until BaudChangeApplied reports it done or it is
// cancelled or ended.
NTSTATUS CSerialPortDevice::StartBaudChange(PVOID owner, PIRP irp)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    KIRQL irql;
    KeAcquireSpinLock(&self->portLock_, &irql);
    if (self->Gone()) {
        KeReleaseSpinLock(&self->portLock_, irql);
        return self->Refuse(irp);
    }
    if (!self->MakeCurrent(irp, &self->currentBaud_, CancelCurrentBaud)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_CANCELLED, 0);
        self->baudQueue_.StartNextQueued(StartBaudChange, self);
        return STATUS_PENDING;
    }
    // Set after MakeCurrent has succeeded, so a request already cancelled leaves no divisor
    // behind.
    self->SetPendingDivisor(
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[1])));
    // Still under portLock_, like the write's, so the interrupt cannot be rested between storing
    // the divisor and this call.
    self->EnableInterrupts();
    KeReleaseSpinLock(&self->portLock_, irql);
    return STATUS_PENDING;
}

} // namespace fw
