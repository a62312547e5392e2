// The layer's PCI bus driver: it owns the physical device object of every simulated
// function and answers configuration and power requests from the hardware.
#include "PciBusDriver.h"

#include <kernel/Hardware.h>

#include "IoManager.h"

namespace kernel::detail {
namespace {

HardwareFunction* FunctionOf(PDEVICE_OBJECT pdo)
{
    return NodeOf(pdo)->function;
}

// PnP requests end here: each path falls through to one completion at the bottom. The start, stop
// and remove minors succeed without touching the simulated function; only the configuration minors
// reach it.
NTSTATUS PciPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    HardwareFunction* function = FunctionOf(device);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
        // The bus has nothing to trim: the list in Information goes back as it came.
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_READ_CONFIG:
    case IRP_MN_WRITE_CONFIG: {
        auto& config = stack->Parameters.ReadWriteConfig;
        // Offset is widened before the addition so the sum cannot wrap: offset 0xFFFFFFFF with
        // length 2 gives 0x100000001 and is refused, where 32-bit arithmetic would give 1 and
        // pass.
        if (config.WhichSpace != PCI_WHICHSPACE_CONFIG || config.Buffer == nullptr
            || static_cast<uint64_t>(config.Offset) + config.Length > PCI_CFG_SIZE) {
            status = STATUS_INVALID_PARAMETER;
            irp->IoStatus.Information = 0;
            break;
        }
        auto* bytes = static_cast<uint8_t*>(config.Buffer);
        // The range goes to the function one byte at a time, so any offset and length within the
        // space works without alignment rules.
        for (ULONG i = 0; i < config.Length; ++i) {
            uint32_t value = bytes[i];
            if (stack->MinorFunction == IRP_MN_READ_CONFIG) {
                function->ReadConfig(config.Offset + i, 1, value);
                bytes[i] = static_cast<uint8_t>(value);
            } else {
                function->WriteConfig(config.Offset + i, 1, value);
            }
        }
        status = STATUS_SUCCESS;
        irp->IoStatus.Information = config.Length;
        break;
    }
    default:
        break; // the bus answers what it does not know with the status it got
    }
    // The status is returned from the local copy because the IRP may be gone once
    // IoCompleteRequest has run.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PciPower(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // PowerDeviceD0 has the value 1, so subtracting one hands the function 0 for D0 and 3 for D3.
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
        FunctionOf(device)->SetPowerState(static_cast<int>(stack->Parameters.Power.State.DeviceState) - 1);
    // Must come before the completion, while the driver still owns the IRP.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS PciOther(PDEVICE_OBJECT, PIRP irp)
{
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

PDRIVER_OBJECT PciDriver()
{
    // The static initialiser runs once, even with concurrent first callers, so all share one
    // driver object.
    static PDRIVER_OBJECT driver = [] {
        PDRIVER_OBJECT d
            = CreateDriverObject(u"pci", u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\pci");
        // Fill every slot first; the two assignments below then replace their own entries.
        for (PDRIVER_DISPATCH& dispatch : d->MajorFunction)
            dispatch = PciOther;
        d->MajorFunction[IRP_MJ_PNP] = PciPnp;
        d->MajorFunction[IRP_MJ_POWER] = PciPower;
        return d;
    }();
    return driver;
}

} // namespace kernel::detail
