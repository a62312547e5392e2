// Device objects with a security descriptor: the SDDL subset drivers pass to
// IoCreateDeviceSecure, the class's registry overrides, and the check of a user-mode
// open against the descriptor's allow ACEs.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <kernel/Security.h>
#include <kernel/Verifier.h>
#include <win32/RegistryStore.h>

#include "Internal.h"

namespace kernel::detail {
namespace {

// The rights of a file object, and generic rights mapped onto them.
constexpr ACCESS_MASK kFileRead = 0x00120089;
constexpr ACCESS_MASK kFileWrite = 0x00120116;
constexpr ACCESS_MASK kFileExecute = 0x001200A0;
constexpr ACCESS_MASK kFileAll = 0x001F01FF;
constexpr ACCESS_MASK kGenericRead = 0x80000000u;
constexpr ACCESS_MASK kGenericWrite = 0x40000000u;
constexpr ACCESS_MASK kGenericExecute = 0x20000000u;
constexpr ACCESS_MASK kGenericAll = 0x10000000u;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000u;

// Clears the four generic bits and ORs in the file rights each stands for, so requests and ACE
// masks can be compared bit by bit. For example 0xC0000000 (read and write) becomes 0x00120089 |
// 0x00120116 = 0x0012019F.
ACCESS_MASK MapGeneric(ACCESS_MASK mask)
{
    ACCESS_MASK mapped = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
    if (mask & kGenericRead)
        mapped |= kFileRead;
    if (mask & kGenericWrite)
        mapped |= kFileWrite;
    if (mask & kGenericExecute)
        mapped |= kFileExecute;
    if (mask & kGenericAll)
        mapped |= kFileAll;
    return mapped;
}

struct Ace {
    // Kept as parsed, generic bits included; CheckUserModeOpen maps it at each check.
    ACCESS_MASK mask;
    std::string sid; // alias ("BA") or "S-1-..."
};

// An empty list is not the same as having no descriptor: with no ACEs every request for a right is
// denied, while a device missing from g_descriptors is open.
struct Descriptor {
    std::vector<Ace> aces;
};

const char* const kSidAliases[]
    = { "SY", "BA", "BU", "BG", "WD", "AU", "IU", "NU", "AN", "RC", "LS", "NS", "PU", "SO" };

// Accepts either one number or a run of two-letter codes, never a mix. On false, mask may already
// hold some of the bits.
bool ParseRights(const std::string& text, ACCESS_MASK& mask)
{
    mask = 0;
    if (text.empty())
        return false;
    if (text[0] >= '0' && text[0] <= '9') {
        char* end = nullptr;
        // Base 0 takes decimal, 0x hex and leading-zero octal. The 64-bit result lets a value over
        // 32 bits be seen and refused instead of truncated.
        unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        if (end == nullptr || *end != '\0' || value > 0xFFFFFFFFull)
            return false;
        mask = static_cast<ACCESS_MASK>(value);
        return true;
    }
    static const std::pair<const char*, ACCESS_MASK> kRights[] = {
        { "GA", kGenericAll },
        { "GR", kGenericRead },
        { "GW", kGenericWrite },
        { "GX", kGenericExecute },
        { "FA", kFileAll },
        { "FR", kFileRead },
        { "FW", kFileWrite },
        { "FX", kFileExecute },
        { "SD", 0x00010000 },
        { "RC", 0x00020000 },
        { "WD", 0x00040000 },
        { "WO", 0x00080000 },
    };
    if (text.size() % 2 != 0)
        return false;
    // Codes are read in pairs, so "GRGW" gives 0x80000000 | 0x40000000 = 0xC0000000. The even
    // length checked above guarantees two characters at each step.
    for (size_t i = 0; i < text.size(); i += 2) {
        bool known = false;
        for (const auto& [name, right] : kRights)
            if (text.compare(i, 2, name) == 0) {
                mask |= right;
                known = true;
            }
        if (!known)
            return false;
    }
    return true;
}

bool ValidSid(const std::string& sid)
{
    for (const char* alias : kSidAliases)
        if (sid == alias)
            return true;
    // S-1-<authority>-<sub>...: digits between dashes, at least one sub-authority.
    if (sid.rfind("S-1-", 0) != 0)
        return false;
    int parts = 0;
    size_t at = 4;
    // at may equal the size after a trailing dash; the loop must still run then, so that "S-1-5-"
    // is refused for its empty last part.
    while (at <= sid.size()) {
        size_t dash = sid.find('-', at);
        size_t end = dash == std::string::npos ? sid.size() : dash;
        if (end == at || sid.find_first_not_of("0123456789", at) < end)
            return false;
        ++parts;
        if (dash == std::string::npos)
            break;
        at = dash + 1;
    }
    // The authority counts as a part: "S-1-5" has one and fails, "S-1-5-18" has two and passes.
    return parts >= 2;
}

// The subset of SDDL kernel/wdmsec.h describes; false for anything else.
bool ParseSddl(const std::string& text, Descriptor& descriptor)
{
    descriptor.aces.clear();
    if (text.rfind("D:", 0) != 0)
        return false;
    size_t at = 2;
    if (at < text.size() && text[at] == 'P')
        ++at;
    while (at < text.size()) {
        if (text[at] != '(')
            return false;
        size_t close = text.find(')', at);
        if (close == std::string::npos)
            return false;
        std::vector<std::string> fields;
        size_t start = at + 1;
        for (;;) {
            size_t semicolon = text.find(';', start);
            // A semicolon past the closing parenthesis belongs to the next ACE, so the last field
            // ends at the parenthesis.
            if (semicolon == std::string::npos || semicolon > close) {
                fields.push_back(text.substr(start, close - start));
                break;
            }
            fields.push_back(text.substr(start, semicolon - start));
            start = semicolon + 1;
        }
        Ace ace;
        // Only type, rights and SID may be filled: "A;;GA;;;SY" splits into "A", "", "GA", "", "",
        // "SY".
        if (fields.size() != 6 || fields[0] != "A" || !fields[1].empty() || !fields[3].empty()
            || !fields[4].empty() || !ParseRights(fields[2], ace.mask) || !ValidSid(fields[5]))
            return false;
        ace.sid = fields[5];
        descriptor.aces.push_back(ace);
        at = close + 1;
    }
    return true;
}

std::mutex g_securityLock;
std::map<PDEVICE_OBJECT, Descriptor> g_descriptors; // g_securityLock
std::atomic<bool> g_callerIsAdministrator { true };

// Compares alias text only. Any other SID, such as SY or one in S-1- form, adds nothing to a
// user-mode caller's rights.
bool UserModeCallerHas(const std::string& sid)
{
    if (sid == "WD" || sid == "AU" || sid == "IU" || sid == "BU")
        return true;
    return sid == "BA" && g_callerIsAdministrator.load();
}

std::u16string GuidText(const GUID& guid)
{
    // The braced text is 38 characters plus the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
        guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return Widen(text);
}

// What the installed class says, where it says it.
struct ClassSettings {
    std::string sddl;
    // These flags tell a stored 0, which overrides the driver's value, from a value that is
    // absent.
    bool hasType = false, hasCharacteristics = false, hasExclusive = false;
    ULONG type = 0, characteristics = 0, exclusive = 0;
};

ClassSettings ReadClassSettings(const GUID& guid)
{
    ClassSettings settings;
    const std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
        + GuidText(guid) + u"\\Properties";
    auto& store = win32::RegistryStore::Instance();
    win32::RegistryValue value;
    if (store.GetValue(path, u"Security", value) == 0 && value.type == 1 /* REG_SZ */)
        settings.sddl = value.Text();
    auto dword = [&](const char16_t* name, bool& has, ULONG& out) {
        if (store.GetValue(path, name, value) == 0
            && value.type == 4 /* REG_DWORD */ && value.data.size() == 4) {
            has = true;
            std::memcpy(&out, value.data.data(), 4);
        }
    };
    dword(u"DeviceType", settings.hasType, settings.type);
    dword(u"DeviceCharacteristics", settings.hasCharacteristics, settings.characteristics);
    dword(u"Exclusive", settings.hasExclusive, settings.exclusive);
    return settings;
}

} // namespace

NTSTATUS CheckUserModeOpen(PDEVICE_OBJECT device, ACCESS_MASK desired, ACCESS_MASK& granted)
{
    granted = 0;
    const bool maximum = (desired & kMaximumAllowed) != 0;
    // MAXIMUM_ALLOWED is a request mode, not a right; left in, it would count as a right no ACE
    // had allowed.
    const ACCESS_MASK wanted = MapGeneric(desired & ~kMaximumAllowed);
    std::lock_guard<std::mutex> hold(g_securityLock);
    auto it = g_descriptors.find(device);
    if (it == g_descriptors.end()) {
        // No descriptor: the device is open to every caller for whatever it asks.
        granted = wanted | (maximum ? kFileAll : 0);
        return STATUS_SUCCESS;
    }
    // Rights add up over all matching ACEs, so their order doesn't matter. If only GR is allowed,
    // a GENERIC_WRITE request leaves 0x00120116 & ~0x00120089 = 0x116 and is denied.
    ACCESS_MASK allowed = 0;
    for (const Ace& ace : it->second.aces)
        if (UserModeCallerHas(ace.sid))
            allowed |= MapGeneric(ace.mask);
    // What is asked by name must all be allowed; MAXIMUM_ALLOWED then takes the rest of
    // what the descriptor allows this caller, and fails only when that is nothing.
    if ((wanted & ~allowed) != 0 || (maximum && allowed == 0))
        return STATUS_ACCESS_DENIED;
    granted = maximum ? allowed : wanted;
    return STATUS_SUCCESS;
}

// Destroys the descriptor that the device's SecurityDescriptor points to, and from then on
// CheckUserModeOpen treats the address as open to everyone, so this belongs at the end of the
// device's life. An entry left behind would apply to a later device at the same address.
void ForgetDeviceSecurity(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> hold(g_securityLock);
    g_descriptors.erase(device);
}

} // namespace kernel::detail

