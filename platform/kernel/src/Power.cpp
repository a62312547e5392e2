// Power management: how power IRPs travel and what the power manager is told.
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

using namespace kernel;

extern "C" {

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IoCallDriver(DeviceObject, Irp); }
VOID PoStartNextPowerIrp(PIRP) {}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT, POWER_STATE_TYPE, POWER_STATE State) { return State; }

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID, PVOID, PIRP*)
{
    ReportGap("PoRequestPowerIrp");
    return STATUS_NOT_IMPLEMENTED;
}

}  // extern "C"
