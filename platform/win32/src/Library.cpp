// Loading libraries: LoadLibraryA, GetProcAddress, FreeLibrary and their search folders.
#include <win32/Library.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <win32/Errors.h>

#include "Internal.h"

namespace win32 {

namespace {

std::mutex g_foldersMutex;
std::vector<std::string> g_folders;

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// dlerror() text, or a fallback when the loader gave none.
std::string LoaderError()
{
    const char* text = ::dlerror();
    return text ? text : "unknown loader error";
}

void FailLoad(DWORD code, const std::string& reason)
{
    SetLastLoadErrorText(reason);
    SetLastError(code);
}

// A file that exists but that the loader refuses is of the wrong format, unless the
// loader's complaint is about something missing (a library it depends on).
DWORD CodeForLoadFailure(const std::string& path, const std::string& reason)
{
    if (IsRegularFile(path) && reason.find("No such file") == std::string::npos
        && reason.find("cannot open shared object") == std::string::npos)
        return ERROR_BAD_FORMAT;
    return ERROR_MOD_NOT_FOUND;
}

typedef BOOL(WINAPI* DllMainFn)(HINSTANCE, DWORD, LPVOID);

// Loads counted per handle, so that a module's DllMain hears of its first load and its
// last unload only, as on Windows. The lock is held around DllMain, which may itself
// load libraries (the loader lock).
std::recursive_mutex g_loaderLock;
std::map<void*, unsigned> g_loads;

// The module's own DllMain: dlsym also finds one in a library the module depends on.
DllMainFn OwnDllMain(void* handle)
{
    void* symbol = ::dlsym(handle, "DllMain");
    if (!symbol)
        return nullptr;
    Dl_info info;
    struct link_map* map = nullptr;
    if (!::dladdr(symbol, &info) || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !info.dli_fname
        || !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0)
        return nullptr;
    return reinterpret_cast<DllMainFn>(symbol);
}

HMODULE Attach(void* handle)
{
    std::lock_guard<std::recursive_mutex> guard(g_loaderLock);
    if (++g_loads[handle] == 1) {
        if (DllMainFn main = OwnDllMain(handle)) {
            if (!main(static_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, nullptr)) {
                g_loads.erase(handle);
                ::dlclose(handle);
                FailLoad(ERROR_DLL_INIT_FAILED, "DllMain refused DLL_PROCESS_ATTACH");
                return nullptr;
            }
        }
    }
    SetLastLoadErrorText({});
    return static_cast<HMODULE>(handle);
}

} // namespace

void SetLibrarySearchFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_foldersMutex);
    if (std::find(g_folders.begin(), g_folders.end(), folder) == g_folders.end())
        g_folders.push_back(folder);
}

void ClearLibrarySearchFolders()
{
    std::lock_guard<std::mutex> guard(g_foldersMutex);
    g_folders.clear();
}

std::vector<std::string> LibrarySearchFolders()
{
    std::lock_guard<std::mutex> guard(g_foldersMutex);
    return g_folders;
}

std::string ExecutableFolder()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string text(path, static_cast<size_t>(length));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash == 0 ? 1 : slash);
}

} // namespace win32

