// The kernel's registry calls over the one registry store user mode also reads.
// Only keys under \Registry\Machine and \Registry\User are reachable; a path with a
// "." or ".." component is refused. Key handles keep the rights they were opened
// with, as user mode's do: reading a value needs KEY_QUERY_VALUE, changing one
// KEY_SET_VALUE.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <kernel/Hardware.h>
#include <kernel/Verifier.h>
#include <win32/HandleTable.h>
#include <win32/RegistryStore.h>

#include "Internal.h"
#include "IoManager.h"

namespace kernel::detail {
namespace {

// Turns what a driver names, a base selector with a path or an open key handle, into one absolute
// path, then reads or changes the store by that path and maps the store's error to an NTSTATUS.
// Resolve and KeyOf are the gates: the first confines paths, the second checks a handle's type and
// rights. Stored values reach drivers through DriverData, whether a query table or an information
// block asks for them. The hardware part derives per-function keys from the bus place and hands
// out software key numbers under one lock.
const std::u16string kMachine = u"\\Registry\\Machine";
const std::u16string kUser = u"\\Registry\\User";
const std::u16string kCurrentUser = u"\\Registry\\User\\CurrentUser";
const std::u16string kControlSet = u"\\Registry\\Machine\\System\\CurrentControlSet";
// The operating system's own version key, where RTL_REGISTRY_WINDOWS_NT points.
const std::u16string kVersionKey = u"\\Registry\\Machine\\Software\\Windows NT\\CurrentVersion";
// What the current hardware profile overlays on the control set.
const std::u16string kCurrentProfile = u"\\Registry\\Machine\\System\\CurrentControlSet\\Hardware "
                                       u"Profiles\\Current\\System\\CurrentControlSet";

// What a key handle refers to: a path and the rights granted, both fixed at open. It holds nothing
// of the store itself, so whether the key still exists shows only when a call uses the path.
class KeyObject : public win32::KernelObject {
public:
    KeyObject(std::u16string path, ACCESS_MASK access)
        : path(std::move(path))
        , access(access)
    {
    }
    const char* TypeName() const override { return "Key"; }
    const std::u16string path;
    const ACCESS_MASK access;
};

// The rights a key handle gets for the rights asked: generic rights mapped as user
// mode maps them.
ACCESS_MASK KeyAccess(ACCESS_MASK desired)
{
    // Only the low 16 bits, the key-specific rights, are taken over as asked; generic bits add
    // whole sets below. Asking 0x40000001 (GENERIC_WRITE and bit 0) keeps 1 and then gains
    // KEY_WRITE.
    ACCESS_MASK access = desired & 0x0000FFFFu;
    // MAXIMUM_ALLOWED gets everything, since no per-key security is consulted here that could give
    // a smaller maximum.
    if (desired & (MAXIMUM_ALLOWED | GENERIC_ALL))
        access |= KEY_ALL_ACCESS;
    if (desired & GENERIC_READ)
        access |= KEY_READ;
    if (desired & GENERIC_WRITE)
        access |= KEY_WRITE;
    return access;
}

// The key behind a handle, checked for type and for the rights `needed`.
NTSTATUS KeyOf(HANDLE handle, ACCESS_MASK needed, std::shared_ptr<KeyObject>& key)
{
    // The shared pointer keeps the object alive for the caller even if another thread closes the
    // handle meanwhile.
    std::shared_ptr<win32::KernelObject> object = win32::HandleTable::Instance().Lookup(handle);
    if (object == nullptr)
        return STATUS_INVALID_HANDLE;
    // Handles of other kinds live in the same table, so the cast tells a wrong kind of object from
    // a handle that names nothing.
    key = std::dynamic_pointer_cast<KeyObject>(object);
    if (key == nullptr)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // Every needed bit must be held, not just one of them. A `needed` of 0 accepts any key handle,
    // which RtlCheckRegistryKey and the root directory in OpenKey rely on.
    if ((key->access & needed) != needed)
        return STATUS_ACCESS_DENIED;
    return STATUS_SUCCESS;
}

// Folds ASCII letters only. That is enough for UnderRoot, whose roots are plain ASCII; other
// characters compare exactly.
char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// True when `path` is `root` or lies below it (whole components, any case).
bool UnderRoot(const std::u16string& path, const std::u16string& root)
{
    if (path.size() < root.size())
        return false;
    for (size_t i = 0; i < root.size(); ++i) {
        if (Upper(path[i]) != Upper(root[i]))
            return false;
    }
    // The match must end at a component boundary: \Registry\Machine\Software passes for the root
    // \Registry\Machine, but \Registry\MachineX does not, as an X follows the prefix.
    return path.size() == root.size() || path[root.size()] == u'\\';
}

// Looks at whole components between backslashes: "A\..\B" is split into "A", ".." and "B" and
// gives true, while "A\..b" gives false because "..b" is an ordinary name.
bool HasDotComponent(const std::u16string& path)
{
    size_t start = 0;
    // `start` may equal the size, for an empty path or one ending in a backslash. That gives one
    // empty part, which matches neither form, and then `start` passes the size and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string_view part(path.data() + start, end - start);
        if (part == u"." || part == u"..")
            return true;
        start = end + 1;
    }
    return false;
}

// Copies up to the terminator, so the text must have one. Null gives an empty string, which the
// callers take as "the base key itself" or as an empty value name.
std::u16string FromWide(PCWSTR text)
{
    if (text == nullptr)
        return {};
    std::u16string out;
    while (*text != 0)
        out += *text++;
    return out;
}

// The counted-string partner of FromWide: the buffer needs no terminator, and a null string or
// buffer gives the empty name.
std::u16string NameOf(const UNICODE_STRING* name)
{
    if (name == nullptr || name->Buffer == nullptr)
        return {};
    // Length counts bytes, so a Length of 10 gives 5 characters.
    return std::u16string(name->Buffer, name->Length / sizeof(WCHAR));
}

// An empty relative part returns the base unchanged, so no trailing backslash appears that would
// make a different path of the same key.
std::u16string Below(const std::u16string& base, const std::u16string& relative)
{
    return relative.empty() ? base : base + u"\\" + relative;
}

// The full path a registry call names. With RTL_REGISTRY_HANDLE, `path` is a key
// handle, which must carry the rights `needed`.
NTSTATUS Resolve(ULONG relativeTo, PCWSTR path, ACCESS_MASK needed, std::u16string& full)
{
    // The optional flag is no part of the base and would miss every case of the switch.
    // RtlQueryRegistryValues looks at it again itself when the key is absent.
    ULONG base = relativeTo & ~static_cast<ULONG>(RTL_REGISTRY_OPTIONAL);
    // This must come before FromWide: with a handle, `path` is not a pointer to text and reading
    // through it would fault.
    if (base & RTL_REGISTRY_HANDLE) {
        std::shared_ptr<KeyObject> key;
        if (NTSTATUS status = KeyOf(const_cast<PWSTR>(path), needed, key); !NT_SUCCESS(status))
            return status;
        // No root or dot check is needed here, since the paths stored in key objects were either
        // resolved at open or built below the control set.
        full = key->path;
        return STATUS_SUCCESS;
    }
    std::u16string relative = FromWide(path);
    switch (base) {
    case RTL_REGISTRY_ABSOLUTE:
        // Only an absolute path has to be given. For the other bases null means the base key
        // itself, as FromWide has made it empty.
        if (path == nullptr)
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        full = relative;
        break;
    case RTL_REGISTRY_SERVICES:
        full = Below(kControlSet + u"\\Services", relative);
        break;
    case RTL_REGISTRY_CONTROL:
        full = Below(kControlSet + u"\\Control", relative);
        break;
    case RTL_REGISTRY_WINDOWS_NT:
        full = Below(kVersionKey, relative);
        break;
    case RTL_REGISTRY_DEVICEMAP:
        full = Below(kMachine + u"\\Hardware\\DeviceMap", relative);
        break;
    case RTL_REGISTRY_USER:
        full = Below(kCurrentUser, relative);
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // Trailing backslashes go before the checks, so "\Registry\User\" and "\Registry\User" name
    // one key. A path of nothing but backslashes becomes empty and fails the root test.
    while (!full.empty() && full.back() == u'\\')
        full.pop_back();
    // Both tests look at the joined path, because a relative part such as "..\.." below Services
    // would still start with an allowed root as text. The dot test is what stops it from naming a
    // key elsewhere.
    if (!(UnderRoot(full, kMachine) || UnderRoot(full, kUser)) || HasDotComponent(full))
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    return STATUS_SUCCESS;
}

// The store answers 0 for success. An error without a line of its own here becomes
// STATUS_UNSUCCESSFUL, so drivers cannot tell such errors apart.
NTSTATUS FromError(LONG error)
{
    if (error == 0)
        return STATUS_SUCCESS;
    if (error == 2 || error == 3)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (error == 1018)
        return STATUS_DELETE_PENDING;
    return STATUS_UNSUCCESSFUL;
}

// A value's bytes as a driver sees them: strings in UTF-16 with their terminators.
std::vector<uint8_t> DriverData(const win32::RegistryValue& value)
{
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        std::u16string text = Widen(value.Text());
        // The terminator is counted in the size: "abc" becomes 4 units, 8 bytes.
        text.push_back(u'\0');
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        return std::vector<uint8_t>(bytes, bytes + text.size() * sizeof(char16_t));
    }
    std::vector<uint8_t> data = value.Utf16Data();
    if (value.type == REG_MULTI_SZ) {
        // Strips zero units in whole pairs of bytes. An "A" is stored as 41 00 and stays, because
        // only its second byte is zero.
        while (data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0)
            data.resize(data.size() - 2);
        // Exactly two zero units end the list, one for the last string and one for the list,
        // however many were stored. An empty list becomes these 4 bytes alone.
        data.insert(data.end(), { 0, 0, 0, 0 });
    }
    return data;
}

// Stores a value where a direct table entry points. What `entryContext` must be depends on the
// type that arrives: a UNICODE_STRING for the three string types, otherwise a plain buffer of at
// least a ULONG.
NTSTATUS StoreDirect(ULONG type, const void* data, ULONG length, PVOID entryContext)
{
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        auto* target = static_cast<PUNICODE_STRING>(entryContext);
        ULONG text = length;
        // `text` is the byte count to keep: a REG_SZ of "abc" arrives as 8 bytes and keeps 6. A
        // REG_MULTI_SZ keeps its own closing zeros, as they are part of the list.
        if (type != REG_MULTI_SZ && text >= sizeof(WCHAR))
            text -= sizeof(WCHAR); // without the terminator
        // Rounds an odd length down to whole characters, so the terminator written below lands
        // right behind the last one.
        text &= ~static_cast<ULONG>(1);
        if (text + sizeof(WCHAR) > 0xFFFF)
            return STATUS_BUFFER_TOO_SMALL; // no counted string holds it
        // A null Buffer asks for one to be allocated. It comes from pool and is not freed here:
        // the driver owns it from then on. A Buffer already set is the driver's own, with
        // MaximumLength as its limit.
        if (target->Buffer == nullptr) {
            target->Buffer = static_cast<PWSTR>(
                ExAllocatePoolWithTag(PagedPool, text + sizeof(WCHAR), 0x53676552)); // "RegS"
            if (target->Buffer == nullptr)
                return STATUS_NO_MEMORY;
            target->MaximumLength = static_cast<USHORT>(text + sizeof(WCHAR));
        } else if (text + sizeof(WCHAR) > target->MaximumLength) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        // Both paths above made sure of room for the text and one more character, so writing the
        // terminator stays within the buffer. Length leaves the terminator out.
        std::memcpy(target->Buffer, data, text);
        target->Buffer[text / sizeof(WCHAR)] = 0;
        target->Length = static_cast<USHORT>(text);
        return STATUS_SUCCESS;
    }
    // Values of up to 4 bytes are copied without reading the buffer first, so a driver need not
    // prepare it for a REG_DWORD.
    if (length <= sizeof(ULONG)) {
        std::memcpy(entryContext, data, length);
        return STATUS_SUCCESS;
    }
    // Larger values: the first LONG holds minus the buffer's size.
    LONG size = -*static_cast<LONG*>(entryContext);
    // A buffer starting with -16 holds 16 bytes: a 12-byte value is copied and a 20-byte one
    // refused. A positive first LONG gives a negative size, so it is refused too.
    if (size < static_cast<LONG>(length))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(entryContext, data, length);
    return STATUS_SUCCESS;
}

