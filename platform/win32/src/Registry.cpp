// The registry calls (RegOpenKeyExA, RegQueryValueExA, ...) over the registry store.
#include <win32/Registry.h>

#include <cstring>

#include <win32/Errors.h>
#include <win32/HandleTable.h>
#include <win32/RegistryStore.h>

namespace win32 {

namespace {

// An open registry key: the key and the rights it was opened with.
class RegistryKeyObject : public KernelObject {
public:
    RegistryKeyObject(RegistryNodeRef node, REGSAM access)
        : node(std::move(node))
        , access(access)
    {
    }
    const char* TypeName() const override { return "Key"; }
    // Shared ownership: the node stays valid while the handle is open, even if the key has left
    // the tree.
    const RegistryNodeRef node;
    // Fixed when the handle is made, so two handles to one key can carry different rights.
    const REGSAM access;
};

constexpr REGSAM kFullAccess = KEY_ALL_ACCESS;

// Turns the rights a caller asks for into the specific bits that Resolve tests. Nothing is refused
// here: whatever is requested is granted.
REGSAM EffectiveAccess(REGSAM desired)
{
    // Keeps the specific rights in the low 16 bits. The generic bits lie above them and are
    // translated below, so GENERIC_READ alone comes out as KEY_READ.
    REGSAM access = desired & 0x0000FFFF;
    if (desired & (MAXIMUM_ALLOWED | GENERIC_ALL))
        access |= kFullAccess;
    if (desired & GENERIC_READ)
        access |= KEY_READ;
    if (desired & GENERIC_WRITE)
        access |= KEY_WRITE;
    return access;
}

// Null means that the key is not predefined and has to be looked up in the handle table. Resolve
// uses the name to find the hive, RegCloseKey only as a test.
const char* PredefinedName(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_USERS)
        return "HKEY_USERS";
    return nullptr;
}

// The key behind an HKEY and the rights of the handle; ERROR_INVALID_HANDLE otherwise.
LONG Resolve(HKEY key, RegistryNodeRef& node, REGSAM& access)
{
    // Predefined keys are fixed values and not entries in the handle table, so they must be
    // recognised before the lookup. They carry full access.
    if (const char* name = PredefinedName(key)) {
        node = RegistryStore::Instance().Hive(name);
        access = kFullAccess;
        return node ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    // The registry calls report errors through their return value, so whatever the lookup does to
    // the last error is undone.
    const DWORD saved = GetLastError();
    // The cast gives null both for an unknown handle and for a handle to another kind of object,
    // so one test covers both.
    auto object = std::dynamic_pointer_cast<RegistryKeyObject>(
        HandleTable::Instance().Lookup(reinterpret_cast<HANDLE>(key)));
    SetLastError(saved);
    if (!object)
        return ERROR_INVALID_HANDLE;
    node = object->node;
    access = object->access;
    return ERROR_SUCCESS;
}

LONG Resolve(HKEY key, RegistryNodeRef& node, REGSAM& access, REGSAM needed)
{
    // ERROR_SUCCESS is 0, so the body runs only on failure. The same pattern passes errors on
    // throughout these calls.
    if (LONG status = Resolve(key, node, access))
        return status;
    // Every needed bit must be present; holding only some of them gives ERROR_ACCESS_DENIED.
    return (access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// On success the handle table holds the new key object, and the caller ends it with RegCloseKey.
// On failure *result is not written.
LONG NewHandle(const RegistryNodeRef& node, REGSAM access, PHKEY result)
{
    const DWORD saved = GetLastError();
    HANDLE handle = HandleTable::Instance().Insert(std::make_shared<RegistryKeyObject>(node, access));
    SetLastError(saved);
    if (!handle)
        return ERROR_NOT_ENOUGH_MEMORY;
    *result = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

// Copies name into a caller's buffer of *size characters; *size becomes the length.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size)
{
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    // The buffer must also hold the NUL, hence <= and not <. "abc" needs *size of at least 4; with
    // 3 the call fails and leaves *size alone. On success *size becomes 3, without the NUL.
    if (*size <= name.size())
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data as RegQueryValueEx does: size only without a buffer, ERROR_MORE_DATA
// with the size needed when the buffer is too small.
LONG CopyData(const RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    // Set before the size checks, so the caller learns the type even when the data does not fit.
    if (type)
        *type = value.type;
    // Without a size there is no telling how large the buffer is, so data alone is an error. With
    // neither, the call only reports that the value exists and its type.
    if (!dataSize)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(value.data.size());
    if (data) {
        // Nothing is copied in part: a 10-byte value with a 4-byte buffer sets *dataSize to 10 and
        // leaves the buffer as it was.
        if (*dataSize < needed) {
            *dataSize = needed;
            return ERROR_MORE_DATA;
        }
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (needed)
            std::memcpy(data, value.data.data(), needed);
    }
    *dataSize = needed;
    return ERROR_SUCCESS;
}

// A null name reads as the empty name, which in the registry is the default value of a key.
std::string Text(LPCSTR text)
{
    return text ? text : "";
}

} // namespace

} // namespace win32

using win32::RegistryNodeRef;
using win32::RegistryStore;
using win32::RegistryValue;

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired, LPSECURITY_ATTRIBUTES,
    PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    RegistryNodeRef base;
    REGSAM access;
    // Only the key is needed from the base handle; its rights are not tested. The new handle gets
    // its rights from desired.
    if (LONG status = win32::Resolve(key, base, access))
        return status;
    RegistryNodeRef node;
    bool created = false;
    if (LONG status = RegistryStore::Instance().Create(base, win32::Text(subKey), node, created))
        return status;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return win32::NewHandle(node, win32::EffectiveAccess(desired), result);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    // MAXIMUM_ALLOWED becomes full access in EffectiveAccess, as this older call has no argument
    // for rights.
    return RegCreateKeyExA(
        key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, result, nullptr);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    RegistryNodeRef base;
    REGSAM access;
    if (LONG status = win32::Resolve(key, base, access))
        return status;
    RegistryNodeRef node;
    if (LONG status = RegistryStore::Instance().Open(base, win32::Text(subKey), node))
        return status;
    return win32::NewHandle(node, win32::EffectiveAccess(desired), result);
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return RegOpenKeyExA(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LONG RegCloseKey(HKEY key)
{
    // Predefined keys are never really closed; the call succeeds and they stay usable.
    if (win32::PredefinedName(key))
        return ERROR_SUCCESS;
    const DWORD saved = GetLastError();
    auto& table = win32::HandleTable::Instance();
    const HANDLE handle = reinterpret_cast<HANDLE>(key);
    // Handles of other kinds share the table. Testing the type first keeps this call from closing,
    // say, an event; it returns ERROR_INVALID_HANDLE instead.
    const bool isKey = std::dynamic_pointer_cast<win32::RegistryKeyObject>(table.Lookup(handle)) != nullptr;
    const bool closed = isKey && table.Close(handle);
    SetLastError(saved);
    return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access, KEY_QUERY_VALUE))
        return status;
    // The store fills a local value first, so the caller's buffers are touched only once the
    // lookup has succeeded.
    RegistryValue value;
    if (LONG status = RegistryStore::Instance().GetValue(node, win32::Text(valueName), value))
        return status;
    return win32::CopyData(value, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access, KEY_SET_VALUE))
        return status;
    // Null data is fine with size 0 and stores an empty value; with any other size there would be
    // nothing to read from.
    if (!data && dataSize)
        return ERROR_NOACCESS;
    RegistryValue value;
    value.type = type;
    if (dataSize)
        value.data.assign(data, data + dataSize);
    return RegistryStore::Instance().SetValue(node, win32::Text(valueName), value);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
    LPDWORD classSize, PFILETIME lastWriteTime)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access))
        return status;
    std::string subkey;
    if (LONG status = RegistryStore::Instance().SubkeyAt(node, index, subkey))
        return status;
    // If the name does not fit, the call ends here and the class and time outputs stay unwritten.
    if (LONG status = win32::CopyName(subkey, name, nameSize))
        return status;
    // No key class is kept, so an empty one is reported, provided there is room for the NUL.
    if (keyClass && classSize && *classSize > 0) {
        keyClass[0] = '\0';
        *classSize = 0;
    }
    if (lastWriteTime)
        *lastWriteTime = {};
    return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize)
{
    // nameSize is this function's own copy, so the length written back does not reach the caller.
    return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
    LPBYTE data, LPDWORD dataSize)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access, KEY_QUERY_VALUE))
        return status;
    std::string name;
    RegistryValue value;
    if (LONG status = RegistryStore::Instance().ValueAt(node, index, name, value))
        return status;
    // The name goes first: if it does not fit, the type and data are left untouched. If only the
    // data does not fit, the name has already been delivered.
    if (LONG status = win32::CopyName(name, valueName, valueNameSize))
        return status;
    return win32::CopyData(value, type, data, dataSize);
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access, KEY_SET_VALUE))
        return status;
    return RegistryStore::Instance().DeleteValue(node, win32::Text(valueName));
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access))
        return status;
    // The last argument is what sets this apart from RegDeleteTreeA, which passes true.
    return RegistryStore::Instance().DeleteKey(node, win32::Text(subKey), false);
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access))
        return status;
    // Without a name the target is the key behind the handle itself, so ClearKey is called in
    // place of DeleteKey.
    if (!subKey || !*subKey)
        return RegistryStore::Instance().ClearKey(node);
    return RegistryStore::Instance().DeleteKey(node, subKey, true);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
    LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
    LPDWORD maxValueLength, LPDWORD securityDescriptorSize, PFILETIME lastWriteTime)
{
    RegistryNodeRef node;
    REGSAM access;
    if (LONG status = win32::Resolve(key, node, access))
        return status;
    win32::RegistryKeyInfo info;
    if (LONG status = RegistryStore::Instance().QueryInfo(node, info))
        return status;
    // Must come before *classSize is set to 0 below; the other way round, the terminator would
    // never be written.
    if (keyClass && classSize && *classSize > 0)
        keyClass[0] = '\0';
    if (classSize)
        *classSize = 0;
    // Each output is optional, and a null pointer skips it.
    if (subKeys)
        *subKeys = info.subKeys;
    if (maxSubKeyLength)
        *maxSubKeyLength = info.maxSubKeyLength;
    if (maxClassLength)
        *maxClassLength = 0;
    if (values)
        *values = info.values;
    if (maxValueNameLength)
        *maxValueNameLength = info.maxValueNameLength;
    if (maxValueLength)
        *maxValueLength = info.maxValueLength;
    if (securityDescriptorSize)
        *securityDescriptorSize = 0;
    if (lastWriteTime)
        *lastWriteTime = {};
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key)
{
    RegistryNodeRef node;
    REGSAM access;
    // Only checks the handle; no write to the store is started here.
    return win32::Resolve(key, node, access);
}
