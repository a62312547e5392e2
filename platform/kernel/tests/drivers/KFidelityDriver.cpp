// A legacy driver written as the platform's documentation shows, driven from user
// mode by the fidelity tests: one device "\Device\KFid0" reachable as "\\.\KFid0".
#include <kernel/ntddk.h>

#include "KFidelityProtocol.h"

namespace {

struct Extension {
    KTIMER timer;
    KDPC timerDpc;
    PKEVENT timerEvent; // referenced while the timer is set; the DPC lets it go
};

PDEVICE_OBJECT g_device;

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
    extension->timerEvent = nullptr;
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    ObDereferenceObject(event);
}

NTSTATUS ArmTimerEvent(Extension* extension, PIRP irp, ULONG inputLength)
{
    if (inputLength < sizeof(KFidTimerEvent) || extension->timerEvent != nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER);
    const auto* request = static_cast<const KFidTimerEvent*>(irp->AssociatedIrp.SystemBuffer);
    PVOID event = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(
        request->event, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &event, nullptr);
    if (!NT_SUCCESS(status))
        return Complete(irp, status);
    extension->timerEvent = static_cast<PKEVENT>(event);
    LARGE_INTEGER due;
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
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS);
}

VOID Unload(PDRIVER_OBJECT driver)
{
    auto* extension = static_cast<Extension*>(g_device->DeviceExtension);
    if (KeCancelTimer(&extension->timer) && extension->timerEvent != nullptr)
        ObDereferenceObject(extension->timerEvent);
    KeFlushQueuedDpcs();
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
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_device);
        return status;
    }
    g_device->Flags |= DO_BUFFERED_IO;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
