// Requests the fidelity test driver answers, shared by the driver and its tests.
#pragma once

#include <win32/IoControl.h>

#define KFID_CODE(function, method) CTL_CODE(FILE_DEVICE_UNKNOWN, (function), (method), FILE_ANY_ACCESS)

// Completes at once with the NTSTATUS given as the first input word.
#define IOCTL_KFID_COMPLETE_WITH KFID_CODE(0x900, METHOD_BUFFERED)
// Input KFidTimerEvent: references the user's event and sets it from the DPC of a
// one-shot timer due `milliseconds` from now.
#define IOCTL_KFID_TIMER_EVENT KFID_CODE(0x901, METHOD_BUFFERED)

struct KFidTimerEvent {
    HANDLE event;
    LONG milliseconds;
};
