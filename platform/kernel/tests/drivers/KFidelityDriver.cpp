// A legacy driver written as the platform's documentation shows, driven from user
// mode by the fidelity tests: one device "\Device\KFid0" reachable as "\\.\KFid0".
#include <kernel/ntddk.h>

#include "KFidelityProtocol.h"

namespace {

// This is the device extension, nonpaged memory that the DPC, the queue's spin lock and the cancel
// path can use at DISPATCH_LEVEL. It disappears with the device, so the timer and its DPC must be
// quiet before IoDeleteDevice.
struct Extension {
    KTIMER timer;
    KDPC timerDpc;
    PKEVENT timerEvent; // referenced while the timer is set; the DPC lets it go
    // Each queued request holds it once, with its IRP as the tag. A retire request takes it once
    // more, then waits for the others to let go.
    IO_REMOVE_LOCK removeLock;
    IO_CSQ queue;
    KSPIN_LOCK queueLock; // guards `queued`
    LIST_ENTRY queued; // Tail.Overlay.ListEntry of the queued requests
    PIO_WORKITEM retireItem;
};

constexpr ULONG kTag = 0x6469464B; // "KFid"

PDEVICE_OBJECT g_device;

// Returns the status it was passed rather than reading it back from the IRP, which may be freed as
// soon as IoCompleteRequest is called. For a buffered request, information is the number of bytes
// copied back to the caller.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// DISPATCH_LEVEL: the timer fell due.
VOID SetEventFromTimer(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* extension = static_cast<Extension*>(context);
    PKEVENT event = extension->timerEvent;
    // Cleared before the event is set, so a test that wakes on it can arm the timer again at once.
    extension->timerEvent = nullptr;
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    // The reference taken in ArmTimerEvent kept the event alive even if the user closed the
    // handle, so it is dropped only after the last use.
    ObDereferenceObject(event);
}

Extension* ExtensionOf(PIO_CSQ csq)
{
    return CONTAINING_RECORD(csq, Extension, queue);
}

// Called by the queue with queueLock held. Adding at the tail keeps the list oldest first, the
// order PeekQueued walks.
VOID InsertQueued(PIO_CSQ csq, PIRP irp)
{
    InsertTailList(&ExtensionOf(csq)->queued, &irp->Tail.Overlay.ListEntry);
}

VOID RemoveQueued(PIO_CSQ, PIRP irp)
{
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
}

// A null irp starts the search at the head, otherwise it goes on behind irp. Dequeue passes no
// file and so gets the oldest request; Cleanup passes its file object and skips requests made
// through other files.
PIRP PeekQueued(PIO_CSQ csq, PIRP irp, PVOID file)
{
    PLIST_ENTRY head = &ExtensionOf(csq)->queued;
    PLIST_ENTRY next = irp == nullptr ? head->Flink : irp->Tail.Overlay.ListEntry.Flink;
    for (; next != head; next = next->Flink) {
        PIRP candidate = CONTAINING_RECORD(next, IRP, Tail.Overlay.ListEntry);
        if (file == nullptr || IoGetCurrentIrpStackLocation(candidate)->FileObject == file)
            return candidate;
    }
    return nullptr;
}

VOID LockQueue(PIO_CSQ csq, PKIRQL irql)
{
    KeAcquireSpinLock(&ExtensionOf(csq)->queueLock, irql);
}

VOID UnlockQueue(PIO_CSQ csq, KIRQL irql)
{
    KeReleaseSpinLock(&ExtensionOf(csq)->queueLock, irql);
}

// Any IRQL up to DISPATCH_LEVEL: the queue gave the cancelled request back.
VOID CompleteCancelled(PIO_CSQ csq, PIRP irp)
{
    Complete(irp, STATUS_CANCELLED);
    IoReleaseRemoveLock(&ExtensionOf(csq)->removeLock, irp);
}

// Once the device is retired the acquire fails, and the request completes at once instead of
// pending.
NTSTATUS Queue(Extension* extension, PIRP irp)
{
    NTSTATUS status = IoAcquireRemoveLock(&extension->removeLock, irp);
    if (!NT_SUCCESS(status))
        return Complete(irp, status);
    // Marks the IRP pending itself. From here Dequeue, Cleanup or a cancel may complete the
    // request, so it must not be touched again.
    IoCsqInsertIrp(&extension->queue, irp, nullptr);
    return STATUS_PENDING;
}

NTSTATUS Dequeue(Extension* extension, PIRP irp, ULONG outputLength)
{
    if (outputLength < sizeof(ULONG))
        return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    // The queue takes the request out and disarms its cancel routine as one step, so a request
    // received here cannot also reach CompleteCancelled.
    PIRP next = IoCsqRemoveNextIrp(&extension->queue, nullptr);
    *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = next != nullptr ? 1 : 0;
    if (next != nullptr) {
        Complete(next, STATUS_SUCCESS);
        // The request is already completed; its address serves only as the tag it was acquired
        // with.
        IoReleaseRemoveLock(&extension->removeLock, next);
    }
    return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
}

// PASSIVE_LEVEL, on the system's worker: the device's last wait for its requests.
VOID RetireOnWorker(PDEVICE_OBJECT device, PVOID context)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    auto* irp = static_cast<PIRP>(context);
    // Gives up the retire request's own hold and sleeps until the rest are released. With two
    // requests queued, the retire completes only after both have been dequeued or cancelled.
    IoReleaseRemoveLockAndWait(&extension->removeLock, irp);
    Complete(irp, STATUS_SUCCESS);
}

