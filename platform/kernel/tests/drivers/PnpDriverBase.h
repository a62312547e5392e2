// What every PnP test driver does the same way: the functional device created and
// attached over the bus's device, requests passed down as they are or forwarded and
// waited for, and REMOVE taking the device off the stack.
//
// Each driver module compiles its own copy; nothing here is exported.
#pragma once

#include <kernel/ntddk.h>

namespace testdrv {

inline NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

inline NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Information = information;
    return Complete(irp, status);
}

// The test board's registers, by offset into the window a driver mapped at START
// (`registers` in its device extension).
template <typename Extension> ULONG ReadRegister(Extension* extension, ULONG offset)
{
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(extension->registers + offset));
}

template <typename Extension> VOID WriteRegister(Extension* extension, ULONG offset, ULONG value)
{
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(extension->registers + offset), value);
}

// Hands the request to the lower driver untouched; it is no longer ours.
inline NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}

inline NTSTATUS OnLowerDone(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    if (irp->PendingReturned)
        KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down and waits for the bus driver to finish it; the request is
// ours again afterwards, to complete. PASSIVE_LEVEL.
inline NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnLowerDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

// START: the bus driver starts the device first, then `start(translated resources)`
// takes the hardware; on failure `stop()` lets go of what was taken. The request is
// the caller's to complete with the status returned.
template <class Start, class Stop>
NTSTATUS StartAfterLower(PDEVICE_OBJECT lower, PIRP irp, Start start, Stop stop)
{
    NTSTATUS status = ForwardAndWait(lower, irp);
    if (NT_SUCCESS(status))
        status
            = start(IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated);
    if (!NT_SUCCESS(status))
        stop();
    return status;
}

// REMOVE, once the driver has let its hardware go: passed down first, then the
// device's link (if it has one) goes, and the device leaves the stack and is deleted.
inline NTSTATUS PassDownAndRemove(
    PDEVICE_OBJECT device, PDEVICE_OBJECT lower, PIRP irp, PUNICODE_STRING link = nullptr)
{
    NTSTATUS status = PassDown(lower, irp);
    if (link != nullptr)
        IoDeleteSymbolicLink(link);
    IoDetachDevice(lower);
    IoDeleteDevice(device);
    return status;
}

// AddDevice's common part: a device with a zeroed `Extension` (which has a `lower`),
// `prepare(device, extension)` to fill it (a failure deletes the device), then the
// device attached over `pdo`, given `flags` and made ready.
template <class Extension, class Prepare>
NTSTATUS AddFunctionDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, PUNICODE_STRING name, ULONG flags,
    Prepare prepare, PDEVICE_OBJECT* created = nullptr)
{
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    RtlZeroMemory(extension, sizeof(Extension));
    status = prepare(device, extension);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags |= flags;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    if (created != nullptr)
        *created = device;
    return STATUS_SUCCESS;
}

} // namespace testdrv
