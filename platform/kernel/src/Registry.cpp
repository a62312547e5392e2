// The kernel's registry calls over the one registry store user mode also reads.
// Only keys under \Registry\Machine are reachable; a path with ".." is refused.
#include <cstring>
#include <memory>

#include <kernel/Verifier.h>
#include <win32/HandleTable.h>
#include <win32/RegistryStore.h>

#include "Internal.h"

namespace kernel::detail {
namespace {

const std::u16string kMachine = u"\\Registry\\Machine";

class KeyObject : public win32::KernelObject {
public:
    explicit KeyObject(std::u16string path) : path(std::move(path)) {}
    const char* TypeName() const override { return "Key"; }
    std::u16string path;
};

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t a = text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - 32) : text[i];
        char16_t b = prefix[i] >= u'a' && prefix[i] <= u'z' ? static_cast<char16_t>(prefix[i] - 32) : prefix[i];
        if (a != b)
            return false;
    }
    return true;
}

std::u16string FromWide(PCWSTR text)
{
    if (text == nullptr)
        return {};
    std::u16string out;
    while (*text != 0)
        out += *text++;
    return out;
}

// The full path of a registry call, or empty when it is refused.
std::u16string Resolve(ULONG relativeTo, PCWSTR path)
{
    std::u16string relative = (relativeTo & RTL_REGISTRY_HANDLE) ? std::u16string() : FromWide(path);
    std::u16string full;
    switch (relativeTo & ~static_cast<ULONG>(RTL_REGISTRY_OPTIONAL)) {
    case RTL_REGISTRY_ABSOLUTE:
        full = relative;
        break;
    case RTL_REGISTRY_SERVICES:
        full = kMachine + u"\\System\\CurrentControlSet\\Services\\" + relative;
        break;
    case RTL_REGISTRY_CONTROL:
        full = kMachine + u"\\System\\CurrentControlSet\\Control\\" + relative;
        break;
    case RTL_REGISTRY_DEVICEMAP:
        full = kMachine + u"\\Hardware\\DeviceMap\\" + relative;
        break;
    default:
        if (relativeTo & RTL_REGISTRY_HANDLE) {
            auto key = win32::HandleTable::Instance().LookupAs<KeyObject>(const_cast<PWSTR>(path));
            if (key == nullptr)
                return {};
            full = key->path;
            break;
        }
        ReportGap("RtlQueryRegistryValues (this RelativeTo)");
        return {};
    }
    while (!full.empty() && full.back() == u'\\')
        full.pop_back();
    if (!StartsWithNoCase(full, kMachine) || (full.size() > kMachine.size() && full[kMachine.size()] != u'\\'))
        return {};
    if (full.find(u"\\..") != std::u16string::npos || full.find(u"..\\") != std::u16string::npos)
        return {};
    return full;
}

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
        text.push_back(u'\0');
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        return std::vector<uint8_t>(bytes, bytes + text.size() * sizeof(char16_t));
    }
    std::vector<uint8_t> data = value.Utf16Data();
    if (value.type == REG_MULTI_SZ) {
        while (data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0)
            data.resize(data.size() - 2);
        data.insert(data.end(), {0, 0, 0, 0});
    }
    return data;
}

NTSTATUS StoreDirect(ULONG type, const void* data, ULONG length, PVOID entryContext)
{
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        auto* target = static_cast<PUNICODE_STRING>(entryContext);
        ULONG text = length;
        if (type != REG_MULTI_SZ && text >= sizeof(WCHAR))
            text -= sizeof(WCHAR);  // without the terminator
        if (target->Buffer == nullptr) {
            target->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, text + sizeof(WCHAR), 0x53676552));  // "RegS"
            if (target->Buffer == nullptr)
                return STATUS_NO_MEMORY;
            target->MaximumLength = static_cast<USHORT>(text + sizeof(WCHAR));
        } else if (text + sizeof(WCHAR) > target->MaximumLength) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(target->Buffer, data, text);
        target->Buffer[text / sizeof(WCHAR)] = 0;
        target->Length = static_cast<USHORT>(text);
        return STATUS_SUCCESS;
    }
    if (length <= sizeof(ULONG)) {
        std::memcpy(entryContext, data, length);
        return STATUS_SUCCESS;
    }
    // Larger values: the first LONG holds minus the buffer's size.
    LONG size = -*static_cast<LONG*>(entryContext);
    if (size < static_cast<LONG>(length))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(entryContext, data, length);
    return STATUS_SUCCESS;
}

