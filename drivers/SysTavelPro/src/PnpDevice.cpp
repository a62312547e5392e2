/*
 * Sits in the device stack above the physical device and turns plug-and-play and power requests
 * into StartWithResources and StopDevice. A start keeps its resources, so that a return to D0 can
 * start the hardware again without a new resource list. Requests it does not handle go down the
 * stack to lower_.
 */
#include "systavelpro/PnpDevice.h"

#include <framework/KmDevice.h>

namespace tp {

namespace {

// Where the chip's registers go: the top 256 MB below 4 GB.
constexpr ULONG kRegistersLow = 0xF0000000;
constexpr ULONG kRegistersHigh = 0xFFFFFFFF;

} // namespace

CPnpDevice::CPnpDevice(const TavelBirth& birth)
    : CTavelDeviceBase(birth)
{
    lower_ = IoAttachDeviceToDeviceStack(DeviceObject(), Physical());
    DeviceObject()->Flags |= DO_POWER_PAGABLE;
    // The I/O manager clears this flag only for devices made during DriverEntry. A device made in
    // AddDevice must clear it itself, after attaching, or it cannot be opened.
    DeviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
}

CPnpDevice::~CPnpDevice() = default;

NTSTATUS CPnpDevice::Create(PVOID*, PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CPnpDevice::Read(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CPnpDevice::Write(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CPnpDevice::Close(PVOID*, PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CPnpDevice::PassDown(PIRP irp)
{
    // The lower driver reuses this stack location, so no completion routine may be set here. After
    // IoCallDriver the request may be gone and must not be touched.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower_, irp);
}

NTSTATUS CPnpDevice::SystemControl(PIRP irp)
{
    return PassDown(irp);
}

NTSTATUS CPnpDevice::Pnp(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        irp->IoStatus.Information = 0;
        // The bus driver must start the device before its registers can be reached, so the request
        // goes down and comes back first.
        NTSTATUS status = fw::ForwardIrpSynchronously(irp, lower_);
        if (NT_SUCCESS(status)) {
            fw::PciResources resources;
            status = fw::QueryPciResources(
                stack->Parameters.StartDevice.AllocatedResourcesTranslated, &resources, Physical(), lower_);
            if (NT_SUCCESS(status)) {
                // The device number alone: the chip's functions share it.
                resources.location >>= 3;
                resources_ = resources;
                haveResources_ = true;
                poweredDown_ = false;
                status = StartWithResources(resources_);
            }
        }
        return Complete(irp, status, 0);
    }
    case IRP_MN_STOP_DEVICE: {
        const NTSTATUS status = StopDevice();
        if (!NT_SUCCESS(status))
            return Complete(irp, status);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    }
    case IRP_MN_REMOVE_DEVICE: {
        // ScalarDelete ends this object and deletes its device, so the lower pointer is kept in a
        // local. No member may be used after that call, which is why PassDown is not used here.
        PDEVICE_OBJECT lower = lower_;
        IoDetachDevice(lower);
        const NTSTATUS status = StopDevice();
        ScalarDelete(kDeleteDevice);
        if (!NT_SUCCESS(status))
            return Complete(irp, status);
        irp->IoStatus.Status = status;
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(lower, irp);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        // A request the driver agrees to must carry success before it goes down; the default case
        // leaves the status untouched, as plug-and-play requires for minor codes a driver does not
        // handle.
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
        return FilterRequirements(irp);
    default:
        return PassDown(irp);
    }
}

NTSTATUS CPnpDevice::FilterRequirements(PIRP irp)
{
    // The drivers below fill in the list first; it is then edited in place on the way back up.
    const NTSTATUS status = fw::ForwardIrpSynchronously(irp, lower_);
    if (!NT_SUCCESS(status)) {
        irp->IoStatus.Information = 0;
        return Complete(irp, status, 0);
    }
    auto* list = reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(irp->IoStatus.Information);
    if (list != nullptr) {
        PIO_RESOURCE_LIST alternative = &list->List[0];
        for (ULONG a = 0; a < list->AlternativeLists; ++a) {
            for (ULONG d = 0; d < alternative->Count; ++d) {
                IO_RESOURCE_DESCRIPTOR& descriptor = alternative->Descriptors[d];
                // A minimum of zero marks a range without a lower bound: 0 to 0xFFFFFFFF becomes
                // 0xF0000000 to 0xFFFFFFFF. Descriptors with another minimum keep their range.
                if (descriptor.Type == CmResourceTypeMemory
                    && descriptor.u.Memory.MinimumAddress.QuadPart == 0) {
                    descriptor.u.Memory.MinimumAddress.QuadPart = kRegistersLow;
                    descriptor.u.Memory.MaximumAddress.QuadPart = kRegistersHigh;
                }
            }
            // Each list is as long as its header and its own descriptors.
            alternative = reinterpret_cast<PIO_RESOURCE_LIST>(&alternative->Descriptors[alternative->Count]);
        }
    }
    return Complete(irp, status, irp->IoStatus.Information);
}

NTSTATUS CPnpDevice::Power(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER) {
        const POWER_STATE state = stack->Parameters.Power.State;
        const bool device = stack->Parameters.Power.Type == DevicePowerState;
        if ((device && state.DeviceState == PowerDeviceD3)
            || (!device && state.SystemState == PowerSystemShutdown)) {
            // The hardware is stopped before the request goes down, while it still has power.
            StopDevice();
            // A device that never started has no resources, and so is not started at the next D0.
            poweredDown_ = haveResources_;
        } else if (device && state.DeviceState == PowerDeviceD0 && poweredDown_) {
            // The function is powered again below us first; then it starts from the
            // resources of its last start, which it still holds.
            fw::ForwardIrpSynchronously(irp, lower_);
            poweredDown_ = false;
            const NTSTATUS started = StartWithResources(resources_);
            if (!NT_SUCCESS(started))
                DbgPrint("TAVELPRO: restart at D0 failed (0x%08X)\n", static_cast<unsigned>(started));
            // The power manager holds back the next power request until this call, so it comes
            // before completing or forwarding on both paths. A failed restart is just logged; the
            // power request still succeeds.
            PoStartNextPowerIrp(irp);
            return Complete(irp, STATUS_SUCCESS);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(lower_, irp);
}

} // namespace tp
