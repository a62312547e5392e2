// The Plug and Play level of the decoder's video device: it sits on the chip's
// physical device object, answers PnP and power, keeps the resources of its last
// start, and starts or stops the function through StartWithResources and StopDevice.
#pragma once

#include "systavelpro/TavelDevice.h"

#include <framework/PciResources.h>

namespace tp {

class CPnpDevice : public CTavelDeviceBase {
public:
    // The physical device object is the birth's context. PASSIVE_LEVEL.
    explicit CPnpDevice(const TavelBirth& birth);

    NTSTATUS Create(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Read(PIRP irp) override;
    NTSTATUS Write(PIRP irp) override;
    NTSTATUS Close(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Pnp(PIRP irp) override;
    NTSTATUS Power(PIRP irp) override;
    NTSTATUS SystemControl(PIRP irp) override;

    // Starts the function from `resources` (kept for a start after power-up); stops
    // it (safe twice). PASSIVE_LEVEL.
    virtual NTSTATUS StartWithResources(const fw::PciResources& resources) = 0;
    virtual NTSTATUS StopDevice() = 0;

    PDEVICE_OBJECT Lower() const { return lower_; }
    PDEVICE_OBJECT Physical() const { return static_cast<PDEVICE_OBJECT>(Context()); }
    const fw::PciResources& Resources() const { return resources_; }

protected:
    ~CPnpDevice() override;

private:
    NTSTATUS PassDown(PIRP irp);
    NTSTATUS FilterRequirements(PIRP irp);

    PDEVICE_OBJECT lower_ = nullptr;
    fw::PciResources resources_ {};
    bool haveResources_ = false;
    bool poweredDown_ = false; // stopped by a power request, started again at D0
};

} // namespace tp