// Hands one value to one table entry, in one of three ways: stored directly, split into strings
// with a routine call for each, or passed whole to the routine. Stored values and defaults both
// come through here, so the entry's flags mean the same for both.
NTSTATUS Deliver(
    PRTL_QUERY_REGISTRY_TABLE entry, PWSTR name, ULONG type, const void* data, ULONG length, PVOID context)
{
    if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT)
        return StoreDirect(type, data, length, entry->EntryContext);
    if (type == REG_MULTI_SZ && !(entry->Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        const auto* text = static_cast<const WCHAR*>(data);
        size_t count = length / sizeof(WCHAR);
        size_t i = 0;
        // An empty string ends the list. For "ab", "c" in 6 units, the routine gets 6 bytes at
        // unit 0, then 4 bytes at unit 3, and unit 5 is the closing zero. An empty list makes no
        // call at all.
        while (i < count && text[i] != 0) {
            size_t n = 0;
            while (i + n < count && text[i + n] != 0)
                ++n;
            NTSTATUS status = entry->QueryRoutine(name, REG_SZ, const_cast<WCHAR*>(text + i),
                static_cast<ULONG>((n + 1) * sizeof(WCHAR)), context, entry->EntryContext);
            // The first failing routine ends the list, and its status goes back to the driver as
            // the result of the whole query.
            if (!NT_SUCCESS(status))
                return status;
            i += n + 1;
        }
        return STATUS_SUCCESS;
    }
    // For a stored value `data` points into a temporary copy that goes away after this call, so a
    // routine has to copy what it wants to keep.
    return entry->QueryRoutine(name, type, const_cast<void*>(data), length, context, entry->EntryContext);
}

