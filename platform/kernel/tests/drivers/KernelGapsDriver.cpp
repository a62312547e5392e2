// A Plug and Play driver of the test board that keeps its settings in its device's
// registry keys and takes part in power requests: it counts its starts in the hardware
// key, records what it was told in the software key, records the device power state
// it is put in, and holds a QUERY_POWER until a DPC completes it.
#include <kernel/ntddk.h>

#include "KernelGapsProtocol.h"
#include "PnpDriverBase.h"

namespace {

using namespace testdrv;

// Reads the DWORD `name` from an open key, 0 when it is absent. PASSIVE_LEVEL.
ULONG ReadCount(HANDLE key, PCWSTR name)
{
    ULONG value = 0;
    ULONG none = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0] = { nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(name), &value, REG_DWORD, &none,
        sizeof none };
    NTSTATUS status
        = RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, nullptr, nullptr);
    if (!NT_SUCCESS(status))
        DbgPrint("query %ws failed %08x\n", name, status);
    return value;
}

// Called from AddDevice at PASSIVE_LEVEL: the settings a real driver keeps per board.
VOID KeepSettings(KGapsDevice* device)
{
    HANDLE hardware = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(device->pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &hardware);
    if (!NT_SUCCESS(status)) {
        DbgPrint("hardware key failed %08x\n", status);
        return;
    }
    ULONG starts = ReadCount(hardware, u"Starts") + 1;
    status = RtlWriteRegistryValue(
        RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(hardware), u"Starts", REG_DWORD, &starts, sizeof starts);
    DbgPrint("hardware key starts=%u write=%08x\n", starts, status);
    ZwClose(hardware);

    HANDLE software = nullptr;
    status = IoOpenDeviceRegistryKey(device->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &software);
    if (!NT_SUCCESS(status)) {
        DbgPrint("software key failed %08x\n", status);
        return;
    }
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Mode");
    ULONG mode = 3;
    DbgPrint("software key read-only set=%08x\n",
        ZwSetValueKey(software, &name, 0, REG_DWORD, &mode, sizeof mode));
    ZwClose(software);
    status = IoOpenDeviceRegistryKey(device->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ | KEY_WRITE, &software);
    if (NT_SUCCESS(status)) {
        DbgPrint("software key set=%08x\n", ZwSetValueKey(software, &name, 0, REG_DWORD, &mode, sizeof mode));
        ZwClose(software);
    }
    // Only the bus's device has keys; the driver's own is refused.
    DbgPrint("own device key=%08x\n",
        IoOpenDeviceRegistryKey(device->self, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &software));
}

// Completes the held QUERY_POWER at DISPATCH_LEVEL.
VOID CompleteHeldQuery(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* device = static_cast<KGapsDevice*>(context);
    PIRP irp = device->heldQuery;
    device->heldQuery = nullptr;
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS Power(PDEVICE_OBJECT self, PIRP irp)
{
    auto* device = static_cast<KGapsDevice*>(self->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    InterlockedIncrement(&device->powerIrps);
    device->lastPowerMinor = stack->MinorFunction;
    device->lastPowerState = stack->Parameters.Power.State;
    if (stack->MinorFunction == IRP_MN_QUERY_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        IoMarkIrpPending(irp);
        device->heldQuery = irp;
        KeInsertQueueDpc(&device->completeDpc, nullptr, nullptr);
        return STATUS_PENDING;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
        device->previousRecorded
            = PoSetPowerState(self, DevicePowerState, stack->Parameters.Power.State).DeviceState;
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(device->lower, irp);
}

NTSTATUS Pnp(PDEVICE_OBJECT self, PIRP irp)
{
    auto* device = static_cast<KGapsDevice*>(self->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The minor is read before the request goes down: afterwards it is no longer ours.
    if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE)
        return PassDownAndRemove(self, device->lower, irp);
    return PassDown(device->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT self = nullptr;
    NTSTATUS status = AddFunctionDevice<KGapsDevice>(
        driver, pdo, nullptr, DO_POWER_PAGABLE,
        [&](PDEVICE_OBJECT created, KGapsDevice* device) {
            device->self = created;
            device->pdo = pdo;
            KeInitializeDpc(&device->completeDpc, CompleteHeldQuery, device);
            return STATUS_SUCCESS;
        },
        &self);
    if (!NT_SUCCESS(status))
        return status;
    KeepSettings(static_cast<KGapsDevice*>(self->DeviceExtension));
    return STATUS_SUCCESS;
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    return STATUS_SUCCESS;
}
