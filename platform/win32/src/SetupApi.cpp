// Device interface snapshots for user mode: the kernel layer lists the enabled
// interfaces of a class; a snapshot keeps that list until it is destroyed.
#include <win32/SetupApi.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <win32/Errors.h>

namespace win32 {
namespace {

// Keeps snapshots of a class's interfaces behind handles. SetupDiGetClassDevsA asks the installed
// lister once and stores its answer in g_sets; enumeration then gives out member numbers, the
// detail call turns such a number back into a path, and SetupDiDestroyDeviceInfoList frees the
// snapshot. This one lock guards both the lister and the table, and callers hold it while they
// read a snapshot, so a destroy on another thread cannot free it mid-read.
std::mutex g_lock;
// May be empty; a snapshot taken then has no interfaces.
InterfaceLister g_lister;

// Not changed once it is in the table, so member numbers stay valid as long as the handle does.
struct InterfaceSet {
    GUID interfaceClass;
    std::vector<DeviceInterface> interfaces;
};
// Snapshots by handle; a handle not in the table is refused.
std::map<HDEVINFO, std::unique_ptr<InterfaceSet>> g_sets;

bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace

// Returns the old lister so that a caller can put it back. Snapshots already taken keep their
// lists.
InterfaceLister SetInterfaceLister(InterfaceLister lister)
{
    std::lock_guard<std::mutex> hold(g_lock);
    InterfaceLister previous = std::move(g_lister);
    g_lister = std::move(lister);
    return previous;
}

} // namespace win32

using namespace win32;

HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND, DWORD Flags)
{
    const DWORD known
        = DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
    // DIGCF_DEVICEINTERFACE is required, and DIGCF_PRESENT is accepted without changing the list:
    // 0x10 and 0x12 pass, 0x02 alone fails. DIGCF_ALLCLASSES gets through here and is refused
    // below with another error.
    if ((Flags & ~known) != 0 || (Flags & DIGCF_DEVICEINTERFACE) == 0
        || (Flags & (DIGCF_DEFAULT | DIGCF_PROFILE)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    if (ClassGuid == nullptr || (Flags & DIGCF_ALLCLASSES) != 0 || Enumerator != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_unique<InterfaceSet>();
    set->interfaceClass = *ClassGuid;
    std::lock_guard<std::mutex> hold(g_lock);
    // The lister runs with g_lock held, so it must not call back into these functions: std::mutex
    // is not recursive.
    if (g_lister)
        set->interfaces = g_lister(*ClassGuid);
    // The handle is the snapshot's address, read before the move empties set. It serves as a map
    // key and is not dereferenced.
    HDEVINFO handle = set.get();
    g_sets[handle] = std::move(set);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS. The output structures are written
// only after the checks have passed.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
    const GUID* InterfaceClassGuid, DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_sets.find(DeviceInfoSet);
    if (found == g_sets.end())
        return Fail(ERROR_INVALID_HANDLE);
    if (DeviceInterfaceData == nullptr || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (InterfaceClassGuid == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const InterfaceSet& set = *found->second;
    // The snapshot holds one class: another class has no members.
    if (!SameGuid(*InterfaceClassGuid, set.interfaceClass) || MemberIndex >= set.interfaces.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    DeviceInterfaceData->InterfaceClassGuid = set.interfaceClass;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    // One-based, so a zeroed structure does not pass for a member: index 0 gives 1, which the
    // detail call maps back to interfaces[0].
    DeviceInterfaceData->Reserved = MemberIndex + 1;
    if (DeviceInfoData != nullptr) {
        DeviceInfoData->ClassGuid = set.interfaceClass;
        DeviceInfoData->DevInst = set.interfaces[MemberIndex].device;
        DeviceInfoData->Reserved = 0;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData, DWORD DeviceInterfaceDetailDataSize,
    PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_sets.find(DeviceInfoSet);
    if (found == g_sets.end())
        return Fail(ERROR_INVALID_HANDLE);
    const InterfaceSet& set = *found->second;
    if (DeviceInterfaceData == nullptr || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // Reserved names the member an enumeration of this snapshot gave.
    ULONG_PTR member = DeviceInterfaceData->Reserved;
    if (member == 0 || member > set.interfaces.size())
        return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // No buffer goes with a size of 0 only; a buffer carries its structure's size.
    if ((DeviceInterfaceDetailData == nullptr) != (DeviceInterfaceDetailDataSize == 0))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInterfaceDetailData != nullptr
        && (DeviceInterfaceDetailDataSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
            || DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)))
        return Fail(ERROR_INVALID_USER_BUFFER);
    const DeviceInterface& entry = set.interfaces[member - 1];
    // The header up to DevicePath, the characters and the terminating null: with DevicePath at
    // offset 4, a 20-character path needs 4 + 20 + 1 = 25 bytes.
    DWORD needed
        = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + entry.path.size() + 1);
    // Written before the size check, so a call that fails with ERROR_INSUFFICIENT_BUFFER still
    // tells the caller how much to allocate.
    if (RequiredSize != nullptr)
        *RequiredSize = needed;
    if (DeviceInfoData != nullptr) {
        DeviceInfoData->ClassGuid = set.interfaceClass;
        DeviceInfoData->DevInst = entry.device;
        DeviceInfoData->Reserved = 0;
    }
    // needed is at least 1, so a size of 0 ends here and the copy below does not meet a null
    // buffer.
    if (DeviceInterfaceDetailDataSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(DeviceInterfaceDetailData->DevicePath, entry.path.c_str(), entry.path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The table owns the snapshot, so erasing the entry also frees it.
    if (g_sets.erase(DeviceInfoSet) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
