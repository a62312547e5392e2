// Requests the layer's test drivers answer, shared by the drivers and the tests.
#pragma once

#include <common/IoControl.h>

#define KTEST_CODE(function, method) CTL_CODE(FILE_DEVICE_UNKNOWN, (function), (method), FILE_ANY_ACCESS)

// Echo: reports what the driver sees, answers min(first input ULONG, output length)
// bytes of 0xA0, 0xA1, ... (the whole output when the input is shorter than 4).
#define IOCTL_KTEST_ECHO_BUFFERED KTEST_CODE(0x800, METHOD_BUFFERED)
#define IOCTL_KTEST_ECHO_IN_DIRECT KTEST_CODE(0x801, METHOD_IN_DIRECT)
#define IOCTL_KTEST_ECHO_OUT_DIRECT KTEST_CODE(0x802, METHOD_OUT_DIRECT)
#define IOCTL_KTEST_ECHO_NEITHER KTEST_CODE(0x803, METHOD_NEITHER)
// The buffered echo without the report: what a request costs when the driver only
// answers.
#define IOCTL_KTEST_ECHO_QUIET KTEST_CODE(0x804, METHOD_BUFFERED)

// Pends; a DPC completes it with the output filled with 0x5A.
#define IOCTL_KTEST_PEND_DPC KTEST_CODE(0x810, METHOD_BUFFERED)
// Pends, cancelable; completed only by cancellation or cleanup.
#define IOCTL_KTEST_PEND_CANCELABLE KTEST_CODE(0x811, METHOD_BUFFERED)
// Queued for StartIo with the first input ULONG as its tag; StartIo keeps it current.
#define IOCTL_KTEST_STARTIO KTEST_CODE(0x812, METHOD_BUFFERED)
// Completes the current StartIo request and starts the next one.
#define IOCTL_KTEST_STARTIO_NEXT KTEST_CODE(0x813, METHOD_BUFFERED)

// Each commits one fault the layer must refuse.
#define IOCTL_KTEST_COMPLETE_TWICE KTEST_CODE(0x820, METHOD_BUFFERED)
#define IOCTL_KTEST_NOT_COMPLETED KTEST_CODE(0x821, METHOD_BUFFERED)
#define IOCTL_KTEST_PENDING_UNMARKED KTEST_CODE(0x822, METHOD_BUFFERED)
#define IOCTL_KTEST_MARKED_NOT_PENDING KTEST_CODE(0x823, METHOD_BUFFERED)
#define IOCTL_KTEST_INFORMATION_TOO_LARGE KTEST_CODE(0x824, METHOD_BUFFERED)
#define IOCTL_KTEST_POOL_LEAK KTEST_CODE(0x825, METHOD_BUFFERED)
#define IOCTL_KTEST_POOL_DOUBLE_FREE KTEST_CODE(0x826, METHOD_BUFFERED)
#define IOCTL_KTEST_POOL_WRONG_TAG KTEST_CODE(0x827, METHOD_BUFFERED)
#define IOCTL_KTEST_WAIT_AT_DISPATCH KTEST_CODE(0x828, METHOD_BUFFERED)
#define IOCTL_KTEST_RETURN_HOLDING_LOCK KTEST_CODE(0x829, METHOD_BUFFERED)
#define IOCTL_KTEST_RELEASE_UNHELD KTEST_CODE(0x82A, METHOD_BUFFERED)
#define IOCTL_KTEST_LOOKASIDE_OTHER_LIST KTEST_CODE(0x82B, METHOD_BUFFERED)
#define IOCTL_KTEST_FREE_SET_TIMER KTEST_CODE(0x82C, METHOD_BUFFERED)
#define IOCTL_KTEST_PAGED_AT_DISPATCH KTEST_CODE(0x82D, METHOD_BUFFERED)
#define IOCTL_KTEST_LOOKASIDE_DELETE_WITH_ENTRIES KTEST_CODE(0x82E, METHOD_BUFFERED)
#define IOCTL_KTEST_SPIN_LOCK_TWICE KTEST_CODE(0x82F, METHOD_BUFFERED)
#define IOCTL_KTEST_LEAVE_LINK KTEST_CODE(0x830, METHOD_BUFFERED)
#define IOCTL_KTEST_LEAVE_HANDLE KTEST_CODE(0x831, METHOD_BUFFERED)
#define IOCTL_KTEST_BUILT_INFORMATION_TOO_LARGE KTEST_CODE(0x832, METHOD_BUFFERED)
// A write of this many bytes answers 16 bytes more than it was given.
#define KTEST_OVERREPORTED_WRITE 3

// The interface class the test board's PnP driver registers on each of its devices and
// enables while the device is started.
#define KTESTPNP_INTERFACE_GUID_INIT                                                                         \
    {                                                                                                        \
        0x6d1c3a52, 0x8e07, 0x4b1f,                                                                          \
        {                                                                                                    \
            0x9a, 0x61, 0x2c, 0x5e, 0x73, 0x0d, 0x44, 0xb8                                                   \
        }                                                                                                    \
    }
