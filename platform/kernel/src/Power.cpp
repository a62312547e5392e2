// Power management: how power IRPs travel, the power IRPs a driver asks for, and the
// power state each device reports.
#include <memory>
#include <mutex>

#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include "IoManager.h"
#include "Power.h"

namespace kernel::detail {
namespace {

// What a device reported through PoSetPowerState lives in its device record and goes
// with it.
std::mutex g_powerLock;

PowerRecord* RecordOf(PDEVICE_OBJECT device)
{
    return &NodeOf(device)->power;
}

// A power IRP PoRequestPowerIrp sent, until it completes.
struct PowerRequest {
    PDEVICE_OBJECT device;
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE done;
    PVOID context;
    PDRIVER_OBJECT requester; // whose routine `done` is
};

// The completion routine of the power manager's own stack location: tells the
// requester, at the IRQL the IRP completed at, and frees the IRP.
NTSTATUS RequestCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    std::unique_ptr<PowerRequest> request(static_cast<PowerRequest*>(context));
    if (request->done != nullptr) {
        CallbackCheck check("power request completion", request->requester);
        request->done(request->device, request->minor, request->state, request->context, &irp->IoStatus);
    }
    IoFreeIrp(irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

bool ValidDeviceState(DEVICE_POWER_STATE state)
{
    return state >= PowerDeviceD0 && state <= PowerDeviceD3;
}

} // namespace

DEVICE_POWER_STATE RecordedPowerState(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(g_powerLock);
    return RecordOf(device)->device;
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    return IoCallDriver(DeviceObject, Irp);
}
// Power IRPs are passed on as they come, not one at a time, so none waits to be released.
VOID PoStartNextPowerIrp(PIRP) { }

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State)
{
    POWER_STATE previous {};
    if (DeviceObject == nullptr) {
        ReportFault(rule::kBadArgument, "PoSetPowerState: no device object");
        return previous;
    }
    if (!CheckIrql(DISPATCH_LEVEL, "PoSetPowerState"))
        return previous;
    std::lock_guard<std::mutex> hold(g_powerLock);
    PowerRecord* record = RecordOf(DeviceObject);
    if (Type == DevicePowerState) {
        previous.DeviceState = record->device;
        if (ValidDeviceState(State.DeviceState))
            record->device = State.DeviceState;
    } else {
        previous.SystemState = record->system;
        if (State.SystemState > PowerSystemUnspecified && State.SystemState < PowerSystemMaximum)
            record->system = State.SystemState;
    }
    return previous;
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
    PVOID CompletionFunction, PVOID Context, PIRP* Irp)
{
    if (!CheckIrql(DISPATCH_LEVEL, "PoRequestPowerIrp"))
        return STATUS_UNSUCCESSFUL;
    if (DeviceObject == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    switch (MinorFunction) {
    case IRP_MN_SET_POWER:
    case IRP_MN_QUERY_POWER:
        if (!ValidDeviceState(PowerState.DeviceState))
            return STATUS_INVALID_PARAMETER;
        break;
    case IRP_MN_WAIT_WAKE:
        if (PowerState.SystemState <= PowerSystemUnspecified || PowerState.SystemState >= PowerSystemMaximum)
            return STATUS_INVALID_PARAMETER;
        break;
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
    PDEVICE_OBJECT top = TopOfStack(DeviceObject);
    // One location more than the stack needs: the power manager's own, whose
    // completion routine runs once the drivers are done with the IRP.
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* request = new (std::nothrow) PowerRequest { DeviceObject, MinorFunction, PowerState,
        reinterpret_cast<PREQUEST_POWER_COMPLETE>(CompletionFunction), Context, CurrentDriver() };
    if (request == nullptr) {
        IoFreeIrp(irp);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
    own->MajorFunction = IRP_MJ_POWER;
    own->MinorFunction = MinorFunction;
    own->DeviceObject = DeviceObject;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    if (MinorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = PowerState.SystemState;
    } else {
        next->Parameters.Power.SystemContext = 0;
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = PowerState;
        next->Parameters.Power.ShutdownType = PowerActionNone;
    }
    // Nobody has answered yet: a stack that does not handle the request says so.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    IoSetCompletionRoutine(irp, RequestCompleted, request, TRUE, TRUE, TRUE);
    if (Irp != nullptr)
        *Irp = irp;
    PoCallDriver(top, irp);
    return STATUS_PENDING;
}

} // extern "C"