NTSTATUS Deliver(PRTL_QUERY_REGISTRY_TABLE entry, PWSTR name, ULONG type, const void* data, ULONG length, PVOID context)
{
    if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT)
        return StoreDirect(type, data, length, entry->EntryContext);
    if (type == REG_MULTI_SZ && !(entry->Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        const auto* text = static_cast<const WCHAR*>(data);
        size_t count = length / sizeof(WCHAR);
        size_t i = 0;
        while (i < count && text[i] != 0) {
            size_t n = 0;
            while (i + n < count && text[i + n] != 0)
                ++n;
            NTSTATUS status = entry->QueryRoutine(name, REG_SZ, const_cast<WCHAR*>(text + i),
                                                  static_cast<ULONG>((n + 1) * sizeof(WCHAR)), context, entry->EntryContext);
            if (!NT_SUCCESS(status))
                return status;
            i += n + 1;
        }
        return STATUS_SUCCESS;
    }
    return entry->QueryRoutine(name, type, const_cast<void*>(data), length, context, entry->EntryContext);
}

}  // namespace
}  // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context, PVOID)
{
    if (!CheckIrql(PASSIVE_LEVEL, "RtlQueryRegistryValues"))
        return STATUS_UNSUCCESSFUL;
    std::u16string base = Resolve(RelativeTo, Path);
    if (base.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    if (!store.KeyExists(base))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::u16string key = base;
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; entry->QueryRoutine != nullptr || entry->Name != nullptr; ++entry) {
        if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY)
            key = base;
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            key = base + u"\\" + FromWide(entry->Name);
            if (!store.KeyExists(key))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            if (entry->QueryRoutine == nullptr)
                continue;
        }
        if (entry->Name == nullptr || (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY)) {
            // Every value of the key, through the routine.
            if (entry->QueryRoutine == nullptr)
                continue;
            std::vector<std::u16string> names;
            std::vector<std::pair<std::string, win32::RegistryValue>> values;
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
        if (store.GetValue(key, name, value) == 0) {
            std::vector<uint8_t> data = DriverData(value);
            NTSTATUS status = Deliver(entry, entry->Name, value.type, data.data(), static_cast<ULONG>(data.size()), Context);
            if (!NT_SUCCESS(status))
                return status;
            if (entry->Flags & RTL_QUERY_REGISTRY_DELETE)
                store.DeleteValue(key, name);
            continue;
        }
        if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (entry->DefaultType == REG_NONE)
            continue;
        ULONG length = entry->DefaultLength;
        if (length == 0 && (entry->DefaultType == REG_SZ || entry->DefaultType == REG_EXPAND_SZ) && entry->DefaultData != nullptr)
            length = static_cast<ULONG>((FromWide(static_cast<PCWSTR>(entry->DefaultData)).size() + 1) * sizeof(WCHAR));
        NTSTATUS status = Deliver(entry, entry->Name, entry->DefaultType, entry->DefaultData, length, Context);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength)
{
    std::u16string key = Resolve(RelativeTo, Path);
    if (key.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    if (LONG error = store.CreateKey(key))
        return FromError(error);
    return FromError(store.SetValue(key, FromWide(ValueName), win32::RegistryValue::FromUtf16Data(ValueType, ValueData, ValueLength)));
}

NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName)
{
    std::u16string key = Resolve(RelativeTo, Path);
    if (key.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    return FromError(win32::RegistryStore::Instance().DeleteValue(key, FromWide(ValueName)));
}

NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    std::u16string key = Resolve(RelativeTo, Path);
    if (key.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    return win32::RegistryStore::Instance().KeyExists(key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    std::u16string key = Resolve(RelativeTo, Path);
    if (key.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    return FromError(win32::RegistryStore::Instance().CreateKey(key));
}

static NTSTATUS OpenKey(PHANDLE KeyHandle, POBJECT_ATTRIBUTES ObjectAttributes, bool create, PULONG Disposition)
{
    if (KeyHandle == nullptr || ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string name(ObjectAttributes->ObjectName->Buffer, ObjectAttributes->ObjectName->Length / sizeof(WCHAR));
    std::u16string path;
    if (ObjectAttributes->RootDirectory != nullptr) {
        auto root = win32::HandleTable::Instance().LookupAs<KeyObject>(ObjectAttributes->RootDirectory);
        if (root == nullptr)
            return STATUS_INVALID_HANDLE;
        path = name.empty() ? root->path : root->path + u"\\" + name;
        name = path;
    }
    std::u16string nameCopy = name + u'\0';
    path = Resolve(RTL_REGISTRY_ABSOLUTE, nameCopy.data());
    if (path.empty())
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    bool created = false;
    if (create) {
        if (LONG error = store.CreateKey(path, &created))
            return FromError(error);
    } else if (!store.KeyExists(path)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (Disposition != nullptr)
        *Disposition = created ? 1 : 2;  // REG_CREATED_NEW_KEY, REG_OPENED_EXISTING_KEY
    HANDLE handle = win32::HandleTable::Instance().Insert(std::make_shared<KeyObject>(path));
    if (handle == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    *KeyHandle = handle;
    NoteDriverHandle(handle);
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwOpenKey"))
        return STATUS_UNSUCCESSFUL;
    return OpenKey(KeyHandle, ObjectAttributes, false, nullptr);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes, ULONG, PUNICODE_STRING, ULONG,
                     PULONG Disposition)
{
    if (!CheckIrql(PASSIVE_LEVEL, "ZwCreateKey"))
        return STATUS_UNSUCCESSFUL;
    return OpenKey(KeyHandle, ObjectAttributes, true, Disposition);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    auto key = win32::HandleTable::Instance().LookupAs<KeyObject>(KeyHandle);
    if (key == nullptr)
        return STATUS_INVALID_HANDLE;
    std::u16string name = ValueName != nullptr && ValueName->Buffer != nullptr
                              ? std::u16string(ValueName->Buffer, ValueName->Length / sizeof(WCHAR))
                              : std::u16string();
    win32::RegistryValue value;
    if (LONG error = win32::RegistryStore::Instance().GetValue(key->path, name, value))
        return FromError(error);
    std::vector<uint8_t> data = DriverData(value);
    ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    std::vector<uint8_t> out;
    ULONG header = 0;
    switch (KeyValueInformationClass) {
    case KeyValuePartialInformation: {
        header = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        out.resize(header + data.size());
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
        return STATUS_INVALID_PARAMETER;
    }
    if (ResultLength != nullptr)
        *ResultLength = static_cast<ULONG>(out.size());
    if (Length < header)
        return STATUS_BUFFER_TOO_SMALL;
    if (KeyValueInformation == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (Length < out.size()) {
        std::memcpy(KeyValueInformation, out.data(), header);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(KeyValueInformation, out.data(), out.size());
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize)
{
    auto key = win32::HandleTable::Instance().LookupAs<KeyObject>(KeyHandle);
    if (key == nullptr)
        return STATUS_INVALID_HANDLE;
    std::u16string name = ValueName != nullptr && ValueName->Buffer != nullptr
                              ? std::u16string(ValueName->Buffer, ValueName->Length / sizeof(WCHAR))
                              : std::u16string();
    return FromError(
        win32::RegistryStore::Instance().SetValue(key->path, name, win32::RegistryValue::FromUtf16Data(Type, Data, DataSize)));
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT, ULONG, ACCESS_MASK, PHANDLE)
{
    ReportGap("IoOpenDeviceRegistryKey");
    return STATUS_NOT_IMPLEMENTED;
}

}  // extern "C"