// A value's information block of the given class, its fixed part `header` bytes;
// false for a class there is none of.
bool ValueInformation(const std::u16string& name, const win32::RegistryValue& value,
    KEY_VALUE_INFORMATION_CLASS informationClass, std::vector<uint8_t>& out, ULONG& header)
{
    std::vector<uint8_t> data = DriverData(value);
    ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    // Emptied first so that each resize below fills with zeros: padding and fields not set then
    // read as 0.
    out.clear();
    switch (informationClass) {
    case KeyValuePartialInformation: {
        // The offset of the trailing array, not the structure's size, which would also count the
        // array's placeholder element and padding.
        header = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        out.resize(header + data.size());
        // Taken only after the resize, which may move the storage.
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(out.data());
        info->TitleIndex = 0;
        info->Type = value.type;
        info->DataLength = static_cast<ULONG>(data.size());
        std::memcpy(out.data() + header, data.data(), data.size());
        break;
    }
    case KeyValueBasicInformation: {
        header = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
        out.resize(header + nameBytes);
        auto* info = reinterpret_cast<PKEY_VALUE_BASIC_INFORMATION>(out.data());
        info->TitleIndex = 0;
        info->Type = value.type;
        info->NameLength = nameBytes;
        std::memcpy(out.data() + header, name.data(), nameBytes);
        break;
    }
    case KeyValueFullInformation: {
        header = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
        // Rounds the data's start up to a multiple of 8. With a header of 20 bytes and a name of
        // 6, 26 + 7 = 33 is cut to 32, and bytes 26 to 31 stay zero.
        ULONG dataOffset = (header + nameBytes + 7) & ~7u;
        out.resize(dataOffset + data.size());
        auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(out.data());
        info->TitleIndex = 0;
        info->Type = value.type;
        info->DataOffset = dataOffset;
        info->DataLength = static_cast<ULONG>(data.size());
        info->NameLength = nameBytes;
        std::memcpy(out.data() + header, name.data(), nameBytes);
        std::memcpy(out.data() + dataOffset, data.data(), data.size());
        break;
    }
    default:
        // `header` is left as it was; the callers turn this into STATUS_INVALID_PARAMETER before
        // they use it.
        return false;
    }
    return true;
}

