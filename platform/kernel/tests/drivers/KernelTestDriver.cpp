// A small legacy driver the layer's tests drive from user mode: one device
// "\Device\KTest0" reachable as "\\.\KTest0", whose requests show what the I/O
// manager hands a driver and commit, on request, the faults the layer refuses.
// Every event goes to DbgPrint, which the tests read.
#include <kernel/ntddk.h>

#include "TestDriverProtocol.h"

namespace {

// Pool blocks allocated under this tag must be freed under the same one. Stored little-endian, its
// bytes are 4B 65 73 74, which is how it reads as text in a pool dump.
constexpr ULONG kTag = 0x7473654B; // "Kest"

// State kept in the device extension, so it is nonpaged and can be touched at DISPATCH_LEVEL.
// DriverEntry sets up the locks, the list and the DPC before it installs the dispatch routines
// that use them.
struct Extension {
    KSPIN_LOCK lock; // guards the pending lists
    LIST_ENTRY pending; // cancelable requests (Tail.Overlay.ListEntry)
    KDPC dpc;
    // One slot, not a queue: DeviceControl fills it before queuing the DPC and CompleteFromDpc
    // empties it, so only one such request may be outstanding at a time.
    PIRP dpcIrp; // the request the DPC completes
    // Used only by the lock-fault requests, so that they leave the pending list's own lock alone.
    KSPIN_LOCK testLock;
    UNICODE_STRING extraLink;
};

PDEVICE_OBJECT g_device;

// Three input bytes are too few for a ULONG, so they give the fallback just as no input does.
ULONG FirstUlong(PIRP irp, ULONG inputLength, ULONG fallback)
{
    if (inputLength < sizeof(ULONG) || irp->AssociatedIrp.SystemBuffer == nullptr)
        return fallback;
    return *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
}

// Once IoCompleteRequest is called the request no longer belongs to the driver, so the status is
// returned from the parameter rather than read back from the IRP. Callers read what they need from
// the request beforehand.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Runs at DISPATCH_LEVEL with the extension as its context. The slot is emptied before the request
// completes, because completion may let the sender issue the next one. The output length is read
// first, while the stack location is still ours; an 8-byte output comes back as eight 0x5A bytes.
VOID CompleteFromDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* extension = static_cast<Extension*>(context);
    PIRP irp = extension->dpcIrp;
    extension->dpcIrp = nullptr;
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    RtlFillMemory(irp->AssociatedIrp.SystemBuffer, length, 0x5A);
    DbgPrint("dpc completes %u\n", length);
    Complete(irp, STATUS_SUCCESS, length);
}

// Entered with the cancel spin lock held, which this routine must release with the IRQL saved in
// the IRP. That happens before the list lock is taken, so the two are never held together. The
// entry is still linked here, because Cleanup leaves alone a request whose cancel routine has
// already been taken.
VOID CancelPending(PDEVICE_OBJECT device, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    KIRQL old;
    KeAcquireSpinLock(&extension->lock, &old);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&extension->lock, old);
    DbgPrint("cancel pending\n");
    Complete(irp, STATUS_CANCELLED, 0);
}

// The request is either the one StartIo was given or still in the device queue. The cancel spin
// lock stays held until that is settled, because IoStartPacket and IoStartNextPacket change
// CurrentIrp and the queue of cancelable requests under it.
VOID CancelQueued(PDEVICE_OBJECT device, PIRP irp)
{
    if (irp == device->CurrentIrp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        DbgPrint("cancel current\n");
        Complete(irp, STATUS_CANCELLED, 0);
        // Nothing else would start the next queued request once the current one is gone. With TRUE
        // this call takes the cancel spin lock itself, so the lock has to be released by now.
        IoStartNextPacket(device, TRUE);
        return;
    }
    KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    DbgPrint("cancel queued %u\n", *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer));
    Complete(irp, STATUS_CANCELLED, 0);
}

VOID QuickThread(PVOID)
{
    DbgPrint("thread ran\n");
}

// Leaves the request unfinished as CurrentIrp, so later ones wait in the device queue. After
// requests tagged 1 and 2 only "startio 1" is printed; IOCTL_KTEST_STARTIO_NEXT then prints
// "finish 1", and "startio 2" follows.
VOID StartIo(PDEVICE_OBJECT, PIRP irp)
{
    DbgPrint("startio %u\n", *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer));
}

