// Folders and files: temporary and application-data folders, attributes, create and delete.
#include <win32/FileSystem.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/Threads.h>

namespace win32 {

namespace {

// HOME counts only when it starts with a slash, so an unset, empty or relative value falls through
// to the password entry of the real user id, and then to the root folder. The entry's text is
// copied into the result at once, because getpwuid() returns static storage that a later call may
// overwrite.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    if (const struct passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// Creates the parents in turn: for "/a/b" it calls mkdir on "/a" and then on "/a/b". Starting at 1
// keeps a leading slash from producing an empty prefix. Failure sets no last error.
bool CreateFolders(const std::string& path, mode_t mode)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string partial = path.substr(0, i);
            if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the final word is
    // whether the whole path is a directory. An empty path skips the loop and fails here.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder of ours inside a folder others may write to: it must be a real directory
// (not a link someone planted), ours, and closed to everyone else.
bool MakePrivateFolder(const std::string& path)
{
    // Only the last component is created, so a missing parent is an error. An existing entry is
    // accepted for now and judged by the checks that follow.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
    // leads to a directory.
    if (::lstat(path.c_str(), &info) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        std::fprintf(stderr, "GetTempPath: %s is not a directory of this user; not used\n", path.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Any group or other bit triggers the chmod: 0755 & 077 is 055, so such a folder is narrowed
    // to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Follows links, so a dangling link counts as missing, as does a path that cannot be examined.
bool Exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Copies text into a MAX_PATH buffer; false when it does not fit.
bool CopyPath(const std::string& text, LPSTR out)
{
    // The terminator needs a place too, so the longest text that fits has MAX_PATH - 1 characters.
    // On failure the buffer is left untouched.
    if (text.size() >= MAX_PATH)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

// Several errno values share one code, so the mapping cannot be reversed. ENOENT becomes "file not
// found" even when a parent folder is what is missing; CreateDirectoryA handles that case itself.
DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EBUSY:
        return ERROR_BUSY;
    case ENOSPC:
        return ERROR_WRITE_FAULT;
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string ApplicationDataFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    return HomeFolder() + "/.local/share";
}

std::string DataRoot()
{
    // Unlike the XDG variables, this override may be relative, and then it depends on the current
    // directory.
    if (const char* root = std::getenv("LUMAGRAB_ROOT"); root && *root)
        return root;
    return ApplicationDataFolder() + "/lumagrab";
}

// Returns an empty string when the folder cannot be used, with the last error already set by
// MakePrivateFolder().
std::string TempFolder()
{
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        folder = std::string(runtime) + "/lumagrab";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        // This parent may be shared between users, so the user id goes into the name: without
        // TMPDIR, user 1000 gets "/tmp/lumagrab-1000".
        folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/lumagrab-" + std::to_string(::getuid());
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!MakePrivateFolder(folder))
        return {};
    return folder;
}

} // namespace win32

// Creates the folder as a side effect. A result of 0 means failure, and a buffer that is too small
// stays untouched. For "/tmp/lumagrab-1000/", 19 characters, a size of 19 returns the 20 needed
// with the terminator, while a size of 20 copies the path and returns 19.
DWORD GetTempPathA(DWORD size, LPSTR buffer)
{
    const std::string folder = win32::TempFolder();
    if (folder.empty())
        return 0;
    const std::string path = folder + "/";
    if (!buffer || size <= path.size())
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// A nonzero unique only builds the name and creates no file. With zero, numbers are tried until a
// new empty file could be created, and that file is left for the caller.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName)
{
    if (!path || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = *path ? path : ".";
    if (folder.back() != '/')
        folder += '/';
    // At most three characters of the prefix are used: folder "/tmp", prefix "abcd" and number
    // 0x1A2B give "/tmp/abc1A2B.tmp".
    const std::string head = folder + std::string(prefix ? prefix : "").substr(0, 3);
    const auto nameFor = [&](UINT number) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X.tmp", number & 0xFFFFu);
        return head + hex;
    };
    if (unique != 0) {
        if (!win32::CopyPath(nameFor(unique), tempFileName)) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        return unique & 0xFFFFu;
    }
    // Start somewhere that differs between processes and calls, then probe.
    UINT start
        = static_cast<UINT>((static_cast<uint64_t>(win32::GetClock().Now()) / 1000) ^ (::getpid() << 4))
        & 0xFFFFu;
    // Visits each 16-bit number once, wrapping at the end: 0xFFFE, 0xFFFF, 0, 1. Zero is skipped
    // because returning it would mean failure.
    for (UINT i = 0; i < 0x10000u; ++i) {
        UINT number = (start + i) & 0xFFFFu;
        if (number == 0)
            continue;
        const std::string name = nameFor(number);
        // Checked before the file is created, so that no file is left behind whose name cannot be
        // handed back.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // O_EXCL makes the test and the creation one step, so two processes probing the same
        // number cannot both get it.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            win32::CopyPath(name, tempFileName);
            return number;
        }
        // Only a taken name is worth another try; other errors end the search.
        if (errno != EEXIST) {
            SetLastError(win32::ErrorFromErrno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

// The path is written before its existence is checked, so it is filled in even when the result is
// S_FALSE or creating the folder fails.
HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path)
{
    if (!path)
        return E_INVALIDARG;
    std::string where;
    // The low byte selects the folder; the bits above it are flags, of which only
    // CSIDL_FLAG_CREATE is looked at, further down.
    switch (folder & 0xFF) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        where = win32::ApplicationDataFolder();
        break;
    case CSIDL_COMMON_APPDATA:
        where = win32::DataRoot() + "/common";
        break;
    case CSIDL_PERSONAL:
    case CSIDL_COMMON_DOCUMENTS:
        where = win32::HomeFolder();
        break;
    case CSIDL_DESKTOP:
        where = win32::HomeFolder() + "/Desktop";
        break;
    default:
        path[0] = '\0';
        return E_INVALIDARG;
    }
    if (!win32::CopyPath(where, path)) {
        path[0] = '\0';
        return E_FAIL;
    }
    if (!win32::Exists(where)) {
        if (!(folder & CSIDL_FLAG_CREATE))
            return S_FALSE; // a known folder that does not exist yet
        if (!win32::CreateFolders(where, 0700))
            return E_FAIL;
    }
    return S_OK;
}

DWORD GetFileAttributesA(LPCSTR fileName)
{
    struct stat info;
    if (!fileName || ::stat(fileName, &info) != 0) {
        // errno means something only if stat ran, so a null name gets its own code.
        SetLastError(fileName ? win32::ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only means that nobody has write permission: 0444 qualifies, 0644 does not, whether or
    // not the calling user may write.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Only the read-only flag has an effect; other attributes are ignored. Clearing it gives write
// permission back to the owner alone, so 0664 becomes 0444 when set and 0644 when cleared.
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes)
{
    struct stat info;
    if (!fileName || ::stat(fileName, &info) != 0) {
        SetLastError(fileName ? win32::ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Drops the file type but keeps the set-id and sticky bits, which chmod would otherwise clear.
    mode_t mode = info.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR;
    if (::chmod(fileName, mode) != 0) {
        SetLastError(win32::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName)
{
    struct stat info;
    // lstat judges a link itself, so a link to a folder or to a read-only file can be deleted and
    // its target stays.
    if (!fileName || ::lstat(fileName, &info) != 0) {
        SetLastError(fileName ? win32::ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Windows refuses to delete folders and read-only files through DeleteFile.
    if (S_ISDIR(info.st_mode)
        || (S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(fileName) != 0) {
        SetLastError(win32::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES)
{
    if (!pathName || ::mkdir(pathName, 0777) != 0) {
        const int error = pathName ? errno : EINVAL;
        // From mkdir, ENOENT points to a missing parent, hence "path not found" instead of the
        // general mapping.
        SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND : win32::ErrorFromErrno(error));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathName)
{
    if (!pathName || ::rmdir(pathName) != 0) {
        SetLastError(pathName ? (errno == ENOTDIR ? ERROR_DIRECTORY : win32::ErrorFromErrno(errno))
                              : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// Follows the size rule of GetTempPathA: for "/home", a size of 5 returns 6 and copies nothing,
// while 6 copies and returns 5. A path too long for the local array fails with ERROR_GEN_FAILURE,
// since ERANGE has no mapping of its own.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    char path[4096];
    if (!::getcwd(path, sizeof path)) {
        SetLastError(win32::ErrorFromErrno(errno));
        return 0;
    }
    const size_t length = std::strlen(path);
    if (!buffer || size <= length)
        return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, path, length + 1);
    return static_cast<DWORD>(length);
}
