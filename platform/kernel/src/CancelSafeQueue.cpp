// Cancel-safe queues. Whoever clears a queued IRP's cancel routine owns the IRP: the
// remover under the driver's queue lock, or the cancel path (the I/O manager clears
// it before calling the routine below). So an IRP is handed out once, or cancelled once.
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include "Internal.h"

namespace {

// DriverContext[3] of a queued IRP: its context record, or the queue itself.
constexpr int kCsqSlot = 3;

// The queue's one insert slot holds either form; `void (*)()` is the neutral passage
// between two function pointer types.
using AnyRoutine = void (*)();

PIO_CSQ QueueOf(PIRP irp)
{
    auto* slot = static_cast<PIO_CSQ_IRP_CONTEXT>(irp->Tail.Overlay.DriverContext[kCsqSlot]);
    if (slot != nullptr && slot->Type == IO_TYPE_CSQ_IRP_CONTEXT)
        return slot->Csq;
    return reinterpret_cast<PIO_CSQ>(slot);
}

// The IRP leaves the queue: its context forgets it.
void Forget(PIRP irp)
{
    auto* slot = static_cast<PIO_CSQ_IRP_CONTEXT>(irp->Tail.Overlay.DriverContext[kCsqSlot]);
    if (slot != nullptr && slot->Type == IO_TYPE_CSQ_IRP_CONTEXT)
        slot->Irp = nullptr;
    irp->Tail.Overlay.DriverContext[kCsqSlot] = nullptr;
}

VOID CancelQueued(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    PIO_CSQ csq = QueueOf(irp);
    KIRQL irql;
    csq->CsqAcquireLock(csq, &irql);
    csq->CsqRemoveIrp(csq, irp);
    Forget(irp);
    csq->CsqReleaseLock(csq, irql);
    csq->CsqCompleteCanceledIrp(csq, irp);
}

NTSTATUS Initialize(PIO_CSQ csq, ULONG type, PIO_CSQ_INSERT_IRP insert, PIO_CSQ_REMOVE_IRP remove,
    PIO_CSQ_PEEK_NEXT_IRP peek, PIO_CSQ_ACQUIRE_LOCK acquire, PIO_CSQ_RELEASE_LOCK release,
    PIO_CSQ_COMPLETE_CANCELED_IRP complete)
{
    if (csq == nullptr || insert == nullptr || remove == nullptr || peek == nullptr || acquire == nullptr
        || release == nullptr || complete == nullptr)
        return STATUS_INVALID_PARAMETER;
    csq->Type = type;
    csq->CsqInsertIrp = insert;
    csq->CsqRemoveIrp = remove;
    csq->CsqPeekNextIrp = peek;
    csq->CsqAcquireLock = acquire;
    csq->CsqReleaseLock = release;
    csq->CsqCompleteCanceledIrp = complete;
    csq->ReservePointer = nullptr;
    return STATUS_SUCCESS;
}

} // namespace

