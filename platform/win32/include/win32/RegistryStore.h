// The registry store: one tree of keys and values for the whole process, shared by the
// Reg* functions of user mode and the kernel layer's registry calls, kept in readable
// text files under <root>/registry/ (one file per hive). Thread-safe.
//
// Paths name a key from its hive: "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\x".
// Hive names accepted: HKEY_LOCAL_MACHINE (HKLM, \Registry\Machine), HKEY_CURRENT_USER
// (HKCU, \Registry\User\CurrentUser), HKEY_USERS (HKU, \Registry\User), HKEY_CLASSES_ROOT
// (HKCR, the same key as HKEY_LOCAL_MACHINE\SOFTWARE\Classes). Names compare without ASCII
// case and keep the case first written; subkeys and values keep creation order.
//
// String values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) hold UTF-8 bytes with their
// terminators, as the A functions read them; the kernel layer converts with Utf16Data().
//
// The hive files are shared by every process of the user. Every change takes the hive's
// lock, first reads the file again if another process replaced it, and is written
// through before it is answered: the hive file is rewritten to a temporary file in the
// same folder, flushed to disk and renamed over the old one. A failed write leaves the
// old file and the tree as they were and returns ERROR_CANTWRITE. Reads see what other
// processes wrote. A hive file that cannot be read is reported and never written over.
//
// Limits, refused with ERROR_INVALID_PARAMETER: key names of 255 characters, value
// names of 16,383, keys 512 levels below their hive's root, value data of 1 MiB. A
// change that would make a hive file larger than 64 MiB answers ERROR_NO_SYSTEM_RESOURCES.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <win32/Types.h>

namespace win32 {

struct RegistryValue {
    DWORD type = 0;
    std::vector<uint8_t> data;

    static RegistryValue String(const std::string& text, DWORD type = 1 /* REG_SZ */);
    static RegistryValue Dword(DWORD value);
    static RegistryValue Qword(ULONGLONG value);
    static RegistryValue Binary(const void* data, size_t size);
    static RegistryValue MultiString(const std::vector<std::string>& texts);
    // String types from UTF-16LE bytes (as a kernel caller passes them); others copied.
    static RegistryValue FromUtf16Data(DWORD type, const void* data, size_t size);

    // Text of a string value without its terminator (the first string of a REG_MULTI_SZ).
    std::string Text() const;
    // The value as the kernel reads it: string types in UTF-16LE with terminators.
    std::vector<uint8_t> Utf16Data() const;
    bool operator==(const RegistryValue& other) const = default;
};

struct RegistryKeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLength = 0; // characters, without terminator
    DWORD values = 0;
    DWORD maxValueNameLength = 0; // characters, without terminator
    DWORD maxValueLength = 0; // bytes
};

class RegistryNode;
using RegistryNodeRef = std::shared_ptr<RegistryNode>;

class RegistryStore {
public:
    static RegistryStore& Instance();

    // Uses root (its registry/ subfolder) from now on, dropping the tree in memory and
    // loading the files found there. Handles to keys of the old tree report the keys deleted.
    void SetRoot(const std::string& root);
    std::string Root();
    // Problems found while loading: "<path>:<line>: <reason>" per line.
    std::vector<std::string> LoadErrors();
    // Makes the next file write stop halfway and fail.
    void SetWriteFaultForTest(bool fail);
    // Lowers the hive file size limit (0: back to the real one), so that tests need not
    // write 64 MiB to reach it.
    void SetHiveSizeLimitForTest(size_t bytes);

    // By path. Results are Win32 error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
    // ERROR_INVALID_PARAMETER for a malformed path, ERROR_ACCESS_DENIED for DeleteKey on a
    // key with subkeys, ERROR_CANTWRITE).
    LONG CreateKey(const std::string& path, bool* created = nullptr);
    bool KeyExists(const std::string& path);
    LONG GetValue(const std::string& path, const std::string& name, RegistryValue& value);
    LONG SetValue(const std::string& path, const std::string& name, const RegistryValue& value);
    LONG DeleteValue(const std::string& path, const std::string& name);
    LONG DeleteKey(const std::string& path);
    LONG DeleteTree(const std::string& path);
    LONG EnumerateSubkeys(const std::string& path, std::vector<std::string>& names);
    LONG EnumerateValues(const std::string& path, std::vector<std::pair<std::string, RegistryValue>>& values);
    LONG QueryInfo(const std::string& path, RegistryKeyInfo& info);

    // The same with UTF-16 paths and names, for the kernel layer.
    LONG CreateKey(const std::u16string& path, bool* created = nullptr);
    bool KeyExists(const std::u16string& path);
    LONG GetValue(const std::u16string& path, const std::u16string& name, RegistryValue& value);
    LONG SetValue(const std::u16string& path, const std::u16string& name, const RegistryValue& value);
    LONG DeleteValue(const std::u16string& path, const std::u16string& name);
    LONG DeleteKey(const std::u16string& path);
    LONG EnumerateSubkeys(const std::u16string& path, std::vector<std::u16string>& names);

    // By node, for the handle-based calls. relative may be empty (the node itself).
    // Results as above; ERROR_KEY_DELETED when node was deleted.
    LONG Open(const RegistryNodeRef& node, const std::string& relative, RegistryNodeRef& result);
    LONG Create(
        const RegistryNodeRef& node, const std::string& relative, RegistryNodeRef& result, bool& created);
    LONG GetValue(const RegistryNodeRef& node, const std::string& name, RegistryValue& value);
    LONG SetValue(const RegistryNodeRef& node, const std::string& name, const RegistryValue& value);
    LONG DeleteValue(const RegistryNodeRef& node, const std::string& name);
    LONG DeleteKey(const RegistryNodeRef& node, const std::string& relative, bool recursive);
    // Deletes every value and subkey of node, keeping node.
    LONG ClearKey(const RegistryNodeRef& node);
    LONG SubkeyAt(const RegistryNodeRef& node, size_t index, std::string& name);
    LONG ValueAt(const RegistryNodeRef& node, size_t index, std::string& name, RegistryValue& value);
    LONG QueryInfo(const RegistryNodeRef& node, RegistryKeyInfo& info);
    // The root key of a hive: "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS",
    // "HKEY_CLASSES_ROOT" (created on demand) or a short or kernel form of them.
    RegistryNodeRef Hive(const std::string& name);

    static std::string ToUtf8(const std::u16string& text);
    static std::u16string ToUtf16(const std::string& text);

    class Impl;

private:
    RegistryStore();
    std::unique_ptr<Impl> impl_;
};

// Shorthands over RegistryStore::Instance().
void SetRegistryRoot(const std::string& root);
std::vector<std::string> RegistryLoadErrors();
void SetRegistryWriteFaultForTest(bool fail);

#ifdef LUMAGRAB_REGISTRY_MEMORY_ROOT
// Fuzz builds only: the hive files of roots named "memory:..." live in memory. Paths as
// on disk ("memory:x/registry/HKEY_LOCAL_MACHINE.reg"). For a fuzzer's one thread.
void SetMemoryHiveFile(const std::string& path, const std::string& text);
std::string MemoryHiveFileText(const std::string& path);
void ClearMemoryHiveFiles();
#endif

} // namespace win32
