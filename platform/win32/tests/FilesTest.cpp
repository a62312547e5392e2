// Temporary and data folders, and file attributes over mode bits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <win32/windows.h>

#include <testsupport/TempFolder.h>

namespace {

using testsupport::ScopedEnv;
using testsupport::TempFolder;

// Exercises the Windows file calls on real host files and checks both sides: the Windows result
// with its last error, and the mode bits or files left on disk. Tests work in temporary folders
// and point environment variables at them, so the folder lookups give paths known in advance.
// Within a test the steps build on each other, since later checks rely on the files and modes that
// earlier calls left. GetLastError is read straight after the call it belongs to.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // lstat reports a link itself and not its target, so a link in place of the folder would fail
    // the directory check.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Gives an empty string both on failure and when the buffer was too small, so a comparison with
// the expected path then fails.
std::string TempPath()
{
    char buffer[MAX_PATH];
    const DWORD length = GetTempPathA(sizeof buffer, buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

TEST(FilesTest, TempPathIsAPrivateFolderOfTheUser)
{
    TempFolder base;
    // The runtime folder wins over TMPDIR, so it has to be out of the way for this test.
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", base.Path().c_str());
    // The user id keeps users who share one TMPDIR apart. The closing slash is part of the
    // returned path.
    const std::string expected = base.Path() + "/lumagrab-" + std::to_string(::getuid()) + "/";
    EXPECT_EQ(TempPath(), expected);
    const mode_t mode = ModeOf(expected);
    EXPECT_TRUE(S_ISDIR(mode));
    EXPECT_EQ(mode & 0777, 0700u);

    // Someone loosened it: it is closed again before use.
    ::chmod(expected.c_str(), 0777);
    EXPECT_EQ(TempPath(), expected);
    EXPECT_EQ(ModeOf(expected) & 0777, 0700u);

    char small[4];
    // With too small a buffer the result is the size needed, counting the terminating null. On
    // success the null is not counted.
    EXPECT_EQ(GetTempPathA(sizeof small, small), expected.size() + 1);
}

TEST(FilesTest, TempPathRefusesAPlantedLink)
{
    TempFolder base;
    TempFolder elsewhere;
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", base.Path().c_str());
    const std::string planted = base.Path() + "/lumagrab-" + std::to_string(::getuid());
    // The link sits at the very name the call would use. Following it would put temporary files in
    // a folder chosen by whoever made the link, so the call must return 0.
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), planted.c_str()), 0);
    char buffer[MAX_PATH];
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FilesTest, TempPathPrefersTheRuntimeFolder)
{
    TempFolder runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
    // No user id in the name here, as a runtime folder already belongs to a single user.
    EXPECT_EQ(TempPath(), runtime.Path() + "/lumagrab/");
}