extern "C" {

NTSTATUS IoCsqInitialize(PIO_CSQ Csq, PIO_CSQ_INSERT_IRP CsqInsertIrp, PIO_CSQ_REMOVE_IRP CsqRemoveIrp,
    PIO_CSQ_PEEK_NEXT_IRP CsqPeekNextIrp, PIO_CSQ_ACQUIRE_LOCK CsqAcquireLock,
    PIO_CSQ_RELEASE_LOCK CsqReleaseLock, PIO_CSQ_COMPLETE_CANCELED_IRP CsqCompleteCanceledIrp)
{
    return Initialize(Csq, IO_TYPE_CSQ, CsqInsertIrp, CsqRemoveIrp, CsqPeekNextIrp, CsqAcquireLock,
        CsqReleaseLock, CsqCompleteCanceledIrp);
}

NTSTATUS IoCsqInitializeEx(PIO_CSQ Csq, PIO_CSQ_INSERT_IRP_EX CsqInsertIrp, PIO_CSQ_REMOVE_IRP CsqRemoveIrp,
    PIO_CSQ_PEEK_NEXT_IRP CsqPeekNextIrp, PIO_CSQ_ACQUIRE_LOCK CsqAcquireLock,
    PIO_CSQ_RELEASE_LOCK CsqReleaseLock, PIO_CSQ_COMPLETE_CANCELED_IRP CsqCompleteCanceledIrp)
{
    return Initialize(Csq, IO_TYPE_CSQ_EX,
        reinterpret_cast<PIO_CSQ_INSERT_IRP>(reinterpret_cast<AnyRoutine>(CsqInsertIrp)), CsqRemoveIrp,
        CsqPeekNextIrp, CsqAcquireLock, CsqReleaseLock, CsqCompleteCanceledIrp);
}

NTSTATUS IoCsqInsertIrpEx(PIO_CSQ Csq, PIRP Irp, PIO_CSQ_IRP_CONTEXT Context, PVOID InsertContext)
{
    KIRQL irql;
    Csq->CsqAcquireLock(Csq, &irql);
    if (Context != nullptr) {
        Context->Type = IO_TYPE_CSQ_IRP_CONTEXT;
        Context->Irp = Irp;
        Context->Csq = Csq;
        Irp->Tail.Overlay.DriverContext[kCsqSlot] = Context;
    } else {
        Irp->Tail.Overlay.DriverContext[kCsqSlot] = Csq;
    }
    if (Csq->Type == IO_TYPE_CSQ_EX) {
        NTSTATUS status = reinterpret_cast<PIO_CSQ_INSERT_IRP_EX>(
            reinterpret_cast<AnyRoutine>(Csq->CsqInsertIrp))(Csq, Irp, InsertContext);
        if (!NT_SUCCESS(status)) {
            // The driver refused it: the IRP stays the caller's, unmarked.
            Forget(Irp);
            Csq->CsqReleaseLock(Csq, irql);
            return status;
        }
    } else {
        Csq->CsqInsertIrp(Csq, Irp);
    }
    IoMarkIrpPending(Irp);
    IoSetCancelRoutine(Irp, CancelQueued);
    // Cancelled before the routine was set: nobody will call it, so the queue cancels it.
    if (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) && IoSetCancelRoutine(Irp, nullptr) != nullptr) {
        Csq->CsqRemoveIrp(Csq, Irp);
        Forget(Irp);
        Csq->CsqReleaseLock(Csq, irql);
        Csq->CsqCompleteCanceledIrp(Csq, Irp);
        return STATUS_PENDING;
    }
    Csq->CsqReleaseLock(Csq, irql);
    return STATUS_PENDING;
}

VOID IoCsqInsertIrp(PIO_CSQ Csq, PIRP Irp, PIO_CSQ_IRP_CONTEXT Context)
{
    if (Csq->Type == IO_TYPE_CSQ_EX) {
        kernel::ReportFault(
            kernel::rule::kBadArgument, "IoCsqInsertIrp on a queue set up by IoCsqInitializeEx");
        return;
    }
    IoCsqInsertIrpEx(Csq, Irp, Context, nullptr);
}

PIRP IoCsqRemoveNextIrp(PIO_CSQ Csq, PVOID PeekContext)
{
    KIRQL irql;
    Csq->CsqAcquireLock(Csq, &irql);
    PIRP irp = Csq->CsqPeekNextIrp(Csq, nullptr, PeekContext);
    while (irp != nullptr) {
        // A null cancel routine means the cancel path has the IRP; skip it.
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            Csq->CsqRemoveIrp(Csq, irp);
            Forget(irp);
            break;
        }
        irp = Csq->CsqPeekNextIrp(Csq, irp, PeekContext);
    }
    Csq->CsqReleaseLock(Csq, irql);
    return irp;
}

PIRP IoCsqRemoveIrp(PIO_CSQ Csq, PIO_CSQ_IRP_CONTEXT Context)
{
    KIRQL irql;
    Csq->CsqAcquireLock(Csq, &irql);
    PIRP irp = Context->Irp;
    if (irp != nullptr) {
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            Csq->CsqRemoveIrp(Csq, irp);
            Forget(irp);
        } else {
            irp = nullptr; // being cancelled; the cancel path completes it
        }
    }
    Csq->CsqReleaseLock(Csq, irql);
    return irp;
}

} // extern "C"