// Returns the previous setting so a caller can restore it. It affects later checks, not access
// already granted.
bool kernel::SetUserModeCallerIsAdministrator(bool administrator)
{
    return detail::g_callerIsAdministrator.exchange(administrator);
}

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
    PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
    PCUNICODE_STRING DefaultSDDLString, LPCGUID DeviceClassGuid, PDEVICE_OBJECT* DeviceObject)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoCreateDeviceSecure"))
        return STATUS_UNSUCCESSFUL;
    if (DefaultSDDLString == nullptr || DefaultSDDLString->Buffer == nullptr || DeviceObject == nullptr)
        return STATUS_INVALID_PARAMETER;
    Descriptor descriptor;
    // The driver's own string must parse even when the class would replace it, and both are parsed
    // before the device exists, so a bad string leaves nothing to undo.
    if (!ParseSddl(Narrow(DefaultSDDLString), descriptor))
        return STATUS_INVALID_PARAMETER;
    if (DeviceClassGuid != nullptr) {
        ClassSettings settings = ReadClassSettings(*DeviceClassGuid);
        // Parsed into a separate object because ParseSddl clears its output first and a failure
        // would lose the driver's descriptor.
        Descriptor installed;
        // A class setting this layer cannot read leaves the driver's own in force.
        if (!settings.sddl.empty() && ParseSddl(settings.sddl, installed))
            descriptor = installed;
        if (settings.hasType)
            DeviceType = settings.type;
        if (settings.hasCharacteristics)
            DeviceCharacteristics = settings.characteristics;
        if (settings.hasExclusive)
            Exclusive = settings.exclusive != 0;
    }
    NTSTATUS status = IoCreateDevice(DriverObject, DeviceExtensionSize, DeviceName, DeviceType,
        DeviceCharacteristics, Exclusive, DeviceObject);
    if (!NT_SUCCESS(status))
        return status;
    std::lock_guard<std::mutex> hold(g_securityLock);
    // std::map never moves its elements, so the address stored in the device stays valid until
    // ForgetDeviceSecurity erases the entry. A container that relocates elements would break this.
    Descriptor& kept = g_descriptors[*DeviceObject];
    kept = std::move(descriptor);
    (*DeviceObject)->SecurityDescriptor = &kept;
    return STATUS_SUCCESS;
}

} // extern "C"
