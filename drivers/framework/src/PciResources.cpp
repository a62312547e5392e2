// The PCI record a board's start fills, configuration space through the bus driver,
// and the mapping of the board's memory windows.
#include <framework/PciResources.h>

namespace fw {

// Gathers a PCI board's location, ids, interrupt and memory ranges, and maps those ranges.
// QueryPciResources clears and fills the record, reading the ids through AccessPciConfig, which
// sends a plug and play request down the stack and waits for its end. MapBoardWindows takes its
// ranges from that record, so the query has to come first; UnmapBoardWindows undoes the mapping.
NTSTATUS AccessPciConfig(PDEVICE_OBJECT lower, UCHAR minor, ULONG offset, PVOID buffer, ULONG length)
{
    // The event and the status block live on this stack, so the function must not return while the
    // request is pending. That is why the wait below has no time-out.
    KEVENT done;
    IO_STATUS_BLOCK io {};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, lower, nullptr, 0, nullptr, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A plug and play request has to start with this status: if no driver in the stack handles it,
    // it comes back as a failure and not as a stray success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    next->Parameters.ReadWriteConfig.WhichSpace = 0;
    next->Parameters.ReadWriteConfig.Buffer = buffer;
    next->Parameters.ReadWriteConfig.Offset = offset;
    next->Parameters.ReadWriteConfig.Length = length;
    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    return status;
}

NTSTATUS QueryPciResources(PCM_RESOURCE_LIST translated, PciResources* resources,
    PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT lower)
{
    RtlZeroMemory(resources, sizeof *resources);
    resources->lowerDevice = lower;
    ULONG value = 0;
    ULONG got = 0;
    // A failed property query is not fatal: the field keeps the zero from the clearing above. A
    // failed id read further down does end the function.
    if (NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyBusNumber, sizeof value, &value, &got)))
        resources->busNumber = value;
    value = 0;
    // The property holds the device number in its upper 16 bits and the function in its lower
    // ones. Device 5, function 1 arrives as 0x00050001; shifted by 13 and masked it gives 0x28,
    // and with the function 0x29.
    if (NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyAddress, sizeof value, &value, &got)))
        resources->location = ((value >> 13) & 0xF8) | (value & 7);

    struct {
        ULONG offset;
        USHORT* field;
    } const ids[] = {
        { 0x2C, &resources->subsystemVendorId },
        { 0x2E, &resources->subsystemId },
        { 0x00, &resources->vendorId },
        { 0x02, &resources->deviceId },
    };
    for (const auto& id : ids) {
        USHORT word = 0;
        NTSTATUS status = AccessPciConfig(lower, IRP_MN_READ_CONFIG, id.offset, &word, sizeof word);
        if (!NT_SUCCESS(status))
            return status;
        *id.field = word;
    }

    if (translated == nullptr || translated->Count == 0)
        return STATUS_SUCCESS;
    PCM_PARTIAL_RESOURCE_LIST list = &translated->List[0].PartialResourceList;
    // Memory ranges are numbered in the order they appear in the list, and those past
    // kMaxMemoryRanges are dropped. Of several interrupts the last one stays.
    for (ULONG i = 0; i < list->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
        if (d->Type == CmResourceTypeInterrupt) {
            resources->interruptVector = d->u.Interrupt.Vector;
            resources->interruptLevel = static_cast<UCHAR>(d->u.Interrupt.Level);
            resources->interruptAffinity = d->u.Interrupt.Affinity;
            resources->interruptFound = true;
        } else if (d->Type == CmResourceTypeMemory && resources->rangeCount < kMaxMemoryRanges) {
            resources->memory[resources->rangeCount++]
                = { static_cast<ULONGLONG>(d->u.Memory.Start.QuadPart), d->u.Memory.Length };
        }
    }
    return STATUS_SUCCESS;
}

// Range i goes to window i. A failure leaves the windows mapped so far in place for
// UnmapBoardWindows to release; a repeated call skips them and goes on with the rest.
bool MapBoardWindows(const PciResources& resources, BoardWindows* windows)
{
    for (ULONG i = 0; i < resources.rangeCount && i < kBoardWindowCount; ++i) {
        if (windows->window[i].mapped)
            continue;
        PHYSICAL_ADDRESS start;
        start.QuadPart = static_cast<LONGLONG>(resources.memory[i].start);
        PVOID address = MmMapIoSpace(start, resources.memory[i].length, MmNonCached);
        if (address == nullptr)
            return false;
        windows->window[i] = { true, static_cast<volatile UCHAR*>(address), resources.memory[i].start,
            resources.memory[i].length };
        ++windows->mappedCount;
    }
    return true;
}

// Clearing the whole record also clears its mapped flag, so a second call unmaps nothing. The
// count of mapped windows is left to the caller.
void UnmapBar(BoardWindow* window)
{
    if (window->mapped)
        MmUnmapIoSpace(const_cast<UCHAR*>(window->virtualAddress), window->length);
    *window = {};
}

void UnmapBoardWindows(BoardWindows* windows)
{
    for (BoardWindow& window : windows->window)
        UnmapBar(&window);
    windows->mappedCount = 0;
}

} // namespace fw
