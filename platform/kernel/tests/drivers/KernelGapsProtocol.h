// What the device-key and power test driver keeps per device, shared with its tests:
// the extension of its functional device starts with this record.
#pragma once

#include <kernel/ntddk.h>

struct KGapsDevice {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT lower;
    // Power requests that reached the top of the stack, the last one's minor and state.
    LONG powerIrps;
    UCHAR lastPowerMinor;
    POWER_STATE lastPowerState;
    // What PoSetPowerState answered (the state recorded before) at the last SET_POWER.
    DEVICE_POWER_STATE previousRecorded;
    // A QUERY_POWER the driver holds until its DPC completes it.
    PIRP heldQuery;
    KDPC completeDpc;
};
