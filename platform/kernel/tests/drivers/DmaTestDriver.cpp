// A PnP driver of the generic test board that does what frame-grabber drivers do
// with memory: maps the board's windows from its START resources, turns bus
// mastering on, and fills a user buffer by the board's DMA engine through its DMA
// adapter, one mapped piece at a time or through a scatter/gather list.
// Device "\Device\KDma0", link "\\.\KDma0".
#include <kernel/ntddk.h>
#include <testboard/TestBoardRegisters.h>

#include "DmaTestProtocol.h"
#include "PnpDriverBase.h"

namespace {

using namespace testboard;
using namespace testdrv;

// Moves a counting byte pattern from the board's memory into a caller's locked buffer. AddDevice
// creates the one device, the START request maps the two windows, enables bus mastering and gets
// the DMA adapter, and from then on the two fill codes are accepted. Both fills follow one path:
// validate, allocate, have the adapter translate the buffer into bus pieces at DISPATCH_LEVEL, run
// the engine over them in SendPieces, then give the mapping back before completing the request.
// They differ in who cuts the buffer up: OnChannel calls MapTransfer piece by piece, while OnList
// copies a finished list. STOP and REMOVE undo what START acquired.
constexpr ULONG kTag = 0x616D444B; // "KDma"
constexpr ULONG kMaximumTransfer = 0x100000;
// The extra piece covers a buffer that does not start on a page boundary: with 4096-byte pages,
// 0x100000 bytes fill 256 pages when aligned but touch 257 when not.
constexpr ULONG kMaximumPieces = kMaximumTransfer / PAGE_SIZE + 1;
// The command register in configuration space, and its bits the driver sets.
constexpr ULONG kConfigCommand = 0x04;
constexpr USHORT kCommandMemorySpace = 0x0002;
constexpr USHORT kCommandBusMaster = 0x0004;

// A run of the buffer that is contiguous in bus addresses, so the engine can cover it from one
// start address.
struct Piece {
    ULONGLONG bus;
    ULONG length;
};

// Zero pointers mean "not acquired": StopDevice releases what is set, and DispatchControl takes a
// set adapter as the sign that the device is started.
struct Extension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    // The adapter is requested for this physical device object, not for the driver's own device.
    PDEVICE_OBJECT pdo;
    PUCHAR registers; // BAR 0
    ULONG registersLength;
    PUCHAR memory; // BAR 1
    ULONG memoryLength;
    PDMA_ADAPTER adapter;
    // The most map registers the adapter grants at once; Fill asks for no more than this.
    ULONG mapRegisters;
};

// What the adapter-control routine fills; lives on the requester's stack.
struct Mapping {
    Extension* extension;
    PMDL mdl;
    // Null until OnChannel has run. Fill uses it both as the handle for the map registers and as
    // the sign that there is something to flush and free.
    PVOID base;
    ULONG count;
    Piece pieces[kMaximumPieces];
};

// Set while a board is present, cleared on REMOVE; it is how AddDevice turns a second board away.
PDEVICE_OBJECT g_device;

// The offset is in bytes, because it is added to a byte pointer before the cast.
volatile ULONG* Register(Extension* extension, ULONGLONG offset)
{
    return reinterpret_cast<volatile ULONG*>(extension->registers + offset);
}

// Configuration space through the bus driver, as the platform offers it.
NTSTATUS AccessConfig(Extension* extension, UCHAR minor, ULONG offset, PVOID buffer, ULONG length)
{
    // The event and the status block are on this stack frame, so the function must not return
    // while the request is still pending.
    KEVENT done;
    IO_STATUS_BLOCK io;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, extension->lower, nullptr, 0, nullptr, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request starts out as not supported, so if no driver below handles the minor code the
    // caller sees a failure instead of a stray success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    next->Parameters.ReadWriteConfig.WhichSpace = 0;
    next->Parameters.ReadWriteConfig.Buffer = buffer;
    next->Parameters.ReadWriteConfig.Offset = offset;
    next->Parameters.ReadWriteConfig.Length = length;
    NTSTATUS status = IoCallDriver(extension->lower, irp);
    // The I/O manager frees a request built this way once it completes, so after the call the
    // result is taken from the returned status or from io, not from irp.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    return status;
}

