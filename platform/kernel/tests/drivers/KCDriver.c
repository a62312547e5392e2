/* A legacy WDM driver written in C from the documented interface: one device
   "\Device\KCDrv0" linked as "\DosDevices\KCDrv0", the four transfer methods, a
   cancel-safe queue under a remove lock and an event shared with user mode; and
   "\Device\KCDrvUnlinked", named but given no link, so user mode cannot reach it. */
#include <initguid.h>

#include <devioctl.h>
#include <ntddk.h>
#include <ntstrsafe.h>
#include <wdm.h>
#include <wdmsec.h>

#include "KCDriverProtocol.h"

/* Answers control codes that exercise the buffer transfer methods, and parks requests in a queue
   until another request, a cancel or the closing of their file completes them. KcDrvDeviceControl
   hands each code to its handler; KcDrvQueue takes the remove lock, inserts the request and
   signals the shared event, and KcDrvDequeue completes the oldest one. The I/O manager's
   cancel-safe queue calls back into the small insert, remove, peek and lock routines. Each path
   that completes a queued request also releases its hold on the remove lock, which the unload
   waits for before the device goes. */
#define KCDRV_TAG 0x7244434B /* "KCDr" */

typedef struct KCDRV_EXTENSION {
    /* Held once per queued request, with the request as the tag, from KcDrvQueue until whoever
       completes the request releases it. */
    IO_REMOVE_LOCK RemoveLock;
    /* Embedded, not pointed to, so that KcDrvFromQueue can get from the queue the callbacks
       receive to the extension around it. */
    IO_CSQ Queue;
    KSPIN_LOCK QueueLock; /* guards Queued and SharedEvent */
    LIST_ENTRY Queued; /* Tail.Overlay.ListEntry of the queued requests */
    PKEVENT SharedEvent; /* referenced while shared */
} KCDRV_EXTENSION, *PKCDRV_EXTENSION;

/* Declaring the routines by their role types lets the compiler and static analysis check
   signatures and calling levels; the definitions take these annotations over. */
DRIVER_INITIALIZE DriverEntry;
static DRIVER_UNLOAD KcDrvUnload;
_Dispatch_type_(IRP_MJ_CREATE) _Dispatch_type_(IRP_MJ_CLOSE) static DRIVER_DISPATCH KcDrvCreateClose;
_Dispatch_type_(IRP_MJ_CLEANUP) static DRIVER_DISPATCH KcDrvCleanup;
_Dispatch_type_(IRP_MJ_DEVICE_CONTROL) static DRIVER_DISPATCH KcDrvDeviceControl;
static IO_CSQ_INSERT_IRP KcDrvInsert;
static IO_CSQ_REMOVE_IRP KcDrvRemove;
static IO_CSQ_PEEK_NEXT_IRP KcDrvPeek;
static IO_CSQ_ACQUIRE_LOCK KcDrvLock;
static IO_CSQ_RELEASE_LOCK KcDrvUnlock;
static IO_CSQ_COMPLETE_CANCELED_IRP KcDrvCompleteCanceled;

/* After the completion call the request may already be gone, so the status is returned from the
   parameter and not read back from Irp. Dispatch routines can return the result directly, which
   keeps the two statuses equal. */