// Waiting here would block the calling thread, so the wait is handed to a worker.
NTSTATUS Retire(Extension* extension, PIRP irp)
{
    NTSTATUS status = IoAcquireRemoveLock(&extension->removeLock, irp);
    if (!NT_SUCCESS(status))
        return Complete(irp, status);
    // Must come before the work item is queued, since the worker may complete the IRP before
    // IoQueueWorkItem returns. It also has to match the STATUS_PENDING returned.
    IoMarkIrpPending(irp);
    IoQueueWorkItem(extension->retireItem, RetireOnWorker, DelayedWorkQueue, irp);
    return STATUS_PENDING;
}

// Both pointers are raw user addresses, so they mean something only in the context of the process
// that sent the request.
NTSTATUS ProbeNeither(PIRP irp, PIO_STACK_LOCATION stack)
{
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* input = static_cast<const UCHAR*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    auto* output = static_cast<UCHAR*>(irp->UserBuffer);
    // The loop writes inputLength bytes, so the output must hold at least that many.
    if (outputLength < inputLength)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    NTSTATUS status = STATUS_SUCCESS;
    __try {
        // Both probes run before the first byte is copied. Each raises for an address outside user
        // space or not a multiple of four; the accesses in the loop can still fault, so they stay
        // inside the __try too.
        ProbeForRead(input, inputLength, sizeof(ULONG));
        ProbeForWrite(output, outputLength, sizeof(ULONG));
        for (ULONG i = 0; i < inputLength; ++i)
            output[i] = static_cast<UCHAR>(input[i] + 1);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        status = GetExceptionCode();
    }
    return Complete(irp, status, NT_SUCCESS(status) ? inputLength : 0);
}

NTSTATUS LockNeither(PIRP irp, PIO_STACK_LOCATION stack)
{
    ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // Not tied to the IRP (last argument null), so every path below has to free it.
    PMDL mdl = IoAllocateMdl(irp->UserBuffer, length, FALSE, FALSE, nullptr);
    if (mdl == nullptr)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    NTSTATUS status = STATUS_SUCCESS;
    __try {
        // Reports failure by raising, not by a return value.
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        status = GetExceptionCode();
    }
    // No pages were locked on this path, so the MDL is freed without unlocking.
    if (!NT_SUCCESS(status)) {
        IoFreeMdl(mdl);
        return Complete(irp, status);
    }
    // Returns null when no system mapping can be made, even though the pages are locked.
    PVOID system = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    if (system != nullptr)
        RtlFillMemory(system, length, 0x3C);
    // Also undoes the system mapping, and must come before the MDL is freed.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return Complete(irp, system != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES, length);
}