// Acquires in order: both windows, the command register bits, then the adapter. The adapter comes
// last, so a non-null adapter implies that the earlier steps succeeded.
NTSTATUS StartDevice(Extension* extension, PCM_RESOURCE_LIST translated)
{
    if (translated == nullptr || translated->Count == 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    PCM_PARTIAL_RESOURCE_LIST list = &translated->List[0].PartialResourceList;
    ULONG windows = 0;
    // Memory resources are told apart by their order alone: the first becomes the registers, the
    // second the board's memory. Other resource types are skipped and the loop ends after two
    // windows.
    for (ULONG i = 0; i < list->Count && windows < 2; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
        if (d->Type != CmResourceTypeMemory)
            continue;
        auto* mapped = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached));
        if (mapped == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (windows++ == 0) {
            extension->registers = mapped;
            extension->registersLength = d->u.Memory.Length;
        } else {
            extension->memory = mapped;
            extension->memoryLength = d->u.Memory.Length;
        }
    }
    // The count is tested first, so the ID register is not read through a window that was not
    // mapped.
    if (windows < 2 || READ_REGISTER_ULONG(Register(extension, TB_REG_ID)) != TB_ID_VALUE)
        return STATUS_DEVICE_NOT_READY;

    USHORT command = 0;
    NTSTATUS status = AccessConfig(extension, IRP_MN_READ_CONFIG, kConfigCommand, &command, sizeof command);
    if (!NT_SUCCESS(status))
        return status;
    // The bits are added to the value just read, which keeps the other command bits: 0x0100
    // becomes 0x0106. Without the bus master bit the board could not write to host memory.
    command |= kCommandMemorySpace | kCommandBusMaster;
    status = AccessConfig(extension, IRP_MN_WRITE_CONFIG, kConfigCommand, &command, sizeof command);
    if (!NT_SUCCESS(status))
        return status;

    DEVICE_DESCRIPTION description;
    // Zeroed first so that the members not set below hold zero.
    RtlZeroMemory(&description, sizeof description);
    description.Version = DEVICE_DESCRIPTION_VERSION;
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.Dma32BitAddresses = TRUE;
    description.Dma64BitAddresses = TRUE;
    description.InterfaceType = PCIBus;
    description.DmaWidth = Width32Bits;
    description.MaximumLength = kMaximumTransfer;
    // Also stores the map register limit in the extension, for Fill to apply.
    extension->adapter = IoGetDmaAdapter(extension->pdo, &description, &extension->mapRegisters);
    return extension->adapter != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Releases what is set and clears the pointers, so a REMOVE after a STOP, or after a START that
// got only part of the way, finds nothing to release twice. Clearing the adapter also makes
// DispatchControl refuse further fills.
void StopDevice(Extension* extension)
{
    if (extension->adapter != nullptr)
        extension->adapter->DmaOperations->PutDmaAdapter(extension->adapter);
    extension->adapter = nullptr;
    if (extension->registers != nullptr)
        MmUnmapIoSpace(extension->registers, extension->registersLength);
    if (extension->memory != nullptr)
        MmUnmapIoSpace(extension->memory, extension->memoryLength);
    extension->registers = nullptr;
    extension->memory = nullptr;
}

// Adapter-control routine, DISPATCH_LEVEL: maps the whole buffer, keeps the registers.
IO_ALLOCATION_ACTION OnChannel(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context)
{
    auto* mapping = static_cast<Mapping*>(context);
    mapping->base = base;
    PDMA_ADAPTER adapter = mapping->extension->adapter;
    // This address serves MapTransfer as a position within the MDL; it is not dereferenced here.
    auto* current = static_cast<PUCHAR>(MmGetMdlVirtualAddress(mapping->mdl));
    ULONG remaining = MmGetMdlByteCount(mapping->mdl);
    while (remaining > 0 && mapping->count < kMaximumPieces) {
        // Goes in as the bytes still wanted and comes back as the bytes this piece covers. A
        // 10000-byte buffer starting 0xF00 into a page, on scattered 4096-byte pages, gives 256,
        // 4096, 4096 and 1552.
        ULONG length = remaining;
        PHYSICAL_ADDRESS bus
            = adapter->DmaOperations->MapTransfer(adapter, mapping->mdl, base, current, &length, FALSE);
        if (length == 0)
            break;
        mapping->pieces[mapping->count++] = { static_cast<ULONGLONG>(bus.QuadPart), length };
        current += length;
        remaining -= length;
    }
    // A bus master needs the channel no longer, but the map registers must stay until the engine
    // is done and Fill has flushed; Fill frees them.
    return DeallocateObjectKeepRegisters;
}

// One transfer of the board's engine: its memory to the host; polls its status.
bool BoardToHost(Extension* extension, ULONGLONG bus, PUCHAR pattern, ULONG length)
{
    // The data goes into the board's memory first and the doorbell is rung last, because the
    // doorbell starts the engine with whatever address and length the registers hold.
    WRITE_REGISTER_BUFFER_UCHAR(extension->memory + TB_RAM, pattern, length);
    // The bus address is split over two registers: 0x123456000 is written as 0x23456000 low and
    // 0x1 high.
    WRITE_REGISTER_ULONG(Register(extension, TB_REG_DMA_ADDRESS_LOW), static_cast<ULONG>(bus));
    WRITE_REGISTER_ULONG(Register(extension, TB_REG_DMA_ADDRESS_HIGH), static_cast<ULONG>(bus >> 32));
    WRITE_REGISTER_ULONG(Register(extension, TB_REG_DMA_LENGTH), length);
    WRITE_REGISTER_ULONG(Register(extension, TB_REG_DOORBELL), TB_DOORBELL_DMA_TO_HOST);
    ULONG status;
    while ((status = READ_REGISTER_ULONG(Register(extension, TB_REG_DMA_STATUS))) & TB_DMA_BUSY)
        KeStallExecutionProcessor(5);
    // Written after success and failure alike. The driver connects no interrupt routine, so this
    // is the one place that handles the done bit.
    WRITE_REGISTER_ULONG(Register(extension, TB_REG_INT_STATUS), TB_INT_DMA_DONE);
    // An exact comparison: done together with another status bit counts as a failure.
    return status == TB_DMA_DONE;
}

// A fill request names its seed and gives a locked buffer the engine can cover.
bool ValidFill(PIRP irp, PIO_STACK_LOCATION stack)
{
    // The input length is checked because both fills read the seed from the system buffer. A
    // zero-length output has no MDL and is refused here, and the upper limit keeps the piece count
    // within kMaximumPieces.
    return stack->Parameters.DeviceIoControl.InputBufferLength >= sizeof(ULONG) && irp->MdlAddress != nullptr
        && MmGetMdlByteCount(irp->MdlAddress) <= kMaximumTransfer;
}

// The zeroed record of a transfer's pieces and the engine's pattern buffer, both or
// neither.
template <class Pieces> bool AllocateTransfer(Pieces** pieces, PUCHAR* pattern)
{
    *pieces = static_cast<Pieces*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Pieces), kTag));
    *pattern = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, TB_BAR1_SIZE, kTag));
    // Freeing whichever allocation succeeded lets the callers return at once on failure, with
    // nothing of their own to release.
    if (*pieces == nullptr || *pattern == nullptr) {
        if (*pieces != nullptr)
            ExFreePoolWithTag(*pieces, kTag);
        if (*pattern != nullptr)
            ExFreePoolWithTag(*pattern, kTag);
        return false;
    }
    // The callers rely on the zeroes: a null base or list means the callback has not run, and both
    // callbacks append starting from a count of 0.
    RtlZeroMemory(*pieces, sizeof(Pieces));
    return true;
}

