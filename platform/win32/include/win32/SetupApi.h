// Finding device interfaces from user mode, as the setup calls offer it: a snapshot of
// the enabled interfaces of one class, each with the "\\?\..." path CreateFileA opens.
// Only interface snapshots (DIGCF_DEVICEINTERFACE, with or without DIGCF_PRESENT: an
// interface the kernel layer lists is always present) of one class are offered; a
// device information element (SP_DEVINFO_DATA) is only filled in, never used to filter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <common/Guid.h>
#include <common/Types.h>

typedef void* HDEVINFO;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPINT_ACTIVE 0x00000001
#define SPINT_DEFAULT 0x00000002
#define SPINT_REMOVED 0x00000004

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize; // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), whatever the buffer's size
    CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

namespace win32 {

// One enabled interface as the kernel layer lists it.
struct DeviceInterface {
    std::string path; // "\\?\PCI#VEN_...#{guid}", what CreateFileA opens
    DWORD device = 0; // a number per device (PDO), from 1
};
// The enabled interfaces of a class; installed by the kernel layer at load (empty
// function: none). Returns the previous one.
using InterfaceLister = std::function<std::vector<DeviceInterface>(const GUID& interfaceClass)>;
InterfaceLister SetInterfaceLister(InterfaceLister lister);

} // namespace win32

// Fails with INVALID_HANDLE_VALUE: ERROR_INVALID_FLAGS for flags other than the ones
// above or without DIGCF_DEVICEINTERFACE, ERROR_INVALID_PARAMETER for a null class,
// DIGCF_ALLCLASSES or an enumerator.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
// ERROR_NO_MORE_ITEMS past the last one.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
    const GUID* InterfaceClassGuid, DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Asked with no buffer, answers ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData, DWORD DeviceInterfaceDetailDataSize,
    PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