static NTSTATUS KcDrvComplete(_Inout_ PIRP Irp, _In_ NTSTATUS Status, _In_ ULONG_PTR Information)
{
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

static PKCDRV_EXTENSION KcDrvFromQueue(_In_ PIO_CSQ Csq)
{
    return CONTAINING_RECORD(Csq, KCDRV_EXTENSION, Queue);
}

/* The queue framework calls this with QueueLock held through KcDrvLock, as it does for removing
   and peeking, so none of the three takes the lock. Adding at the tail and peeking from the head
   gives first in, first out. */
_Use_decl_annotations_ static VOID KcDrvInsert(PIO_CSQ Csq, PIRP Irp)
{
    InsertTailList(&KcDrvFromQueue(Csq)->Queued, &Irp->Tail.Overlay.ListEntry);
}

_Use_decl_annotations_ static VOID KcDrvRemove(PIO_CSQ Csq, PIRP Irp)
{
    UNREFERENCED_PARAMETER(Csq);
    RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
}

/* The next request after Irp (the first when Irp is null) of the file PeekContext
   names, or of any file when it is null. */
_Use_decl_annotations_ static PIRP KcDrvPeek(PIO_CSQ Csq, PIRP Irp, PVOID PeekContext)
{
    PLIST_ENTRY head = &KcDrvFromQueue(Csq)->Queued;
    /* The list head is no request, only the end marker: an empty list has a head that points to
       itself, so the loop does not run and the result is null. */
    PLIST_ENTRY next = Irp == NULL ? head->Flink : Irp->Tail.Overlay.ListEntry.Flink;
    for (; next != head; next = next->Flink) {
        PIRP candidate = CONTAINING_RECORD(next, IRP, Tail.Overlay.ListEntry);
        /* A queued request keeps this driver's stack location as the current one, so its file
           object can still be compared here. */
        if (PeekContext == NULL || IoGetCurrentIrpStackLocation(candidate)->FileObject == PeekContext)
            return candidate;
    }
    return NULL;
}

_Use_decl_annotations_ static VOID KcDrvLock(PIO_CSQ Csq, PKIRQL Irql)
{
    KeAcquireSpinLock(&KcDrvFromQueue(Csq)->QueueLock, Irql);
}

_Use_decl_annotations_ static VOID KcDrvUnlock(PIO_CSQ Csq, KIRQL Irql)
{
    KeReleaseSpinLock(&KcDrvFromQueue(Csq)->QueueLock, Irql);
}

/* Called by the framework after it has taken the cancelled request off the queue and let go of the
   lock. The remove lock is released after the completion, so an unload waits until that is over;
   Irp serves there just as the tag. */
_Use_decl_annotations_ static VOID KcDrvCompleteCanceled(PIO_CSQ Csq, PIRP Irp)
{
    KcDrvComplete(Irp, STATUS_CANCELLED, 0);
    IoReleaseRemoveLock(&KcDrvFromQueue(Csq)->RemoveLock, Irp);
}

/* Input and output share one system buffer, so the bytes are changed in place and the output must
   be at least as long as the input. Each byte goes up by one and wraps: 1, 2, 255 comes back as 2,
   3, 0. */
static NTSTATUS KcDrvBuffered(_Inout_ PIRP Irp, _In_ PIO_STACK_LOCATION Stack)
{
    ULONG inputLength = Stack->Parameters.DeviceIoControl.InputBufferLength;
    PUCHAR buffer = (PUCHAR)Irp->AssociatedIrp.SystemBuffer;
    ULONG i;
    if (Stack->Parameters.DeviceIoControl.OutputBufferLength < inputLength)
        return KcDrvComplete(Irp, STATUS_BUFFER_TOO_SMALL, 0);
    for (i = 0; i < inputLength; ++i)
        buffer[i] = (UCHAR)(buffer[i] + 1);
    return KcDrvComplete(Irp, STATUS_SUCCESS, inputLength);
}

/* The first buffer arrives copied in the system buffer, the second as an MDL. The handler compares
   the two, so equal lengths are required; a zero-length second buffer has no MDL and is refused. */
static NTSTATUS KcDrvInDirect(_Inout_ PIRP Irp, _In_ PIO_STACK_LOCATION Stack)
{
    ULONG inputLength = Stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = Stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID data;
    if (Irp->MdlAddress == NULL || outputLength != inputLength)
        return KcDrvComplete(Irp, STATUS_INVALID_PARAMETER, 0);
    /* Mapping can fail when system resources run short, and returns null then. */
    data = MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority);
    if (data == NULL)
        return KcDrvComplete(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    if (!RtlEqualMemory(data, Irp->AssociatedIrp.SystemBuffer, inputLength))
        return KcDrvComplete(Irp, STATUS_DATA_ERROR, 0);
    return KcDrvComplete(Irp, STATUS_SUCCESS, outputLength);
}

static NTSTATUS KcDrvOutDirect(_Inout_ PIRP Irp, _In_ PIO_STACK_LOCATION Stack)
{
    ULONG outputLength = Stack->Parameters.DeviceIoControl.OutputBufferLength;
    PUCHAR data;
    UCHAR first;
    ULONG i;
    /* At least one input byte is needed, because the first output value is read from it. */
    if (Irp->MdlAddress == NULL || Stack->Parameters.DeviceIoControl.InputBufferLength < 1)
        return KcDrvComplete(Irp, STATUS_INVALID_PARAMETER, 0);
    data = (PUCHAR)MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority);
    if (data == NULL)
        return KcDrvComplete(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    first = *(PUCHAR)Irp->AssociatedIrp.SystemBuffer;
    /* Counts up from the input byte and wraps at 256: starting from 254 the output is 254, 255, 0,
       1. */
    for (i = 0; i < outputLength; ++i)
        data[i] = (UCHAR)(first + i);
    return KcDrvComplete(Irp, STATUS_SUCCESS, outputLength);
}

/* Takes the pointer out under the lock and drops the reference outside it. A queue request that is
   signalling holds the same lock, so it either finishes with the event first or finds null. */
static VOID KcDrvLetEventGo(_Inout_ PKCDRV_EXTENSION Extension)
{
    KIRQL irql;
    PKEVENT event;
    KeAcquireSpinLock(&Extension->QueueLock, &irql);
    event = Extension->SharedEvent;
    Extension->SharedEvent = NULL;
    KeReleaseSpinLock(&Extension->QueueLock, irql);
    if (event != NULL)
        ObDereferenceObject(event);
}

static NTSTATUS KcDrvShareEvent(
    _Inout_ PKCDRV_EXTENSION Extension, _Inout_ PIRP Irp, _In_ PIO_STACK_LOCATION Stack)
{
    const KcDrvEvent* request = (const KcDrvEvent*)Irp->AssociatedIrp.SystemBuffer;
    PVOID event = NULL;
    NTSTATUS status;
    KIRQL irql;
    /* The length is checked before the request structure is read. */
    if (Stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(KcDrvEvent))
        return KcDrvComplete(Irp, STATUS_INVALID_PARAMETER, 0);
    /* The old event goes first whatever comes next: a null handle just ends the sharing, and a
       handle that cannot be referenced leaves nothing shared. */
    KcDrvLetEventGo(Extension);
    if (request->event == NULL)
        return KcDrvComplete(Irp, STATUS_SUCCESS, 0);
    /* Passing the requestor's mode has a user handle checked for access, and the object type makes
       a handle to something other than an event fail. Must run before the spin lock is taken, as
       it needs PASSIVE_LEVEL. */
    status = ObReferenceObjectByHandle(
        request->event, EVENT_MODIFY_STATE, *ExEventObjectType, Irp->RequestorMode, &event, NULL);
    if (!NT_SUCCESS(status))
        return KcDrvComplete(Irp, status, 0);
    KeAcquireSpinLock(&Extension->QueueLock, &irql);
    Extension->SharedEvent = (PKEVENT)event;
    KeReleaseSpinLock(&Extension->QueueLock, irql);
    return KcDrvComplete(Irp, STATUS_SUCCESS, 0);
}

/* The remove lock comes before the insertion, since a request may be completed, and its hold
   released, as soon as it is in the queue. */
static NTSTATUS KcDrvQueue(_Inout_ PKCDRV_EXTENSION Extension, _Inout_ PIRP Irp)
{
    KIRQL irql;
    NTSTATUS status = IoAcquireRemoveLock(&Extension->RemoveLock, Irp);
    if (!NT_SUCCESS(status))
        return KcDrvComplete(Irp, status, 0);
    /* Also marks the request pending, which the STATUS_PENDING below requires. From here on a
       cancel or a dequeue may complete the request, so Irp is not touched again. */
    IoCsqInsertIrp(&Extension->Queue, Irp, NULL);
    KeAcquireSpinLock(&Extension->QueueLock, &irql);
    /* The lock keeps the event referenced while it is being set. The last argument must be FALSE,
       as no wait follows and the lock is still to be released. */
    if (Extension->SharedEvent != NULL)
        KeSetEvent(Extension->SharedEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&Extension->QueueLock, irql);
    return STATUS_PENDING;
}

/* Completes two requests at most: the oldest queued one, from whichever file, and the caller's
   own. An empty queue is no error; the caller gets success with 0 in the output, and 1 when a
   request was completed. */
static NTSTATUS KcDrvDequeue(
    _Inout_ PKCDRV_EXTENSION Extension, _Inout_ PIRP Irp, _In_ PIO_STACK_LOCATION Stack)
{
    PIRP next;
    /* Checked before the removal, so a caller with too small a buffer does not cost the queue a
       request. */
    if (Stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
        return KcDrvComplete(Irp, STATUS_BUFFER_TOO_SMALL, 0);
    next = IoCsqRemoveNextIrp(&Extension->Queue, NULL);
    *(PULONG)Irp->AssociatedIrp.SystemBuffer = next != NULL ? 1 : 0;
    if (next != NULL) {
        KcDrvComplete(next, STATUS_SUCCESS, 0);
        IoReleaseRemoveLock(&Extension->RemoveLock, next);
    }
    return KcDrvComplete(Irp, STATUS_SUCCESS, sizeof(ULONG));
}

/* Handlers complete the request before they return, except KcDrvQueue, which leaves it pending
   once it is in the queue. */
_Use_decl_annotations_ static NTSTATUS KcDrvDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PKCDRV_EXTENSION extension = (PKCDRV_EXTENSION)DeviceObject->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KCDRV_BUFFERED:
        return KcDrvBuffered(Irp, stack);
    case IOCTL_KCDRV_IN_DIRECT:
        return KcDrvInDirect(Irp, stack);
    case IOCTL_KCDRV_OUT_DIRECT:
        return KcDrvOutDirect(Irp, stack);
    case IOCTL_KCDRV_NEITHER:
        /* Only the lengths are used; the caller's raw pointers are not touched. With 10 bytes in
           and 4 out the answer is 4. */
        return KcDrvComplete(Irp, STATUS_SUCCESS,
            min(stack->Parameters.DeviceIoControl.InputBufferLength,
                stack->Parameters.DeviceIoControl.OutputBufferLength));
    case IOCTL_KCDRV_SHARE_EVENT:
        return KcDrvShareEvent(extension, Irp, stack);
    case IOCTL_KCDRV_QUEUE:
        return KcDrvQueue(extension, Irp);
    case IOCTL_KCDRV_DEQUEUE:
        return KcDrvDequeue(extension, Irp, stack);
    default:
        return KcDrvComplete(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

_Use_decl_annotations_ static NTSTATUS KcDrvCreateClose(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    PAGED_CODE();
    return KcDrvComplete(Irp, STATUS_SUCCESS, 0);
}

/* The last handle of a file went: its queued requests are cancelled. */
_Use_decl_annotations_ static NTSTATUS KcDrvCleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PKCDRV_EXTENSION extension = (PKCDRV_EXTENSION)DeviceObject->DeviceExtension;
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
    PIRP queued;
    /* Removing through the framework settles the race with a cancel: a request comes out either
       here or in KcDrvCompleteCanceled, so it is completed once. Passing the file leaves other
       files' requests queued. */
    while ((queued = IoCsqRemoveNextIrp(&extension->Queue, file)) != NULL) {
        KcDrvComplete(queued, STATUS_CANCELLED, 0);
        IoReleaseRemoveLock(&extension->RemoveLock, queued);
    }
    return KcDrvComplete(Irp, STATUS_SUCCESS, 0);
}

/* Kept for the unload routine, which receives just the driver object. */
static PDEVICE_OBJECT g_device;
static PDEVICE_OBJECT g_unlinked;

_Use_decl_annotations_ static VOID KcDrvUnload(PDRIVER_OBJECT DriverObject)
{
    PDEVICE_OBJECT device = g_device;
    PKCDRV_EXTENSION extension = (PKCDRV_EXTENSION)device->DeviceExtension;
    UNICODE_STRING link = RTL_CONSTANT_STRING(L"\\DosDevices\\KCDrv0");
    PAGED_CODE();
    /* Every file was cleaned up before the unload: nothing can still be queued. */
    IoAcquireRemoveLock(&extension->RemoveLock, DriverObject);
    /* Gives up the hold taken just above and waits for the remaining ones; later attempts to
       acquire the lock fail. */
    IoReleaseRemoveLockAndWait(&extension->RemoveLock, DriverObject);
    /* Comes after the wait, when no queued request holds the lock any more, and before the
       extension disappears with the device. */
    KcDrvLetEventGo(extension);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device);
    IoDeleteDevice(g_unlinked);
    KdPrint(("kcdrv: unloaded\n"));
}

_Use_decl_annotations_ NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNICODE_STRING name = RTL_CONSTANT_STRING(L"\\Device\\KCDrv0");
    UNICODE_STRING unlinkedName = RTL_CONSTANT_STRING(L"\\Device\\KCDrvUnlinked");
    UNICODE_STRING link;
    WCHAR linkText[32];
    PDEVICE_OBJECT device;
    PKCDRV_EXTENSION extension;
    NTSTATUS status;
    UNREFERENCED_PARAMETER(RegistryPath);

    status = IoCreateDevice(DriverObject, sizeof(KCDRV_EXTENSION), &name, FILE_DEVICE_UNKNOWN,
        FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    g_device = device;
    status = IoCreateDevice(DriverObject, sizeof(KCDRV_EXTENSION), &unlinkedName, FILE_DEVICE_UNKNOWN,
        FILE_DEVICE_SECURE_OPEN, FALSE, &g_unlinked);
    /* The unload routine does not run when DriverEntry fails, so whatever was created so far has
       to be deleted here. */
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    g_unlinked->Flags &= ~DO_DEVICE_INITIALIZING;
    extension = (PKCDRV_EXTENSION)device->DeviceExtension;
    /* Leaves SharedEvent null, which means that no event is shared. The locks, list and queue are
       set up below, before the link makes the device reachable by name. */
    RtlZeroMemory(extension, sizeof(KCDRV_EXTENSION));
    IoInitializeRemoveLock(&extension->RemoveLock, KCDRV_TAG, 0, 0);
    KeInitializeSpinLock(&extension->QueueLock);
    InitializeListHead(&extension->Queued);
    status = IoCsqInitialize(&extension->Queue, KcDrvInsert, KcDrvRemove, KcDrvPeek, KcDrvLock, KcDrvUnlock,
        KcDrvCompleteCanceled);
    /* Each step runs only if the one before succeeded, so one check at the end covers them. The
       copy needs 19 characters with the terminator, 38 of the 64 bytes in linkText. */
    if (NT_SUCCESS(status))
        status = RtlStringCbCopyW(linkText, sizeof(linkText), L"\\DosDevices\\KCDrv0");
    if (NT_SUCCESS(status)) {
        RtlInitUnicodeString(&link, linkText);
        status = IoCreateSymbolicLink(&link, &name);
    }
    /* Creating the link is the last step that can fail, so there is no link to delete here, just
       the two devices. */
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_unlinked);
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = KcDrvCreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = KcDrvCreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = KcDrvCleanup;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = KcDrvDeviceControl;
    DriverObject->DriverUnload = KcDrvUnload;
    KdPrint(("kcdrv: loaded %wZ\n", &name));
    return STATUS_SUCCESS;
}