// Writes an information block as the query calls answer: the size needed always, the
// fixed part alone when the rest does not fit.
NTSTATUS Answer(
    const std::vector<uint8_t>& out, ULONG header, PVOID buffer, ULONG length, PULONG resultLength)
{
    if (resultLength != nullptr)
        *resultLength = static_cast<ULONG>(out.size());
    // Tested before the null buffer, so a driver may ask for the size with no buffer and a length
    // of 0: it gets this status and the size in `resultLength`.
    if (length < header)
        return STATUS_BUFFER_TOO_SMALL;
    if (buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    // With a 12-byte header and 8 bytes of data, lengths 12 to 19 get the header only, and 20 gets
    // it all. The header already tells the lengths of what is missing.
    if (length < out.size()) {
        std::memcpy(buffer, out.data(), header);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, out.data(), out.size());
    return STATUS_SUCCESS;
}

// A function's instance key below the control set: Enum\PCI\<hardware id>\<instance>,
// the hardware id as IoGetDeviceProperty names it, the instance its place on the bus
// ("bus&device&function"), so the same board in the same slot finds its settings
// again after a reload.
std::u16string InstancePath(HardwareFunction* function)
{
    // Room for the longest result: a backslash, three numbers of up to 10 digits, two ampersands
    // and the terminator make 34. Bus 0, device 3, function 1 gives "\0&3&1".
    char place[48];
    std::snprintf(place, sizeof place, "\\%u&%u&%u", function->BusNumber(), function->DeviceNumber(),
        function->FunctionNumber());
    return Widen("Enum\\" + HardwareId(function) + place);
}

// The function's software key below Control\Class: "<class>\NNNN", kept in the
// instance key's "Driver" value once given. The class is named by the function's
// class code; NNNN is the first number its class has not given yet.
NTSTATUS DriverKeyOf(HardwareFunction* function, const std::u16string& instance, std::u16string& driverKey)
{
    static std::mutex assignLock; // two first opens give one number
    std::lock_guard<std::mutex> hold(assignLock);
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    std::u16string instanceKey = kControlSet + u"\\" + instance;
    win32::RegistryValue value;
    // A number once given is used again, so the function keeps its software key. A value of
    // another type or an empty one counts as not given.
    if (store.GetValue(instanceKey, u"Driver", value) == 0 && value.type == REG_SZ && !value.Text().empty()) {
        driverKey = Widen(value.Text());
        // The text becomes part of a path below Control\Class, so one with a dot component is not
        // used. The code goes on, gives a new number and writes it over the old value.
        if (!HasDotComponent(driverKey))
            return STATUS_SUCCESS;
    }
    uint32_t classCode = 0;
    function->ReadConfig(PCI_CFG_REVISION_ID, 4, classCode); // the revision, then the class code
    char name[32];
    // Keeps the upper 16 bits, the base class and subclass, and drops the programming interface
    // and revision: 0x02000001 gives "PCI_CC_0200". Revisions of one board thus share a class key.
    std::snprintf(name, sizeof name, "PCI_CC_%04X", (classCode >> 16) & 0xFFFF);
    std::u16string classKey = kControlSet + u"\\Control\\Class\\" + Widen(name);
    // Stops at 9999 so that the number keeps its four digits; when all are taken, the loop ends in
    // STATUS_INSUFFICIENT_RESOURCES.
    for (unsigned index = 0; index < 10000; ++index) {
        char number[8];
        std::snprintf(number, sizeof number, "%04u", index);
        // An existing key marks its number as taken: with 0000 and 0001 there, the function gets
        // 0002.
        if (store.KeyExists(classKey + u"\\" + Widen(number)))
            continue;
        std::string text = std::string(name) + "\\" + number;
        // The number is taken once its key exists: made here, under the lock.
        if (LONG error = store.CreateKey(classKey + u"\\" + Widen(number)))
            return FromError(error);
        if (LONG error = store.CreateKey(instanceKey))
            return FromError(error);
        if (LONG error = store.SetValue(instanceKey, u"Driver", win32::RegistryValue::String(text)))
            return FromError(error);
        driverKey = Widen(text);
        return STATUS_SUCCESS;
    }
    return STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace

// Whether the function's settings turn on message-signaled interrupts. It is opt-in: a missing
// value, another type or a wrong size all count as no.
bool MsiSupported(HardwareFunction* function)
{
    const std::u16string path = kControlSet + u"\\" + InstancePath(function)
        + u"\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
    win32::RegistryValue value;
    // The size test guards the copy of 4 bytes below, as the type alone does not prove how many
    // bytes are stored.
    if (win32::RegistryStore::Instance().GetValue(path, u"MSISupported", value) != 0
        || value.type != REG_DWORD || value.data.size() != 4)
        return false;
    ULONG supported = 0;
    std::memcpy(&supported, value.data.data(), 4);
    return supported != 0;
}

// Gives the path relative to Control\Class, not a full one. The first call for a function may
// create keys, as it then assigns the number.
NTSTATUS DeviceDriverKey(HardwareFunction* function, std::u16string& key)
{
    return DriverKeyOf(function, InstancePath(function), key);
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

// Walks the driver's table and gives each entry its value, its default or nothing. The table is
// walked twice: once to collect the rights needed, then to read, so a handle lacking a right is
// refused before any routine has run.
NTSTATUS RtlQueryRegistryValues(
    ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context, PVOID)
{
    if (!CheckIrql(PASSIVE_LEVEL, "RtlQueryRegistryValues"))
        return STATUS_UNSUCCESSFUL;
    if (QueryTable == nullptr)
        return STATUS_INVALID_PARAMETER;
    // A table that deletes what it read changes the key: a handle must allow that too.
    ACCESS_MASK needed = KEY_QUERY_VALUE;
    // The table ends at the entry with neither routine nor name, so it must have one; a missing
    // end would send both loops past it.
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable;
         entry->QueryRoutine != nullptr || entry->Name != nullptr; ++entry) {
        if (entry->Flags & RTL_QUERY_REGISTRY_DELETE)
            needed |= KEY_SET_VALUE;
    }
    std::u16string base;
    if (NTSTATUS status = Resolve(RelativeTo, Path, needed, base); !NT_SUCCESS(status))
        return status;
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    if (!store.KeyExists(base)) {
        // An optional key that is not there is no error: nothing is read, nothing defaulted.
        return (RelativeTo & RTL_REGISTRY_OPTIONAL) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The key that named entries read from. A subkey entry moves it and it stays there for the
    // entries that follow, until another subkey entry or the top-key flag moves it again.
    std::u16string key = base;
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable;
         entry->QueryRoutine != nullptr || entry->Name != nullptr; ++entry) {
        if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY)
            key = base;
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            std::u16string subkey = FromWide(entry->Name);
            // Resolve has only checked the base path, so the subkey's name needs its own dot test
            // before it is joined on.
            if (HasDotComponent(subkey))
                return STATUS_OBJECT_PATH_SYNTAX_BAD;
            // Always below the base, never below the previous subkey: entries "A" and then "B"
            // read base\A and base\B.
            key = Below(base, subkey);
            if (!store.KeyExists(key))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            // Without a routine the entry only selects the key for those after it.
            if (entry->QueryRoutine == nullptr)
                continue;
        }
        if (entry->Name == nullptr || (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY)) {
            // Every value of the key, through the routine.
            if (entry->QueryRoutine == nullptr)
                continue;
            std::vector<std::u16string> names;
            std::vector<std::pair<std::string, win32::RegistryValue>> values;
            // The values are gathered before the first routine is called, so the walk does not
            // depend on what a routine does to the key.
            store.EnumerateValues(Narrow(key.data(), key.size()), values);
            for (auto& [valueName, value] : values) {
                std::u16string wideName = Widen(valueName);
                std::vector<uint8_t> data = DriverData(value);
                NTSTATUS status = Deliver(entry, wideName.data(), value.type, data.data(),
                    static_cast<ULONG>(data.size()), Context);
                if (!NT_SUCCESS(status))
                    return status;
            }
            continue;
        }
        std::u16string name = FromWide(entry->Name);
        win32::RegistryValue value;
        // Any error here, not just a missing value, leads on to the required test and the default
        // below.
        if (store.GetValue(key, name, value) == 0) {
            std::vector<uint8_t> data = DriverData(value);
            NTSTATUS status = Deliver(
                entry, entry->Name, value.type, data.data(), static_cast<ULONG>(data.size()), Context);
            if (!NT_SUCCESS(status))
                return status;
            // Deleted only after the delivery succeeded, so a routine that fails leaves the value
            // in place for another try.
            if (entry->Flags & RTL_QUERY_REGISTRY_DELETE)
                store.DeleteValue(key, name);
            continue;
        }
        // Tested before the default, so a required entry fails even when its table entry carries
        // one.
        if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // REG_NONE means that no default is given: the entry is passed over without an error and
        // its routine is not called.
        if (entry->DefaultType == REG_NONE)
            continue;
        // A length of 0 is worked out for the two single-string types only: L"abc" gives (3 + 1) *
        // 2 = 8 bytes. Defaults of other types must state their length.
        ULONG length = entry->DefaultLength;
        if (length == 0 && (entry->DefaultType == REG_SZ || entry->DefaultType == REG_EXPAND_SZ)
            && entry->DefaultData != nullptr)
            length = static_cast<ULONG>(
                (FromWide(static_cast<PCWSTR>(entry->DefaultData)).size() + 1) * sizeof(WCHAR));
        NTSTATUS status
            = Deliver(entry, entry->Name, entry->DefaultType, entry->DefaultData, length, Context);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Writes one value, given as UTF-16 data of the stated type. A null name becomes the empty name,
// and null data is accepted with a length of 0.
NTSTATUS RtlWriteRegistryValue(
    ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength)
{
    if (!CheckIrql(PASSIVE_LEVEL, "RtlWriteRegistryValue"))
        return STATUS_UNSUCCESSFUL;
    if (ValueData == nullptr && ValueLength > 0)
        return STATUS_INVALID_PARAMETER;
    std::u16string key;
    if (NTSTATUS status = Resolve(RelativeTo, Path, KEY_SET_VALUE, key); !NT_SUCCESS(status))
        return status;
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    // A path names a key made on the way; a handle's key must still be there.
    if (!(RelativeTo & RTL_REGISTRY_HANDLE)) {
        if (LONG error = store.CreateKey(key))
            return FromError(error);
    }
    return FromError(store.SetValue(
        key, FromWide(ValueName), win32::RegistryValue::FromUtf16Data(ValueType, ValueData, ValueLength)));
}

// Needs the right to set values when given a handle, since deleting a value changes the key.
// Unlike writing, it makes no key on the way.
NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName)
{
    if (!CheckIrql(PASSIVE_LEVEL, "RtlDeleteRegistryValue"))
        return STATUS_UNSUCCESSFUL;
    std::u16string key;
    if (NTSTATUS status = Resolve(RelativeTo, Path, KEY_SET_VALUE, key); !NT_SUCCESS(status))
        return status;
    return FromError(win32::RegistryStore::Instance().DeleteValue(key, FromWide(ValueName)));
}

// Asks for no rights, so any key handle will do. A handle can still get "not found", because its
// key may have gone since it was opened.
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    std::u16string key;
    if (NTSTATUS status = Resolve(RelativeTo, Path, 0, key); !NT_SUCCESS(status))
        return status;
    return win32::RegistryStore::Instance().KeyExists(key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// With a handle, the path is that of the handle's own key and the handle must carry
// KEY_CREATE_SUB_KEY.
NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    std::u16string key;
    if (NTSTATUS status = Resolve(RelativeTo, Path, KEY_CREATE_SUB_KEY, key); !NT_SUCCESS(status))
        return status;
    return FromError(win32::RegistryStore::Instance().CreateKey(key));
}

// The one place where key handles are made, so each is also noted as a driver's handle.
// `KeyHandle` is written only on success.
static NTSTATUS NewKeyHandle(const std::u16string& path, ACCESS_MASK access, PHANDLE KeyHandle)
{
    HANDLE handle = win32::HandleTable::Instance().Insert(std::make_shared<KeyObject>(path, access));
    if (handle == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    *KeyHandle = handle;
    // Done after the insert, as there is no handle to note before it.
    NoteDriverHandle(handle);
    return STATUS_SUCCESS;
}

// Shared by opening and creating. It joins the name to the root directory if there is one,
// resolves the result as an absolute path, makes or looks up the key, and returns a handle with
// the mapped rights.
static NTSTATUS OpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
    bool create, PULONG Disposition)
{
    if (KeyHandle == nullptr || ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string name(
        ObjectAttributes->ObjectName->Buffer, ObjectAttributes->ObjectName->Length / sizeof(WCHAR));
    if (ObjectAttributes->RootDirectory != nullptr) {
        std::shared_ptr<KeyObject> root;
        // The root only lends its path, so it needs to be a key handle but needs no particular
        // right.
        if (NTSTATUS status = KeyOf(ObjectAttributes->RootDirectory, 0, root); !NT_SUCCESS(status))
            return status;
        if (!name.empty() && name.front() == u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD; // a name below a root is relative
        name = Below(root->path, name);
    }
    // ObjectName is counted while Resolve reads terminated text, hence the added terminator. A
    // zero inside the name ends the path there.
    std::u16string nameCopy = name + u'\0';
    std::u16string path;
    // The joined path goes through the same root and dot checks as any absolute one, so a relative
    // name with ".." is refused too.
    if (NTSTATUS status = Resolve(RTL_REGISTRY_ABSOLUTE, nameCopy.data(), 0, path); !NT_SUCCESS(status))
        return status;
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    bool created = false;
    if (create) {
        // `created` tells a new key from one that was there, which the caller learns through
        // Disposition.
        if (LONG error = store.CreateKey(path, &created))
            return FromError(error);
    } else if (!store.KeyExists(path)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (Disposition != nullptr)
        *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return NewKeyHandle(path, KeyAccess(DesiredAccess), KeyHandle);
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwOpenKey"))
        return STATUS_UNSUCCESSFUL;
    return OpenKey(KeyHandle, DesiredAccess, ObjectAttributes, false, nullptr);
}

// The unnamed parameters (title index, class and create options) have no effect: every key is made
// in the same way.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
    PUNICODE_STRING, ULONG, PULONG Disposition)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwCreateKey"))
        return STATUS_UNSUCCESSFUL;
    return OpenKey(KeyHandle, DesiredAccess, ObjectAttributes, true, Disposition);
}

// Copies the value into a block of the class asked for, then lets Answer fit it to the buffer. A
// missing value is reported before an unsupported class or a short buffer.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
    KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
    PULONG ResultLength)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwQueryValueKey"))
        return STATUS_UNSUCCESSFUL;
    std::shared_ptr<KeyObject> key;
    if (NTSTATUS status = KeyOf(KeyHandle, KEY_QUERY_VALUE, key); !NT_SUCCESS(status))
        return status;
    std::u16string name = NameOf(ValueName);
    win32::RegistryValue value;
    if (LONG error = win32::RegistryStore::Instance().GetValue(key->path, name, value))
        return FromError(error);
    std::vector<uint8_t> out;
    ULONG header = 0;
    if (!ValueInformation(name, value, KeyValueInformationClass, out, header))
        return STATUS_INVALID_PARAMETER;
    return Answer(out, header, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
    KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
    PULONG ResultLength)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwEnumerateValueKey"))
        return STATUS_UNSUCCESSFUL;
    std::shared_ptr<KeyObject> key;
    if (NTSTATUS status = KeyOf(KeyHandle, KEY_QUERY_VALUE, key); !NT_SUCCESS(status))
        return status;
    std::vector<std::pair<std::string, win32::RegistryValue>> values;
    // Lists the values anew on each call, so an index means the same value only while the key's
    // values stay as they are.
    if (LONG error = win32::RegistryStore::Instance().EnumerateValues(
            Narrow(key->path.data(), key->path.size()), values))
        return FromError(error);
    // A driver counts up from 0 until it gets this status; a key without values gives it at index
    // 0.
    if (Index >= values.size())
        return STATUS_NO_MORE_ENTRIES;
    std::vector<uint8_t> out;
    ULONG header = 0;
    if (!ValueInformation(
            Widen(values[Index].first), values[Index].second, KeyValueInformationClass, out, header))
        return STATUS_INVALID_PARAMETER;
    return Answer(out, header, KeyValueInformation, Length, ResultLength);
}

