// What the power manager remembers of a device, for the host's power path.
#pragma once

#include "Internal.h"

namespace kernel::detail {

// The device power state the device's driver last reported with PoSetPowerState;
// D0 until it reports one (devices start powered). Any IRQL up to DISPATCH_LEVEL.
DEVICE_POWER_STATE RecordedPowerState(PDEVICE_OBJECT device);

} // namespace kernel::detail
