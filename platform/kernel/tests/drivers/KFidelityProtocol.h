// Requests the fidelity test driver answers, shared by the driver and its tests.
#pragma once

#include <common/IoControl.h>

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

// Queued in a cancel-safe queue, holding the device's remove lock until it completes;
// refused with STATUS_DELETE_PENDING once the device is retired.
#define IOCTL_KFID_QUEUE KFID_CODE(0x910, METHOD_BUFFERED)
// Completes the oldest queued request; the output ULONG says whether there was one.
#define IOCTL_KFID_DEQUEUE KFID_CODE(0x911, METHOD_BUFFERED)
// Pends; a work item releases the remove lock and waits for every queued request,
// then completes it.
#define IOCTL_KFID_RETIRE KFID_CODE(0x912, METHOD_BUFFERED)
// METHOD_NEITHER: probes the input for reading and the output for writing (ULONG
// aligned) inside __try, then copies the input's bytes, each plus one, to the output.
// A bad buffer completes with the status raised.
#define IOCTL_KFID_PROBE_NEITHER KFID_CODE(0x920, METHOD_NEITHER)
// METHOD_NEITHER: locks the output's pages with MmProbeAndLockPages inside __try and
// fills them with 0x3C through the system address.
#define IOCTL_KFID_LOCK_NEITHER KFID_CODE(0x921, METHOD_NEITHER)