NTSTATUS ArmTimerEvent(Extension* extension, PIRP irp, ULONG inputLength)
{
    // One timer at a time: a non-null timerEvent means the last one has not fired, and replacing
    // it would lose its reference.
    if (inputLength < sizeof(KFidTimerEvent) || extension->timerEvent != nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER);
    const auto* request = static_cast<const KFidTimerEvent*>(irp->AssociatedIrp.SystemBuffer);
    PVOID event = nullptr;
    // UserMode has the handle checked for type and for the right to set the event, as for the
    // caller itself.
    NTSTATUS status = ObReferenceObjectByHandle(
        request->event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr);
    if (!NT_SUCCESS(status))
        return Complete(irp, status);
    // Stored before the timer is set, because the DPC reads it and may run at once.
    extension->timerEvent = static_cast<PKEVENT>(event);
    LARGE_INTEGER due;
    // Negative means relative to now, in units of 100 ns: 50 milliseconds give -500000.
    due.QuadPart = -10000LL * request->milliseconds;
    KeSetTimer(&extension->timer, due, &extension->timerDpc);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KFID_COMPLETE_WITH:
        if (inputLength < sizeof(NTSTATUS))
            return Complete(irp, STATUS_INVALID_PARAMETER);
        return Complete(irp, *static_cast<NTSTATUS*>(irp->AssociatedIrp.SystemBuffer));
    case IOCTL_KFID_TIMER_EVENT:
        return ArmTimerEvent(extension, irp, inputLength);
    case IOCTL_KFID_QUEUE:
        return Queue(extension, irp);
    case IOCTL_KFID_DEQUEUE:
        return Dequeue(extension, irp, stack->Parameters.DeviceIoControl.OutputBufferLength);
    case IOCTL_KFID_RETIRE:
        return Retire(extension, irp);
    case IOCTL_KFID_PROBE_NEITHER:
        return ProbeNeither(irp, stack);
    case IOCTL_KFID_LOCK_NEITHER:
        return LockNeither(irp, stack);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp)

{
    return Complete(irp, STATUS_SUCCESS);
}

// The last handle of a file went: its queued requests are cancelled.
NTSTATUS Cleanup(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // Takes one request per turn until none of this file is left; those of other files stay
    // queued.
    for (;;) {
        PIRP queued = IoCsqRemoveNextIrp(&extension->queue, file);
        if (queued == nullptr)
            break;
        Complete(queued, STATUS_CANCELLED);
        IoReleaseRemoveLock(&extension->removeLock, queued);
    }
    return Complete(irp, STATUS_SUCCESS);
}

VOID Unload(PDRIVER_OBJECT driver)
{
    auto* extension = static_cast<Extension*>(g_device->DeviceExtension);
    // TRUE means the timer was still pending and its DPC will not run, so the event's reference is
    // dropped here instead.
    if (KeCancelTimer(&extension->timer) && extension->timerEvent != nullptr)
        ObDereferenceObject(extension->timerEvent);
    // If the timer had already expired, its DPC may still be queued. This waits for it before the
    // extension is deleted.
    KeFlushQueuedDpcs();
    IoFreeWorkItem(extension->retireItem);
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KFid0");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(driver->DeviceObject);
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\KFid0");
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KFid0");
    NTSTATUS status
        = IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status))
        return status;
    auto* extension = static_cast<Extension*>(g_device->DeviceExtension);
    RtlZeroMemory(extension, sizeof(Extension));
    KeInitializeTimer(&extension->timer);
    KeInitializeDpc(&extension->timerDpc, SetEventFromTimer, extension);
    IoInitializeRemoveLock(&extension->removeLock, kTag, 0, 0);
    KeInitializeSpinLock(&extension->queueLock);
    InitializeListHead(&extension->queued);
    IoCsqInitialize(
        &extension->queue, InsertQueued, RemoveQueued, PeekQueued, LockQueue, UnlockQueue, CompleteCancelled);
    extension->retireItem = IoAllocateWorkItem(g_device);
    // Made after the extension is set up, so nobody can reach the device by this name while its
    // queue or lock is uninitialized.
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_device);
        return status;
    }
    g_device->Flags |= DO_BUFFERED_IO;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