// The first input ULONG asks for a number of reply bytes, and without one the whole output is
// filled. Where the input and the target are found depends on the transfer method encoded in the
// control code.
NTSTATUS Echo(PIRP irp, PIO_STACK_LOCATION stack, bool report = true)
{
    ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG method = METHOD_FROM_CTL_CODE(code);
    PUCHAR target = nullptr;
    ULONG reply = out;
    int tail = -1;
    switch (method) {
    case METHOD_BUFFERED:
        // Buffered requests share one system buffer for input and output, so the count must be
        // read before the reply overwrites it.
        reply = FirstUlong(irp, in, out);
        target = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
        // The system buffer is as large as the longer of the two lengths. With in=4 and out=16,
        // target[4] is the first byte the input copy did not fill, and the trace shows what it
        // held; -1 means there was no such byte.
        if (out > in)
            tail = target[in];
        break;
    // Input still arrives in the system buffer, while the MDL describes the second buffer. A
    // zero-length one has no MDL, and target then stays null.
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        reply = FirstUlong(irp, in, out);
        if (irp->MdlAddress != nullptr)
            target = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        break;
    default:
        if (in >= sizeof(ULONG) && stack->Parameters.DeviceIoControl.Type3InputBuffer != nullptr)
            reply = *static_cast<ULONG*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
        target = static_cast<PUCHAR>(irp->UserBuffer);
        break;
    }
    // Keeps the fill loop inside the output and the reported length truthful: a request for 100
    // bytes with out=16 gets 16.
    if (reply > out)
        reply = out;
    if (report)
        DbgPrint("echo method=%u in=%u out=%u sys=%d mdl=%d t3=%d user=%d tail=%d\n", method, in, out,
            irp->AssociatedIrp.SystemBuffer != nullptr, irp->MdlAddress != nullptr,
            stack->Parameters.DeviceIoControl.Type3InputBuffer != nullptr, irp->UserBuffer != nullptr, tail);
    if (method == METHOD_IN_DIRECT) {
        // The device reads this buffer: report it, answer nothing.
        ULONG sum = 0;
        for (ULONG i = 0; target != nullptr && i < out; ++i)
            sum += target[i];
        DbgPrint("in-direct sum=%u\n", sum);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    // The pattern counts up from 0xA0, so a reply of 4 is A0 A1 A2 A3; it wraps to 00 at the 97th
    // byte.
    for (ULONG i = 0; i < reply; ++i)
        target[i] = static_cast<UCHAR>(0xA0 + i);
    return Complete(irp, STATUS_SUCCESS, reply);
}

// An ordinary request is either completed here with the status that is returned, or marked pending
// and answered with STATUS_PENDING. The fault requests break such rules on purpose, so they are no
// pattern for new cases.
NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (code) {
    case IOCTL_KTEST_ECHO_BUFFERED:
    case IOCTL_KTEST_ECHO_IN_DIRECT:
    case IOCTL_KTEST_ECHO_OUT_DIRECT:
    case IOCTL_KTEST_ECHO_NEITHER:
        return Echo(irp, stack);
    case IOCTL_KTEST_ECHO_QUIET:
        return Echo(irp, stack, false);
    case IOCTL_KTEST_PEND_DPC:
        // The order matters: the DPC may run and complete the request before KeInsertQueueDpc
        // returns. The request must be marked and stored by then, and is not touched afterwards.
        IoMarkIrpPending(irp);
        extension->dpcIrp = irp;
        KeInsertQueueDpc(&extension->dpc, nullptr, nullptr);
        return STATUS_PENDING;
    case IOCTL_KTEST_PEND_CANCELABLE: {
        KIRQL old;
        IoMarkIrpPending(irp);
        // Linking the request and setting its cancel routine form one step under the lock.
        // Otherwise Cleanup could find a linked request without a routine, take it for one being
        // cancelled and skip it.
        KeAcquireSpinLock(&extension->lock, &old);
        InsertTailList(&extension->pending, &irp->Tail.Overlay.ListEntry);
        IoSetCancelRoutine(irp, CancelPending);
        KeReleaseSpinLock(&extension->lock, old);
        DbgPrint("pending\n");
        return STATUS_PENDING;
    }
    case IOCTL_KTEST_STARTIO:
        // StartIo and the cancel routine read the tag: a request without one goes no further.
        if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        IoMarkIrpPending(irp);
        // Calls StartIo at once when the device is idle; otherwise the request joins the tail of
        // the device queue, as no sort key is given.
        IoStartPacket(device, irp, nullptr, CancelQueued);
        return STATUS_PENDING;
    case IOCTL_KTEST_STARTIO_NEXT: {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        PIRP current = device->CurrentIrp;
        // Whoever takes the cancel routine away owns the request. A null answer means cancellation
        // has already claimed it, and CancelQueued will complete it and start the next one.
        if (current != nullptr && IoSetCancelRoutine(current, nullptr) == nullptr)
            current = nullptr; // its cancel routine owns it
        IoReleaseCancelSpinLock(cancelIrql);
        if (current != nullptr) {
            DbgPrint("finish %u\n", *static_cast<ULONG*>(current->AssociatedIrp.SystemBuffer));
            Complete(current, STATUS_SUCCESS, 0);
            IoStartNextPacket(device, TRUE);
        }
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_COMPLETE_TWICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    case IOCTL_KTEST_NOT_COMPLETED:
        return STATUS_SUCCESS;
    case IOCTL_KTEST_PENDING_UNMARKED:
        Complete(irp, STATUS_SUCCESS, 0);
        return STATUS_PENDING;
    case IOCTL_KTEST_MARKED_NOT_PENDING:
        IoMarkIrpPending(irp);
        Complete(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    case IOCTL_KTEST_INFORMATION_TOO_LARGE:
        return Complete(irp, STATUS_SUCCESS, out + 16);
    case IOCTL_KTEST_BUILT_INFORMATION_TOO_LARGE: {
        // The same fault on a request this driver builds and sends to itself, into a pool
        // block of exactly its output length.
        constexpr ULONG kBuilt = 8;
        PVOID output = ExAllocatePoolWithTag(NonPagedPool, kBuilt, kTag);
        if (output == nullptr)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io {};
        PIRP built = IoBuildDeviceIoControlRequest(
            IOCTL_KTEST_INFORMATION_TOO_LARGE, device, nullptr, 0, output, kBuilt, FALSE, &done, &io);
        NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
        if (built != nullptr) {
            status = IoCallDriver(device, built);
            // The event and the status block live on this stack and the output is freed below, so
            // the request must be finished before going on. Its final status is then taken from
            // the status block, whichever way the call returned.
            if (status == STATUS_PENDING)
                KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = io.Status;
            DbgPrint("built information %u\n", static_cast<ULONG>(io.Information));
        }
        ExFreePoolWithTag(output, kTag);
        return Complete(irp, status, 0);
    }
    case IOCTL_KTEST_POOL_LEAK:
        ExAllocatePoolWithTag(NonPagedPool, 32, 0x6B61654C); // "Leak", kept on purpose
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_KTEST_POOL_DOUBLE_FREE: {
        PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
        ExFreePoolWithTag(block, kTag);
        ExFreePoolWithTag(block, kTag);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_POOL_WRONG_TAG: {
        PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
        ExFreePoolWithTag(block, 0x676E6F57); // "Wong"
        ExFreePoolWithTag(block, kTag);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_WAIT_AT_DISPATCH: {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        LARGE_INTEGER timeout;
        // Negative times are relative, in units of 100 ns: this is 1 ms.
        timeout.QuadPart = -10000;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NTSTATUS status = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        KeLowerIrql(old);
        // The event is never set, so STATUS_TIMEOUT means the wait really ran its time. The sender
        // sees that as a failure, and any other outcome as success.
        return Complete(irp, status == STATUS_TIMEOUT ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_RETURN_HOLDING_LOCK: {
        KIRQL old;
        KeAcquireSpinLock(&extension->testLock, &old);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_RELEASE_UNHELD:
        KeReleaseSpinLock(&extension->testLock, PASSIVE_LEVEL);
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_KTEST_SPIN_LOCK_TWICE: {
        KIRQL old;
        KeAcquireSpinLock(&extension->testLock, &old);
        KeAcquireSpinLockAtDpcLevel(&extension->testLock);
        KeReleaseSpinLock(&extension->testLock, old);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_LOOKASIDE_OTHER_LIST: {
        NPAGED_LOOKASIDE_LIST first;
        NPAGED_LOOKASIDE_LIST second;
        ExInitializeNPagedLookasideList(&first, nullptr, nullptr, 0, 24, kTag, 0);
        // Same entry size and tag as the first list, so the two differ only in identity.
        ExInitializeNPagedLookasideList(&second, nullptr, nullptr, 0, 24, kTag, 0);
        PVOID entry = ExAllocateFromNPagedLookasideList(&first);
        ExFreeToNPagedLookasideList(&second, entry);
        ExFreeToNPagedLookasideList(&first, entry);
        ExDeleteNPagedLookasideList(&second);
        ExDeleteNPagedLookasideList(&first);
        ExAllocateFromNPagedLookasideList(&first); // used after delete
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_LOOKASIDE_DELETE_WITH_ENTRIES: {
        NPAGED_LOOKASIDE_LIST list;
        ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 24, kTag, 0);
        PVOID entry = ExAllocateFromNPagedLookasideList(&list);
        ExDeleteNPagedLookasideList(&list);
        // With its list gone, the entry goes straight back to the pool it came from, under the
        // list's tag.
        ExFreePoolWithTag(entry, kTag);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_FREE_SET_TIMER: {
        auto* timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), kTag));
        KeInitializeTimer(timer);
        LARGE_INTEGER due;
        // One second from now, long enough for the timer to be still set at the first free.
        due.QuadPart = -10000000;
        KeSetTimer(timer, due, nullptr);
        ExFreePoolWithTag(timer, kTag); // refused: the timer is set
        KeCancelTimer(timer);
        ExFreePoolWithTag(timer, kTag);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_PAGED_AT_DISPATCH: {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        PVOID block = ExAllocatePoolWithTag(PagedPool, 16, kTag);
        // Paged pool may be freed only below DISPATCH_LEVEL, so the IRQL is restored before the
        // block is released.
        KeLowerIrql(old);
        if (block != nullptr)
            ExFreePoolWithTag(block, kTag);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_LEAVE_LINK: {
        // Static because extraLink keeps pointing at these characters after the request has ended.
        static WCHAR name[] = u"\\DosDevices\\KTestLeft";
        UNICODE_STRING device = RTL_CONSTANT_STRING(u"\\Device\\KTest0");
        RtlInitUnicodeString(&extension->extraLink, name);
        IoCreateSymbolicLink(&extension->extraLink, &device);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_LEAVE_HANDLE: {
        HANDLE thread;
        NTSTATUS status = PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, QuickThread, nullptr);
        return Complete(irp, status, 0); // the handle stays open on purpose
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp)
{
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    DbgPrint("%s\n", major == IRP_MJ_CREATE ? "create" : "close");
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Cleanup(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    DbgPrint("cleanup\n");
    // Requests of the closing file that wait for nothing else are cancelled.
    LIST_ENTRY cancelled;
    // Requests are gathered here under the lock and completed after it is released, so no
    // completion runs with the list locked.
    InitializeListHead(&cancelled);
    KIRQL old;
    KeAcquireSpinLock(&extension->lock, &old);
    for (PLIST_ENTRY link = extension->pending.Flink; link != &extension->pending;) {
        PIRP pending = CONTAINING_RECORD(link, IRP, Tail.Overlay.ListEntry);
        // Advanced before the entry can move to the other list, which rewrites its links.
        link = link->Flink;
        // The file is compared first, so requests of other files keep their cancel routine. A null
        // answer from IoSetCancelRoutine leaves the request linked for CancelPending, which
        // unlinks and completes it.
        if (IoGetCurrentIrpStackLocation(pending)->FileObject == file
            && IoSetCancelRoutine(pending, nullptr) != nullptr) {
            RemoveEntryList(&pending->Tail.Overlay.ListEntry);
            InsertTailList(&cancelled, &pending->Tail.Overlay.ListEntry);
        }
    }
    KeReleaseSpinLock(&extension->lock, old);
    while (!IsListEmpty(&cancelled))
        Complete(
            CONTAINING_RECORD(RemoveHeadList(&cancelled), IRP, Tail.Overlay.ListEntry), STATUS_CANCELLED, 0);
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Parameters.Read.Length serves writes too, as both layouts begin with the length. A read returns
// each byte's index modulo 256, so byte 256 is 0 again.
NTSTATUS ReadWrite(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.Read.Length;
    DbgPrint("%s length=%u mdl=%d\n", stack->MajorFunction == IRP_MJ_READ ? "read" : "write", length,
        irp->MdlAddress != nullptr);
    if (stack->MajorFunction == IRP_MJ_READ && irp->MdlAddress != nullptr) {
        auto* bytes = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        for (ULONG i = 0; i < length; ++i)
            bytes[i] = static_cast<UCHAR>(i);
    }
    // A write of this length commits a fault the layer refuses: it claims more than it got.
    if (stack->MajorFunction == IRP_MJ_WRITE && length == KTEST_OVERREPORTED_WRITE)
        return Complete(irp, STATUS_SUCCESS, length + 16);
    return Complete(irp, STATUS_SUCCESS, length);
}

VOID Unload(PDRIVER_OBJECT driver)
{
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KTest0");
    // The link goes before the device, so the name never leads to a deleted device.
    IoDeleteSymbolicLink(&link);
    if (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
    DbgPrint("unload\n");
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    DbgPrint("entry %wZ\n", registryPath);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\KTest0");
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KTest0");
    NTSTATUS status
        = IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status))
        return status;
    // Makes the I/O manager describe read and write buffers with an MDL, which ReadWrite relies
    // on. Control codes carry their own method and are unaffected.
    g_device->Flags |= DO_DIRECT_IO;
    auto* extension = static_cast<Extension*>(g_device->DeviceExtension);
    KeInitializeSpinLock(&extension->lock);
    KeInitializeSpinLock(&extension->testLock);
    InitializeListHead(&extension->pending);
    KeInitializeDpc(&extension->dpc, CompleteFromDpc, extension);
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        // Unload is not called for a driver whose DriverEntry fails, so the device has to be
        // deleted here.
        IoDeleteDevice(g_device);
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->MajorFunction[IRP_MJ_READ] = ReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = ReadWrite;
    driver->DriverStartIo = StartIo;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
