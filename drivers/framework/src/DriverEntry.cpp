// The entry of every framework driver: its dispatch table, the board counter, the
// DmaRequest lookaside list, AddDevice over the module's traits, and unload.
#include <framework/DriverTraits.h>
#include <framework/Pool.h>
#include <framework/RequestEngine.h>
#include <framework/SerialEeprom.h>

namespace fw {

namespace {

// Connects the kernel's driver callbacks to the framework's device objects and creates one such
// object per board. DriverEntry fills in the driver object; from then on an IRP reaches a small
// dispatch function, which finds the CKmDevice behind the DEVICE_OBJECT and calls its method.
// AddBoardDevice creates, constructs and attaches a board as the module's traits direct. The
// counter is the index the next board tries first, and the lookaside list lives from DriverEntry
// to DriverUnload.
ULONG g_boardCounter;
NPAGED_LOOKASIDE_LIST g_dmaRequestLookaside;

// A device name can be taken by a live board's port: board 1's port 0 is "...10",
// board 10's own name. Such indexes are skipped, at most this many in a row.
constexpr ULONG kMaximumSkippedIndexes = 256;

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Create(nullptr, irp);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Close(nullptr, irp);
}

NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Read(nullptr, irp);
}

NTSTATUS DispatchWrite(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Write(nullptr, irp);
}

NTSTATUS DispatchQueryInformation(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->QueryInformation(irp);
}

NTSTATUS DispatchSetInformation(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->SetInformation(irp);
}

NTSTATUS DispatchFlush(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Flush(irp);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    CKmDevice* object = KmDeviceOf(device);
    // Even with no object behind the device the IRP has to be completed, or its sender would go on
    // waiting.
    if (object == nullptr)
        return CompleteIrp(irp, STATUS_UNSUCCESSFUL, 0);
    return object->DeviceControl(nullptr, nullptr, irp);
}

NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->InternalDeviceControl(irp);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Cleanup(irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Power(irp);
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->SystemControl(irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    return KmDeviceOf(device)->Pnp(irp);
}

// The I/O manager calls this at DISPATCH_LEVEL with the next IRP of the device queue, so nothing
// below it may block.
VOID DispatchStartIo(PDEVICE_OBJECT device, PIRP irp)
{
    KmDeviceOf(device)->StartIo(irp);
}

VOID DriverUnload(PDRIVER_OBJECT)
{
    ExDeleteNPagedLookasideList(&g_dmaRequestLookaside);
}

} // namespace

// While traits.construct runs, this is the new board's own index; once AddBoardDevice has
// succeeded it is the next one to try.
ULONG BoardCounter()
{
    return g_boardCounter;
}

PNPAGED_LOOKASIDE_LIST DmaRequestLookaside()
{
    return &g_dmaRequestLookaside;
}

NTSTATUS AddBoardDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    const DriverTraits& traits = *g_driverTraits;
    KmDeviceBirth birth;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // A name collision moves the counter on: if 3 is taken the board tries 4, and later boards do
    // not come back to 3. Another status, success included, ends the loop. The first try and 256
    // skips make 257 attempts.
    for (ULONG skipped = 0; skipped <= kMaximumSkippedIndexes; ++skipped) {
        birth = CreateKmDevice(
            traits.extensionSize, driver, traits.devicePrefix, traits.linkPrefix, g_boardCounter, &status);
        if (status != STATUS_OBJECT_NAME_COLLISION)
            break;
        ++g_boardCounter;
    }
    if (birth.storage == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The object is built only on a device that exists, and a device whose object
    // could not be built or attached is deleted: a failed AddDevice leaves nothing.
    status = traits.construct(birth, pdo, g_boardCounter);
    if (!NT_SUCCESS(status)) {
        // The counter stays as it is, so the next board tries this index again.
        AbandonKmDevice(birth);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    CKmDevice* board = KmDeviceOf(birth.device);
    if (!board->AttachTo(pdo)) {
        // The object has been constructed by now, so the device is given up through it and not
        // through AbandonKmDevice.
        board->ScalarDelete(CKmDevice::kDeleteMemory);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (traits.addressAsPointer)
        DbgPrint("%sDevice %d successfully created @%p\n", traits.banner, static_cast<int>(g_boardCounter),
            static_cast<PVOID>(board));
    else
        DbgPrint("%sDevice %d successfully created @%08x\n", traits.banner, static_cast<int>(g_boardCounter),
            static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(board)));
    // Advanced only now, because construct and the messages above use the old value as this
    // board's index.
    ++g_boardCounter;

    POWER_STATE power;
    power.DeviceState = PowerDeviceD0;
    PoSetPowerState(pdo, DevicePowerState, power);
    // Asks the power manager to send power IRPs at PASSIVE_LEVEL.
    birth.device->Flags |= DO_POWER_PAGABLE;
    // The device cannot be opened while this flag is set, and for a device created in AddDevice
    // the driver has to clear it itself.
    birth.device->Flags &= ~DO_DEVICE_INITIALIZING;
    birth.device->StackSize += 1;
    return STATUS_SUCCESS;
}

} // namespace fw

// The kernel finds the entry by its C name, outside the framework's namespace.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    using namespace fw;
    g_boardCounter = 0;
    InitializeSerialEeprom();
    driver->DriverExtension->AddDevice = AddBoardDevice;
    driver->DriverUnload = DriverUnload;
    driver->DriverStartIo = DispatchStartIo;
    // Major functions not set here keep the I/O manager's default, which fails the IRP with
    // STATUS_INVALID_DEVICE_REQUEST.
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
    driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = DispatchQueryInformation;
    driver->MajorFunction[IRP_MJ_SET_INFORMATION] = DispatchSetInformation;
    driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = DispatchFlush;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    // Fixed-size blocks from nonpaged pool, which can be taken and returned at up to
    // DISPATCH_LEVEL.
    ExInitializeNPagedLookasideList(
        &g_dmaRequestLookaside, nullptr, nullptr, 0, kDmaRequestSize, kDmaRequestPoolTag, 0);
    return STATUS_SUCCESS;
}
