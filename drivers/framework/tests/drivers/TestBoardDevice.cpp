// PnP, power and WMI of the framework test drivers' boards.
#include "TestBoardDevice.h"

using namespace fw;

NTSTATUS CTestBoardDevice::Remove()
{
    ReleaseHardware();
    return STATUS_SUCCESS;
}

NTSTATUS CTestBoardDevice::Pnp(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The lower drivers must have started the device before its registers may be touched.
        NTSTATUS status = ForwardIrpSynchronously(irp, LowerDevice());
        if (NT_SUCCESS(status))
            status = StartHardware(stack->Parameters.StartDevice.AllocatedResourcesTranslated);
        if (!NT_SUCCESS(status)) {
            // Told before the release, while whatever the start achieved is still in place.
            OnStartFailed(status);
            ReleaseHardware();
        }
        return CompleteIrp(irp, status, 0);
    }
    case IRP_MN_STOP_DEVICE:
        ReleaseHardware();
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        OnSurpriseRemoval();
        break;
    case IRP_MN_REMOVE_DEVICE: {
        Remove();
        // Passed down before Detach, while the lower device is still attached. The status is kept
        // in a local because ScalarDelete frees this object.
        NTSTATUS status = PassIrpToLowerDevice(irp);
        Detach();
        ScalarDelete(kDeleteMemory);
        return status;
    }
    default:
        break;
    }
    return PassIrpToLowerDevice(irp);
}

NTSTATUS CTestBoardDevice::Power(PIRP irp)
{
    // Must come before the stack location is skipped, while the IRP's current location is still
    // this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(LowerDevice(), irp);
}

NTSTATUS CTestBoardDevice::SystemControl(PIRP irp)
{
    return PassIrpToLowerDevice(irp);
}
