// The board device both framework test drivers stand on: PnP, power and WMI as a
// function driver handles them, with the board's own start and release of its hardware.
#pragma once

#include <framework/BoardDevice.h>

class CTestBoardDevice : public fw::CBoardDevice {
public:
    using fw::CBoardDevice::CBoardDevice;

    // The hardware goes with the device.
    NTSTATUS Remove() override;
    // START goes down first and starts the hardware on the way back; STOP and REMOVE
    // release it; everything else goes down the stack.
    NTSTATUS Pnp(PIRP irp) override;
    NTSTATUS Power(PIRP irp) override;
    NTSTATUS SystemControl(PIRP irp) override;

protected:
    // PASSIVE_LEVEL, from START with the translated resources. A failure leaves what
    // was done for ReleaseHardware.
    virtual NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) = 0;
    // Undoes whatever StartHardware did, all or part of it: STOP, REMOVE, a failed START.
    virtual void ReleaseHardware() = 0;
    // A START that failed with `status`, before its hardware is released.
    virtual void OnStartFailed(NTSTATUS status) { (void)status; }
    // SURPRISE_REMOVAL, before it goes down the stack.
    virtual void OnSurpriseRemoval() { }
};
