// The run folder and the root hash.
#include "RunFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <win32/Errors.h>
#include <win32/FileSystem.h>
#include <win32/RegistryStore.h>

namespace win32 {

namespace {

// Turns the store's root into an absolute path, hashes it for naming host-wide objects, and makes
// the run folder beneath it. RunFolder creates the root with its parents, then has MakeFolder make
// the inner folders one level at a time, and gives up with the last error set at the first that
// fails.
bool MakeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    const int error = errno;
    struct stat info;
    // Another process may have made the folder first, so a directory already there is success.
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    SetLastError(error == EEXIST ? ERROR_ACCESS_DENIED : ErrorFromErrno(error));
    return false;
}

} // namespace

std::string AbsoluteRoot()
{
    std::error_code ignored;
    return std::filesystem::absolute(RegistryStore::Instance().Root(), ignored).lexically_normal().string();
}

uint64_t HashText(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        // The product wraps modulo 2^64, as unsigned arithmetic does and FNV expects.
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string RootHash()
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(HashText(AbsoluteRoot())));
    return text;
}

std::string RunFolder(const std::string& sub)
{
    std::string path = AbsoluteRoot();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // Judged by what exists now, not by the error of the creation before it.
    if (!std::filesystem::is_directory(path, error)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    path += "/run";
    if (!MakeFolder(path))
        return {};
    if (!sub.empty()) {
        path += "/" + sub;
        if (!MakeFolder(path))
            return {};
    }
    return path;
}

} // namespace win32
