// Device objects created with a security descriptor in SDDL, and the descriptors the
// platform documents for device objects.
//
// The subset understood: "D:" with the optional "P" flag, then allow ACEs only,
// "(A;;rights;;;sid)", rights as GA, GR, GW, GX, FA, FR, FW, FX, SD, RC, WD, WO
// (concatenated) or a number ("0x1F01FF"), and a SID as an alias (SY, BA, BU, BG,
// WD, AU, IU, NU, AN, RC, LS, NS, PU, SO) or in "S-1-..." form. Anything else is
// refused with STATUS_INVALID_PARAMETER and no device is made.
//
// Users, as far as this layer models them: kernel callers are LocalSystem (SY); every
// user-mode caller of this one process is the same interactive user (WD, AU, IU, BU)
// and, unless the host says otherwise (kernel/Security.h), an administrator (BA). An
// open from user mode of a device with a descriptor is refused with
// STATUS_ACCESS_DENIED unless the descriptor's ACEs for those SIDs grant every right
// asked (generic rights mapped as for files). Devices made with IoCreateDevice keep
// no descriptor and are open to every caller.
#pragma once

#include <kernel/guiddef.h>
#include <kernel/io.h>

// A WCHAR literal in C (L"...") and in C++ (u"...").
#ifdef __cplusplus
#define LUMAGRAB_SDDL(s) u##s
#else
#define LUMAGRAB_SDDL(s) L##s
#endif

#define SDDL_DEVOBJ_KERNEL_ONLY LUMAGRAB_SDDL("D:P")
#define SDDL_DEVOBJ_SYS_ALL LUMAGRAB_SDDL("D:P(A;;GA;;;SY)")
#define SDDL_DEVOBJ_SYS_ALL_ADM_ALL LUMAGRAB_SDDL("D:P(A;;GA;;;SY)(A;;GA;;;BA)")
#define SDDL_DEVOBJ_SYS_ALL_ADM_RX LUMAGRAB_SDDL("D:P(A;;GA;;;SY)(A;;GRGX;;;BA)")
#define SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_R LUMAGRAB_SDDL("D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GR;;;WD)")
#define SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_RW_RES_R                                                           \
    LUMAGRAB_SDDL("D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)")
#define SDDL_DEVOBJ_SYS_ALL_ADM_RWX_WORLD_RWX_RES_RWX                                                        \
    LUMAGRAB_SDDL("D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGWGX;;;WD)(A;;GRGWGX;;;RC)")

EXTERN_C_START

// IoCreateDevice with a descriptor. A class GUID whose key
// "\Registry\Machine\System\CurrentControlSet\Control\Class\{GUID}\Properties" holds
// "Security" (REG_SZ, SDDL: this layer keeps descriptors as text), "DeviceType",
// "DeviceCharacteristics" or "Exclusive" (REG_DWORD) overrides the arguments, as an
// installed class's settings do. PASSIVE_LEVEL.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
    PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
    PCUNICODE_STRING DefaultSDDLString, LPCGUID DeviceClassGuid, PDEVICE_OBJECT* DeviceObject);

EXTERN_C_END
