/* Requests the C test driver answers, shared by the driver (C) and its tests (C++). */
#pragma once

#include <common/IoControl.h>

#define KCDRV_CODE(function, method, access) CTL_CODE(FILE_DEVICE_UNKNOWN, (function), (method), (access))

/* Buffered: the output receives each input byte plus one; needs no access right. */
#define IOCTL_KCDRV_BUFFERED KCDRV_CODE(0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
/* In direct, needs write access: the device reads the output buffer (through its MDL)
   and succeeds with its length only if it holds the same bytes as the input. */
#define IOCTL_KCDRV_IN_DIRECT KCDRV_CODE(0x801, METHOD_IN_DIRECT, FILE_WRITE_ACCESS)
/* Out direct, needs read access: the device fills the output buffer (through its MDL)
   with the first input byte plus the offset of each byte. */
#define IOCTL_KCDRV_OUT_DIRECT KCDRV_CODE(0x802, METHOD_OUT_DIRECT, FILE_READ_ACCESS)
/* Neither: answers the smaller of the two lengths in Information and touches neither buffer. A C
   driver has no __try, so it never dereferences an unprobed user address. */
#define IOCTL_KCDRV_NEITHER KCDRV_CODE(0x803, METHOD_NEITHER, FILE_ANY_ACCESS)
/* Needs both rights: input KcDrvEvent, the user's event the driver keeps referenced and
   sets each time it queues a request (a null handle lets the event go). */
#define IOCTL_KCDRV_SHARE_EVENT KCDRV_CODE(0x810, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
/* Queued in a cancel-safe queue, holding the remove lock until it completes. */
#define IOCTL_KCDRV_QUEUE KCDRV_CODE(0x811, METHOD_BUFFERED, FILE_ANY_ACCESS)
/* Completes the oldest queued request with success; the output ULONG says whether
   there was one. */
#define IOCTL_KCDRV_DEQUEUE KCDRV_CODE(0x812, METHOD_BUFFERED, FILE_ANY_ACCESS)

typedef struct KcDrvEvent {
    HANDLE event;
} KcDrvEvent;
