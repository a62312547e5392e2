// I/O-control codes: how a code packs device type, function, transfer method and
// access. Shared by drivers and by user-mode callers of DeviceIoControl.
#pragma once

#include <common/Types.h>

#define FILE_DEVICE_CONTROLLER 0x00000004
#define FILE_DEVICE_SERIAL_PORT 0x0000001b
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_VIDEO 0x00000023
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define METHOD_DIRECT_TO_HARDWARE METHOD_IN_DIRECT
#define METHOD_DIRECT_FROM_HARDWARE METHOD_OUT_DIRECT

#define FILE_ANY_ACCESS 0
#define FILE_SPECIAL_ACCESS FILE_ANY_ACCESS
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

#define CTL_CODE(DeviceType, Function, Method, Access)                                                       \
    (((DWORD)(((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))))
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) ((((DWORD)(ctrlCode)) & 0xffff0000) >> 16)
#define METHOD_FROM_CTL_CODE(ctrlCode) (((DWORD)(ctrlCode)) & 3)
#define FUNCTION_FROM_CTL_CODE(ctrlCode) ((((DWORD)(ctrlCode)) >> 2) & 0xfff)