// Describes one subkey by its place in the list. It needs the right to enumerate subkeys, which is
// separate from the right to read values.
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
    PVOID KeyInformation, ULONG Length, PULONG ResultLength)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwEnumerateKey"))
        return STATUS_UNSUCCESSFUL;
    std::shared_ptr<KeyObject> key;
    if (NTSTATUS status = KeyOf(KeyHandle, KEY_ENUMERATE_SUB_KEYS, key); !NT_SUCCESS(status))
        return status;
    std::vector<std::u16string> names;
    if (LONG error = win32::RegistryStore::Instance().EnumerateSubkeys(key->path, names))
        return FromError(error);
    if (Index >= names.size())
        return STATUS_NO_MORE_ENTRIES;
    const std::u16string& name = names[Index];
    const auto nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    std::vector<uint8_t> out;
    ULONG header = 0;
    switch (KeyInformationClass) {
    case KeyBasicInformation: {
        header = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
        // The resize zeroes the block, so the fields not set here, such as the last write time,
        // read as 0.
        out.resize(header + nameBytes);
        auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(out.data());
        info->NameLength = nameBytes;
        std::memcpy(out.data() + header, name.data(), nameBytes);
        break;
    }
    case KeyNodeInformation: {
        header = FIELD_OFFSET(KEY_NODE_INFORMATION, Name);
        out.resize(header + nameBytes);
        auto* info = reinterpret_cast<PKEY_NODE_INFORMATION>(out.data());
        // ClassLength stays 0 from the resize: keys have no class string here, and the offset
        // points at none.
        info->ClassOffset = 0xFFFFFFFFu;
        info->NameLength = nameBytes;
        std::memcpy(out.data() + header, name.data(), nameBytes);
        break;
    }
    case KeyFullInformation: {
        // Of the subkey at the index, as ZwQueryKey of it would answer.
        const std::u16string path = key->path + u"\\" + name;
        std::vector<std::u16string> subkeys;
        std::vector<std::pair<std::string, win32::RegistryValue>> values;
        if (LONG error = win32::RegistryStore::Instance().EnumerateSubkeys(path, subkeys))
            return FromError(error);
        if (LONG error
            = win32::RegistryStore::Instance().EnumerateValues(Narrow(path.data(), path.size()), values))
            return FromError(error);
        // The header is the whole answer for this class, so Answer gives either all of it or
        // STATUS_BUFFER_TOO_SMALL, never a partial block.
        header = FIELD_OFFSET(KEY_FULL_INFORMATION, Class);
        out.resize(header);
        auto* info = reinterpret_cast<PKEY_FULL_INFORMATION>(out.data());
        info->ClassOffset = 0xFFFFFFFFu;
        info->SubKeys = static_cast<ULONG>(subkeys.size());
        info->Values = static_cast<ULONG>(values.size());
        // The maxima start at the resize's 0 and count bytes without terminators: subkeys "ab" and
        // "abcd" give 8. Without subkeys the value stays 0.
        for (const auto& subkey : subkeys)
            info->MaxNameLen = std::max(info->MaxNameLen, static_cast<ULONG>(subkey.size() * sizeof(WCHAR)));
        for (const auto& [valueName, value] : values) {
            info->MaxValueNameLen = std::max(
                info->MaxValueNameLen, static_cast<ULONG>(Widen(valueName).size() * sizeof(WCHAR)));
            // Measured on the driver's form of the data, terminators included, so a buffer of this
            // size holds the data ZwEnumerateValueKey returns: "abc" counts as 8.
            info->MaxValueDataLen
                = std::max(info->MaxValueDataLen, static_cast<ULONG>(DriverData(value).size()));
        }
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return Answer(out, header, KeyInformation, Length, ResultLength);
}

NTSTATUS ZwSetValueKey(
    HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwSetValueKey"))
        return STATUS_UNSUCCESSFUL;
    // Null data is allowed with a size of 0, which sets a value without data.
    if (Data == nullptr && DataSize > 0)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<KeyObject> key;
    if (NTSTATUS status = KeyOf(KeyHandle, KEY_SET_VALUE, key); !NT_SUCCESS(status))
        return status;
    std::u16string name = NameOf(ValueName);
    return FromError(win32::RegistryStore::Instance().SetValue(
        key->path, name, win32::RegistryValue::FromUtf16Data(Type, Data, DataSize)));
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwDeleteValueKey"))
        return STATUS_UNSUCCESSFUL;
    std::shared_ptr<KeyObject> key;
    // The same right as for setting a value; a handle opened only for reading gets
    // STATUS_ACCESS_DENIED.
    if (NTSTATUS status = KeyOf(KeyHandle, KEY_SET_VALUE, key); !NT_SUCCESS(status))
        return status;
    return FromError(win32::RegistryStore::Instance().DeleteValue(key->path, NameOf(ValueName)));
}

// Opens a function's own settings key or its software key, creating it if needed, so that a first
// open finds an empty key rather than an error.
NTSTATUS IoOpenDeviceRegistryKey(
    PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey"))
        return STATUS_UNSUCCESSFUL;
    // Only the bus's own device of a function has an instance in the Enum tree.
    HardwareFunction* function = nullptr;
    if (DeviceObject != nullptr) {
        DeviceNode* node = NodeOf(DeviceObject);
        // The node's deleted flag and function are read together under the I/O lock, so they
        // belong to the same moment.
        std::lock_guard<std::mutex> hold(IoLock());
        if (!node->deleted)
            function = node->function;
    }
    // Reached with a null device, a deleted one or one that has no hardware function of its own.
    if (function == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The profile flag is combined with the key type, so it is taken off before the comparison and
    // read separately below.
    ULONG which = DevInstKeyType & ~static_cast<ULONG>(PLUGPLAY_REGKEY_CURRENT_HWPROFILE);
    if ((which != PLUGPLAY_REGKEY_DEVICE && which != PLUGPLAY_REGKEY_DRIVER) || DevInstRegKey == nullptr)
        return STATUS_INVALID_PARAMETER;
    bool profile = (DevInstKeyType & PLUGPLAY_REGKEY_CURRENT_HWPROFILE) != 0;
    std::u16string instance = InstancePath(function);
    std::u16string path;
    if (which == PLUGPLAY_REGKEY_DEVICE) {
        // The profile only swaps the front of the path; the instance below it is the same in both
        // trees.
        path = (profile ? kCurrentProfile : kControlSet) + u"\\" + instance + u"\\Device Parameters";
    } else {
        std::u16string driverKey;
        // The first open for a function assigns its number here. It is recorded below the control
        // set even when the profile's key is asked for, so both trees use the same number.
        if (NTSTATUS status = DriverKeyOf(function, instance, driverKey); !NT_SUCCESS(status))
            return status;
        path = (profile ? kCurrentProfile : kControlSet) + u"\\Control\\Class\\" + driverKey;
    }
    if (LONG error = win32::RegistryStore::Instance().CreateKey(path))
        return FromError(error);
    return NewKeyHandle(path, KeyAccess(DesiredAccess), DevInstRegKey);
}

} // extern "C"
