// The tavelpro module's entry points: DriverEntry sets the dispatch routines, which
// reach the object in the device's extension, makes the control device, and AddDevice
// gives each Bt878 video function its video device.
#include "systavelpro/ControlDevice.h"
#include "systavelpro/Topology.h"
#include "systavelpro/VideoDevice.h"

#include <chips/Bt878Registers.h>

namespace {

using namespace tp;

// Kept so that DriverUnload can delete the control device; null until DriverEntry has made it.
PDEVICE_OBJECT g_control = nullptr;
// The index that goes into the next video device's name.
ULONG g_videoCounter = 0;

// One dispatch table serves the driver's different kinds of device; the object in the extension
// decides what a request does. Create and Close also get the address of the file object's
// FsContext, a slot where the object can keep a pointer for that open handle.
NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Create(&IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext, irp);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Close(&IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext, irp);
}

NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Read(irp);
}

NTSTATUS DispatchWrite(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Write(irp);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->DeviceControl(irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Pnp(irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Power(irp);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Cleanup(irp);
}

NTSTATUS DispatchFlush(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->Flush(irp);
}

NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->InternalDeviceControl(irp);
}

NTSTATUS DispatchQueryInformation(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->QueryInformation(irp);
}

NTSTATUS DispatchSetInformation(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->SetInformation(irp);
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp)
{
    return ObjectOf(device)->SystemControl(irp);
}

// The I/O manager calls this for a request queued with IoStartPacket, one at a time per device.
VOID DriverStartIo(PDEVICE_OBJECT device, PIRP irp)
{
    ObjectOf(device)->StartIo(irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    ULONG ids = 0;
    if (!NT_SUCCESS(ReadPciConfig(pdo, 0, &ids, sizeof ids)))
        return STATUS_INVALID_DEVICE_REQUEST;
    // The first configuration dword holds the vendor in its low half and the device in its high
    // half: 0x036E109E splits into vendor 0x109E and device 0x036E.
    const auto vendor = static_cast<USHORT>(ids);
    const auto device = static_cast<USHORT>(ids >> 16);
    if (vendor != bt878::BT878_VENDOR_ID)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (device == bt878::BT878_AUDIO_DEVICE_ID)
        return STATUS_SUCCESS; // the chip's audio function: nothing of ours
    if (device != bt878::BT878_VIDEO_DEVICE_ID)
        return STATUS_INVALID_DEVICE_REQUEST;
    C878VideoDevice* video
        = MakeTavelDevice<C878VideoDevice>(C878VideoDevice::kName, g_videoCounter, driver, pdo);
    // The counter moves on even when creation failed and is not lowered when a device goes, so an
    // index is not handed out twice during one load.
    ++g_videoCounter;
    return video != nullptr ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

VOID DriverUnload(PDRIVER_OBJECT)
{
    // Boards and chips go first, while the control device still exists.
    TopologyUnload();
    if (g_control != nullptr) {
        // ScalarDelete frees the name and deletes the device, so g_control is cleared right after
        // and no stale pointer stays behind.
        ObjectOf(g_control)->ScalarDelete(CTavelDeviceBase::kDeleteDevice);
        g_control = nullptr;
    }
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    g_control = nullptr;
    g_videoCounter = 0;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = DriverUnload;
    driver->DriverStartIo = DriverStartIo;
    // Major functions not set here keep the I/O manager's default, which fails the request with
    // STATUS_INVALID_DEVICE_REQUEST.
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
    driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = DispatchQueryInformation;
    driver->MajorFunction[IRP_MJ_SET_INFORMATION] = DispatchSetInformation;
    driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = DispatchFlush;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternal;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    // This sets up the topology lock and must come before the control device, since requests can
    // arrive as soon as a device exists.
    TopologyInitialize(driver);
    // The control device has no physical device beneath it, so its context is null.
    CControlDevice* control = MakeTavelDevice<CControlDevice>(CControlDevice::kName, 0, driver, nullptr);
    // The system does not call DriverUnload after a failed DriverEntry. Nothing needs undoing
    // here, because TopologyInitialize allocates no memory.
    if (control == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    g_control = control->DeviceObject();
    return STATUS_SUCCESS;
}