// Fills the pieces in order with bytes counting up from `seed`, the engine moving at
// most its memory's size at a time; `done` counts the bytes moved. Each piece is
// printed as "<label> <bus address> <length>".
NTSTATUS SendPieces(Extension* extension, const Piece* pieces, ULONG count, const char* label, ULONG seed,
    PUCHAR pattern, ULONG* done)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; NT_SUCCESS(status) && i < count; ++i) {
        const Piece& piece = pieces[i];
        DbgPrint("%s %08x%08x %u\n", label, static_cast<ULONG>(piece.bus >> 32),
            static_cast<ULONG>(piece.bus), piece.length);
        for (ULONG at = 0; at < piece.length && NT_SUCCESS(status);) {
            // The last chunk of a piece may be short: a piece two and a half times the board
            // memory's size goes out in three chunks.
            ULONG chunk = piece.length - at < TB_BAR1_SIZE ? piece.length - at : TB_BAR1_SIZE;
            // The count runs on across chunks and pieces, so the pattern has no seam where a new
            // piece starts. It wraps at a byte: with seed 250, byte 5 is 255 and byte 6 is 0.
            for (ULONG b = 0; b < chunk; ++b)
                pattern[b] = static_cast<UCHAR>(seed + *done + b);
            if (!BoardToHost(extension, piece.bus + at, pattern, chunk))
                status = STATUS_UNSUCCESSFUL;
            at += chunk;
            *done += chunk;
        }
    }
    return status;
}

