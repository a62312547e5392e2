// An upper filter over "\Device\KTest0": passes everything down, and watches device
// controls come back through a completion routine.
#include <kernel/ntddk.h>

namespace {

struct Extension {
    PDEVICE_OBJECT lower;
};

PDEVICE_OBJECT g_filter;

// PassDown hands over the filter's device as the context, so self=1 shows that the routine was
// called with the device that registered it.
NTSTATUS Watch(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    DbgPrint("filter-complete self=%d pending=%d status=0x%x info=%u\n", device == context,
        irp->PendingReturned, static_cast<unsigned>(irp->IoStatus.Status),
        static_cast<unsigned>(irp->IoStatus.Information));
    // Once a completion routine is set, the I/O manager no longer carries the pending mark up by
    // itself. Without this the caller could get STATUS_PENDING from PassDown for a request whose
    // stack location was never marked.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    // Anything but STATUS_MORE_PROCESSING_REQUIRED lets completion go on to the layers above.
    return STATUS_SUCCESS;
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        // A completion routine is stored in the next stack location, so the parameters are copied
        // there instead of skipping this one.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Watch, device, TRUE, TRUE, TRUE);
    } else {
        IoSkipCurrentIrpStackLocation(irp);
    }
    return IoCallDriver(extension->lower, irp);
}

VOID Unload(PDRIVER_OBJECT)
{
    auto* extension = static_cast<Extension*>(g_filter->DeviceExtension);
    IoDetachDevice(extension->lower);
    IoDeleteDevice(g_filter);
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    UNICODE_STRING target = RTL_CONSTANT_STRING(u"\\Device\\KTest0");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&target, FILE_READ_DATA, &file, &lower);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_filter);
    if (!NT_SUCCESS(status))
        return status;
    auto* extension = static_cast<Extension*>(g_filter->DeviceExtension);
    extension->lower = IoAttachDeviceToDeviceStack(g_filter, lower);
    // The I/O manager prepares read and write buffers by the topmost device's flags, so the filter
    // must take over the lower device's buffering method.
    g_filter->Flags |= extension->lower->Flags & (DO_DIRECT_IO | DO_BUFFERED_IO);
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction)
        dispatch = PassDown;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
