// Device interfaces: a PDO's interfaces of a class, each a symbolic link the I/O
// manager owns while enabled, and the user-mode list of enabled ones (SetupApi.h).
#include <kernel/ntddk.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <kernel/Hardware.h>
#include <win32/SetupApi.h>

#include "Internal.h"
#include "IoManager.h"

namespace kernel::detail {
namespace {

// One registered interface, kept whether enabled or not until ForgetDeviceInterfaces drops it. The
// pdo is a plain pointer that takes no reference, so the record must go before the device does.
struct InterfaceRecord {
    GUID interfaceClass;
    PDEVICE_OBJECT pdo;
    std::u16string link; // "\??\PCI#...#{guid}[\reference]", as registered
    bool enabled = false;
    uint64_t order; // registration order: the user-mode list keeps it
};

// Guards g_interfaces and g_nextOrder. IoSetDeviceInterfaceState holds it while creating or
// deleting a link, so nothing called from there may take it again.
std::mutex g_interfaceLock;
// By the link's lower-case spelling.
std::map<std::u16string, InterfaceRecord> g_interfaces;
uint64_t g_nextOrder;

// Folds only A to Z, so names that differ in the case of other letters remain different keys.
std::u16string Lower(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

std::string GuidText(const GUID& guid)
{
    // 32 hex digits, 4 dashes and 2 braces make 38 characters, which fit with the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
        static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
        guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::u16string FromUnicode(PCUNICODE_STRING text)
{
    // Length counts bytes and the buffer need not be terminated.
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

std::vector<win32::DeviceInterface> EnabledInterfaces(const GUID& interfaceClass)
{
    std::lock_guard<std::mutex> hold(g_interfaceLock);
    // g_interfaces is sorted by name, so the matches are sorted again by registration order. Each
    // record has its own order value, so no entry replaces another.
    std::map<uint64_t, win32::DeviceInterface> ordered;
    // The listing numbers its devices (PDOs) from 1, in the order it meets them.
    std::map<uint64_t, PDEVICE_OBJECT> pdos;
    for (const auto& [key, record] : g_interfaces) {
        if (!record.enabled || std::memcmp(&record.interfaceClass, &interfaceClass, sizeof(GUID)) != 0)
            continue;
        // "\??\X" is "\\?\X" to user mode.
        std::u16string rest = record.link.substr(4);
        ordered[record.order] = win32::DeviceInterface { "\\\\?\\" + Narrow(rest.data(), rest.size()), 0 };
        pdos[record.order] = record.pdo;
    }
    std::vector<win32::DeviceInterface> list;
    std::map<PDEVICE_OBJECT, DWORD> numbers;
    for (auto& [order, entry] : ordered) {
        // emplace leaves the number of a PDO already met as it is: interfaces of PDOs A, B, A get
        // 1, 2, 1. The numbers hold for this one list only and can differ in the next.
        auto number = numbers.emplace(pdos[order], static_cast<DWORD>(numbers.size() + 1)).first;
        entry.device = number->second;
        list.push_back(std::move(entry));
    }
    return list;
}

// Exists for its constructor: initializing the static g_registration hands EnabledInterfaces to
// the user-mode side, with no explicit setup call.
struct ListerRegistration {
    ListerRegistration() { win32::SetInterfaceLister(EnabledInterfaces); }
};
ListerRegistration g_registration;

} // namespace

void ForgetDeviceInterfaces(PDEVICE_OBJECT pdo)
{
    // Links are collected under the lock and deleted after it is released. The records go first,
    // so IoSetDeviceInterfaceState can no longer find the names; disabled interfaces have no link
    // to delete.
    std::vector<std::u16string> links;
    {
        std::lock_guard<std::mutex> hold(g_interfaceLock);
        for (auto it = g_interfaces.begin(); it != g_interfaces.end();) {
            if (it->second.pdo != pdo) {
                ++it;
                continue;
            }
            if (it->second.enabled)
                links.push_back(it->second.link);
            it = g_interfaces.erase(it);
        }
    }
    for (const std::u16string& link : links)
        DeleteLayerLink(link);
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
    PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoRegisterDeviceInterface"))
        return STATUS_UNSUCCESSFUL;
    if (PhysicalDeviceObject == nullptr || InterfaceClassGuid == nullptr || SymbolicLinkName == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Interfaces belong to devices the PnP manager knows: the bus driver's PDO.
    DeviceNode* node = NodeOf(PhysicalDeviceObject);
    // The device must have a hardware function and no device below it; one stacked on top of
    // another is refused.
    if (node->function == nullptr || node->lower != nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    std::u16string reference;
    if (ReferenceString != nullptr && ReferenceString->Length > 0) {
        reference = FromUnicode(ReferenceString);
        // The reference becomes the last component of the link, so a separator inside it would add
        // further components.
        if (reference.find_first_of(u"\\/") != std::u16string::npos)
            return STATUS_INVALID_PARAMETER;
    }
    // "\??\PCI#VEN_v&DEV_d&SUBSYS_s&REV_r#bus&device&function#{guid}[\reference]"
    std::string id = HardwareId(node->function);
    // Replacing the separators keeps the hardware id within a single component of the link.
    for (char& c : id)
        if (c == '\\')
            c = '#';
    // Three numbers of up to 10 digits, 4 separators and the terminator need at most 35 bytes.
    char place[48];
    std::snprintf(place, sizeof place, "#%u&%u&%u#", node->function->BusNumber(),
        node->function->DeviceNumber(), node->function->FunctionNumber());
    std::u16string link = u"\\??\\" + Widen(id + place + GuidText(*InterfaceClassGuid));
    if (!reference.empty())
        link += u"\\" + reference;
    size_t bytes = link.size() * sizeof(WCHAR);
    if (bytes + sizeof(WCHAR) > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    // Allocated before the record is added, so a failure here leaves nothing registered. The
    // caller owns this copy and must free it, for instance with RtlFreeUnicodeString; registering
    // a known interface again allocates another.
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), 0x49766544));
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, link.c_str(), bytes + sizeof(WCHAR));
    {
        // Registered again, the same interface answers the same name.
        std::lock_guard<std::mutex> hold(g_interfaceLock);
        std::u16string key = Lower(link);
        // A known name keeps its record, including its enabled state and its place in the order.
        if (g_interfaces.count(key) == 0)
            g_interfaces[key]
                = InterfaceRecord { *InterfaceClassGuid, PhysicalDeviceObject, link, false, g_nextOrder++ };
    }
    SymbolicLinkName->Buffer = buffer;
    SymbolicLinkName->Length = static_cast<USHORT>(bytes);
    SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoSetDeviceInterfaceState"))
        return STATUS_UNSUCCESSFUL;
    if (SymbolicLinkName == nullptr || SymbolicLinkName->Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(g_interfaceLock);
    // The key is folded as at registration, so the caller's spelling may differ in the case of A
    // to Z.
    auto found = g_interfaces.find(Lower(FromUnicode(SymbolicLinkName)));
    if (found == g_interfaces.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    InterfaceRecord& record = found->second;
    if (Enable) {
        // This status is informational and passes NT_SUCCESS, so enabling twice does not look like
        // a failure to the driver. Disabling twice returns an error code.
        if (record.enabled)
            return STATUS_OBJECT_NAME_EXISTS;
        // The flag is set only once the link exists, so after a failure the interface stays
        // disabled and can be enabled later. Holding the lock across both steps keeps two callers
        // from creating the same link.
        NTSTATUS status = CreateLayerLink(record.link, record.pdo);
        if (!NT_SUCCESS(status))
            return status;
        record.enabled = true;
        return STATUS_SUCCESS;
    }
    if (!record.enabled)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    DeleteLayerLink(record.link);
    record.enabled = false;
    return STATUS_SUCCESS;
}

} // extern "C"