// Validates, maps, transfers, flushes, frees, completes. The request is completed last because its
// MDL is needed up to the flush, and the length reported is the number of bytes sent, or 0 on
// failure.
NTSTATUS Fill(Extension* extension, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (!ValidFill(irp, stack))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    const ULONG seed = *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
    Mapping* mapping = nullptr;
    PUCHAR pattern = nullptr;
    if (!AllocateTransfer(&mapping, &pattern))
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    mapping->extension = extension;
    mapping->mdl = irp->MdlAddress;
    // Counts pages touched rather than bytes divided by the page size: 10000 bytes starting 0xF00
    // into a page span 4 pages. One map register per page is asked for, within the adapter's
    // limit.
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(
        MmGetMdlVirtualAddress(mapping->mdl), MmGetMdlByteCount(mapping->mdl));
    const ULONG registers = pages < extension->mapRegisters ? pages : extension->mapRegisters;
    PDMA_ADAPTER adapter = extension->adapter;

    KIRQL old;
    // The DMA interface requires DISPATCH_LEVEL for this call. The level is lowered again before
    // the transfer, which may poll for long.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NTSTATUS status = adapter->DmaOperations->AllocateAdapterChannel(
        adapter, extension->self, registers, OnChannel, mapping);
    KeLowerIrql(old);
    if (NT_SUCCESS(status) && mapping->base == nullptr)
        status = STATUS_DEVICE_BUSY; // this driver never has a second transfer waiting

    ULONG done = 0;
    if (NT_SUCCESS(status))
        status = SendPieces(extension, mapping->pieces, mapping->count, "piece", seed, pattern, &done);
    // Runs after a failed transfer too, since the map registers are held whenever base is set.
    if (mapping->base != nullptr) {
        auto* current = static_cast<PUCHAR>(MmGetMdlVirtualAddress(mapping->mdl));
        for (ULONG i = 0; i < mapping->count; ++i) {
            // Flushing walks the same pieces from the same start as the mapping did, and must come
            // before the registers are freed: data held in intermediate buffers reaches the
            // caller's memory here.
            adapter->DmaOperations->FlushAdapterBuffers(
                adapter, mapping->mdl, mapping->base, current, mapping->pieces[i].length, FALSE);
            current += mapping->pieces[i].length;
        }
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        // The number passed must match what was allocated, which is why it is kept in a local.
        adapter->DmaOperations->FreeMapRegisters(adapter, mapping->base, registers);
        KeLowerIrql(old);
    }
    ExFreePoolWithTag(pattern, kTag);
    ExFreePoolWithTag(mapping, kTag);
    return Complete(irp, status, NT_SUCCESS(status) ? done : 0);
}

// What the list routine copies out of the scatter/gather list; on the requester's stack.
struct ListCopy {
    // Null until OnList has run; afterwards it is what FillByList must hand back to the adapter.
    PSCATTER_GATHER_LIST list;
    ULONG count;
    Piece pieces[kMaximumPieces];
};