HMODULE LoadLibraryA(LPCSTR fileName)
{
    if (!fileName || !*fileName) {
        win32::FailLoad(ERROR_INVALID_PARAMETER, "no library name");
        return nullptr;
    }
    std::string name = fileName;
    const bool hasFolder = name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
    if (hasFolder || win32::EndsWith(name, ".so") || name.find(".so.") != std::string::npos) {
        ::dlerror();
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const std::string reason = win32::LoaderError();
            win32::FailLoad(win32::CodeForLoadFailure(name, reason), reason);
            return nullptr;
        }
        return win32::Attach(handle);
    }

    // A bare name: the Windows module "X" or "X.dll" is the shared object libX.so.
    if (name.size() > 4 && (win32::EndsWith(name, ".dll") || win32::EndsWith(name, ".DLL")))
        name.resize(name.size() - 4);
    const std::string soname = "lib" + name + ".so";

    std::vector<std::string> folders;
    const std::string own = win32::ExecutableFolder();
    if (!own.empty())
        folders.push_back(own);
    for (const auto& folder : win32::LibrarySearchFolders())
        folders.push_back(folder);

    std::string firstRefusal;
    DWORD firstCode = 0;
    for (const auto& folder : folders) {
        const std::string path = folder + "/" + soname;
        if (!win32::IsRegularFile(path))
            continue;
        ::dlerror();
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return win32::Attach(handle);
        }
        // Present but refused: keep looking, and report this one if nothing loads.
        if (firstRefusal.empty()) {
            firstRefusal = win32::LoaderError();
            firstCode = win32::CodeForLoadFailure(path, firstRefusal);
        }
    }
    // The system's library path; dlopen of a name without '/' never looks in the
    // current directory unless the user's library path says so.
    ::dlerror();
    if (void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        return win32::Attach(handle);
    }
    const std::string systemReason = win32::LoaderError();
    if (!firstRefusal.empty())
        win32::FailLoad(firstCode, firstRefusal);
    else
        win32::FailLoad(ERROR_MOD_NOT_FOUND,
            soname
                + ": not found in the program's folder, the library search folders "
                  "or the system library path ("
                + systemReason + ")");
    return nullptr;
}

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE, DWORD)
{
    return LoadLibraryA(fileName);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (!module) {
        win32::FailLoad(ERROR_INVALID_HANDLE, "no module");
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
        // An ordinal: shared objects export by name only.
        win32::FailLoad(ERROR_PROC_NOT_FOUND, "exports by ordinal are not offered");
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(module, procName);
    std::string reason;
    if (!symbol) {
        reason = win32::LoaderError();
        // The decorated stdcall name "_Name@12" is "Name" here.
        std::string name = procName;
        const size_t at = name.rfind('@');
        if (name.size() > 1 && name[0] == '_' && at != std::string::npos && at > 1 && at + 1 < name.size()
            && std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at) + 1, name.end(),
                [](char c) { return c >= '0' && c <= '9'; })) {
            const std::string plain = name.substr(1, at - 1);
            ::dlerror();
            symbol = ::dlsym(module, plain.c_str());
        }
    }
    if (!symbol) {
        win32::FailLoad(ERROR_PROC_NOT_FOUND, reason);
        return nullptr;
    }
    win32::SetLastLoadErrorText({});
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(win32::g_loaderLock);
        auto it = win32::g_loads.find(module);
        if (it != win32::g_loads.end() && --it->second == 0) {
            win32::g_loads.erase(it);
            if (auto main = win32::OwnDllMain(module))
                main(module, DLL_PROCESS_DETACH, nullptr);
        }
    }
    if (::dlclose(module) != 0) {
        win32::FailLoad(ERROR_INVALID_HANDLE, win32::LoaderError());
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR moduleName)
{
    if (!moduleName) {
        // The program's own handle; dlopen(nullptr) only counts a reference on the program.
        static void* self = ::dlopen(nullptr, RTLD_NOW);
        return static_cast<HMODULE>(self);
    }
    std::string name = moduleName;
    if (name.find('/') == std::string::npos && !win32::EndsWith(name, ".so")
        && name.find(".so.") == std::string::npos) {
        if (name.size() > 4 && (win32::EndsWith(name, ".dll") || win32::EndsWith(name, ".DLL")))
            name.resize(name.size() - 4);
        name = "lib" + name + ".so";
    }
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        // Loaded from a folder of ours under its full path: find it by its file name.
        for (const auto& folder : win32::LibrarySearchFolders()) {
            handle = ::dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (handle)
                break;
        }
        if (!handle) {
            const std::string own = win32::ExecutableFolder() + "/" + name;
            handle = ::dlopen(own.c_str(), RTLD_NOW | RTLD_NOLOAD);
        }
    }
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // No new reference: GetModuleHandle does not keep the module loaded.
    ::dlclose(handle);
    return static_cast<HMODULE>(handle);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    std::string path;
    if (!module || module == GetModuleHandleA(nullptr)) {
        char buffer[4096];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length <= 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return 0;
        }
        path.assign(buffer, static_cast<size_t>(length));
    } else {
        struct link_map* map = nullptr;
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = map->l_name;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

BOOL DisableThreadLibraryCalls(HMODULE module)
{
    // Modules are never told of threads starting or ending here.
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
