// The registry functions over the registry store (win32/RegistryStore.h). Key and value
// names compare without regard to ASCII case and keep the case they were first written
// with. Subkeys and values enumerate in creation order (the order of the store's files
// for what was loaded). Return codes are Win32 error codes; these functions do not set
// GetLastError().
#pragma once

#include <common/AccessRights.h>
#include <common/RegistryValueTypes.h>
#include <win32/Types.h>

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000005u)))

// Handles opened without KEY_SET_VALUE refuse writes, and without KEY_QUERY_VALUE refuse
// reads, with ERROR_ACCESS_DENIED. A handle whose key was deleted answers ERROR_KEY_DELETED.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
    LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
// data null: only *dataSize (the size needed) and *type. A buffer too small: ERROR_MORE_DATA
// with *dataSize set to the size needed.
LONG RegQueryValueExA(
    HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
// *nameSize: buffer size in characters on entry, name length without terminator on return.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
    LPDWORD classSize, PFILETIME lastWriteTime);
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
    LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// Refuses a key that has subkeys (ERROR_ACCESS_DENIED, as Windows does).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// subKey null or empty: deletes the key's values and subkeys, keeps the key.
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
    LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
    LPDWORD maxValueLength, LPDWORD securityDescriptorSize, PFILETIME lastWriteTime);
// The store writes every change through; flushing has nothing left to do.
LONG RegFlushKey(HKEY key);