// List routine, DISPATCH_LEVEL: keeps the list (put after the transfer) and its elements.
VOID OnList(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context)
{
    // Copying into the same piece type that Fill uses lets SendPieces serve both paths.
    auto* copy = static_cast<ListCopy*>(context);
    copy->list = list;
    for (ULONG i = 0; i < list->NumberOfElements && copy->count < kMaximumPieces; ++i)
        copy->pieces[copy->count++]
            = { static_cast<ULONGLONG>(list->Elements[i].Address.QuadPart), list->Elements[i].Length };
}

// The counterpart of Fill, with the adapter working out the pieces and the map registers itself.
// There is no flush loop here, because putting the list back both flushes and frees the registers.
NTSTATUS FillByList(Extension* extension, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (!ValidFill(irp, stack))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    const ULONG seed = *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
    ListCopy* copy = nullptr;
    PUCHAR pattern = nullptr;
    if (!AllocateTransfer(&copy, &pattern))
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    PDMA_ADAPTER adapter = extension->adapter;
    PMDL mdl = irp->MdlAddress;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NTSTATUS status = adapter->DmaOperations->GetScatterGatherList(adapter, extension->self, mdl,
        MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl), OnList, copy, FALSE);
    KeLowerIrql(old);
    if (NT_SUCCESS(status) && copy->list == nullptr)
        status = STATUS_DEVICE_BUSY; // this driver never has a second transfer waiting

    ULONG done = 0;
    if (NT_SUCCESS(status))
        status = SendPieces(extension, copy->pieces, copy->count, "element", seed, pattern, &done);
    // The list is put back after the engine has finished, also when a transfer failed; until then
    // its bus addresses must stay valid.
    if (copy->list != nullptr) {
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        adapter->DmaOperations->PutScatterGatherList(adapter, copy->list, FALSE);
        KeLowerIrql(old);
    }
    ExFreePoolWithTag(pattern, kTag);
    ExFreePoolWithTag(copy, kTag);
    return Complete(irp, status, NT_SUCCESS(status) ? done : 0);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The start and stop steps are handed over as callbacks, and the request is completed here
        // with the outcome instead of going on to the PassDown at the end.
        NTSTATUS status = StartAfterLower(
            extension->lower, irp,
            [&](PCM_RESOURCE_LIST translated) { return StartDevice(extension, translated); },
            [&] { StopDevice(extension); });
        return Complete(irp, status, 0);
    }
    case IRP_MN_STOP_DEVICE:
        StopDevice(extension);
        break;
    case IRP_MN_REMOVE_DEVICE: {
        // The windows and adapter are released before the request goes down, while the extension
        // and the lower device are still there to use.
        StopDevice(extension);
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, u"\\DosDevices\\KDma0");
        NTSTATUS status = PassDownAndRemove(device, extension->lower, irp, &link);
        // Lets a later AddDevice succeed again.
        g_device = nullptr;
        return status;
    }
    default:
        break;
    }
    return PassDown(extension->lower, irp);
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Before START and after STOP the adapter is null, so a fill then falls through and ends as an
    // invalid device request.
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KDMA_FILL && extension->adapter != nullptr)
        return Fill(extension, irp, stack);
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KDMA_FILL_SG
        && extension->adapter != nullptr)
        return FillByList(extension, irp, stack);
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

// Creates the device but touches no hardware; that waits for START, which brings the resources.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    if (g_device != nullptr)
        return STATUS_DEVICE_BUSY; // one board is all the tests need
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\KDma0");
    RtlInitUnicodeString(&link, u"\\DosDevices\\KDma0");
    return AddFunctionDevice<Extension>(
        driver, pdo, &name, DO_DIRECT_IO,
        [&](PDEVICE_OBJECT device, Extension* extension) {
            // Kept for the DMA calls: the adapter channel and the list are requested for this
            // device, the adapter itself for the pdo.
            extension->self = device;
            extension->pdo = pdo;
            return IoCreateSymbolicLink(&link, &name);
        },
        &g_device);
}

// Empty because DriverEntry acquires nothing and REMOVE has released what belonged to the device.
// A driver without an unload routine could not be unloaded.
VOID Unload(PDRIVER_OBJECT) { }

} // namespace

// Only fills in the entry points; the device appears later, when the PnP manager calls AddDevice.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