TEST(FilesTest, TempFileNamesAreNewFilesThatDoNotCollide)
{
    TempFolder folder;
    char first[MAX_PATH];
    char second[MAX_PATH];
    // A number of 0 asks the call to choose one and to create the file, which is what keeps the
    // second name from matching the first.
    const UINT a = GetTempFileNameA(folder.Path().c_str(), "lugx", 0, first);
    const UINT b = GetTempFileNameA(folder.Path().c_str(), "lugx", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_STRNE(first, second);
    EXPECT_TRUE(std::filesystem::is_regular_file(first));
    // Only three characters of the prefix are used, so "lugx" gives a name starting with "lug".
    EXPECT_EQ(std::filesystem::path(first).filename().string().rfind("lug", 0), 0u);
    EXPECT_EQ(std::filesystem::path(first).extension(), ".tmp");
    char named[MAX_PATH];
    // A number given by the caller is used as it is, in hexadecimal, and no file is created:
    // 0x1A2B with prefix "x" names x1A2B.tmp.
    EXPECT_EQ(GetTempFileNameA(folder.Path().c_str(), "x", 0x1A2B, named), 0x1A2Bu);
    EXPECT_EQ(std::string(named), folder.Path() + "/x1A2B.tmp");
    EXPECT_FALSE(std::filesystem::exists(named));
}

TEST(FilesTest, ReadOnlyAttributeMapsToTheWriteBits)
{
    TempFolder folder;
    const std::string file = folder.Path() + "/settings.xml";
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // mode is changed.
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0664);
    EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    // Read-only takes the write bit from owner, group and others alike: 0664 becomes 0444.
    EXPECT_EQ(ModeOf(file) & 0777, 0444u);
    EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // Windows will not delete a read-only file.
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    // The host would allow this removal, which depends on the folder's permissions, so the refusal
    // has to come from the file's own write bits.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    // Only the owner's write bit comes back. The group's bit from 0664 is not remembered, so the
    // result is 0644.
    EXPECT_EQ(ModeOf(file) & 0777, 0644u);
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FilesTest, DirectoriesAreCreatedAndReportedAsSuch)
{
    TempFolder folder;
    const std::string dir = folder.Path() + "/cameras";
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The parent "a" does not exist, and only the last part of a path is created, so this is a
    // missing path and not an existing folder.
    EXPECT_FALSE(CreateDirectoryA((folder.Path() + "/a/b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // A folder is not deleted as a file; it takes RemoveDirectoryA, and that only once it is
    // empty.
    EXPECT_FALSE(DeleteFileA(dir.c_str()));
    std::ofstream(dir + "/f") << "x";
    EXPECT_FALSE(RemoveDirectoryA(dir.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(DeleteFileA((dir + "/f").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(dir.c_str()));
}

TEST(FilesTest, DataFoldersFollowTheEnvironment)
{
    TempFolder data;
    ScopedEnv xdg("XDG_DATA_HOME", data.Path().c_str());
    {
        // With no root set, the data root is the lumagrab folder inside the user's data folder.
        ScopedEnv root("LUMAGRAB_ROOT", nullptr);
        EXPECT_EQ(win32::ApplicationDataFolder(), data.Path());
        EXPECT_EQ(win32::DataRoot(), data.Path() + "/lumagrab");
    }
    // A root that is set is used as given, with no "/lumagrab" added.
    ScopedEnv root("LUMAGRAB_ROOT", (data.Path() + "/root").c_str());
    EXPECT_EQ(win32::DataRoot(), data.Path() + "/root");

    char path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::string(path), data.Path());
    // S_FALSE means the folder is known but not there yet. This must come before the next call,
    // whose create flag makes the folder and turns the answer into S_OK.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_FALSE);
    EXPECT_EQ(SHGetFolderPathA(
                  nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
        S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // A number that names no known folder is refused as a bad argument.
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7f, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

} // namespace

namespace {

// A host file's handle carries its own rights: the descriptor beneath may allow more
// (a handle with no rights still opens the file for reading), the handle does not.
TEST(FilesTest, HostFileReadsAndWritesNeedTheHandlesRights)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/data.bin";
    std::ofstream(path) << "abc";
    // One way of opening the file and whether a read and a write through that handle should work;
    // the label shows up in failure messages.
    struct Case {
        const char* what;
        DWORD access;
        bool read;
        bool write;
    };
    const Case cases[] = {
        { "read", GENERIC_READ, true, false },
        { "write", GENERIC_WRITE, false, true },
        { "both by data rights", FILE_READ_DATA | FILE_WRITE_DATA, true, true },
        { "none", 0, false, false },
    };
    for (const Case& c : cases) {
        // The cases share one file. OPEN_EXISTING does not truncate it, so there is still a byte
        // to read after an earlier case has written.
        HANDLE file = CreateFileA(path.c_str(), c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.what;
        char byte = 0;
        DWORD done = 0;
        EXPECT_EQ(ReadFile(file, &byte, 1, &done, nullptr), c.read ? TRUE : FALSE) << c.what;
        if (!c.read) {
            // Opening succeeded, so missing rights show only here, at the read or write itself.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
        }
        EXPECT_EQ(WriteFile(file, "z", 1, &done, nullptr), c.write ? TRUE : FALSE) << c.what;
        if (!c.write) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
        }
        CloseHandle(file);
    }
}

} // namespace
