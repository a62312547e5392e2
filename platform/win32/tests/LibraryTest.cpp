// LoadLibraryA and GetProcAddress against a small test module built beside the tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <win32/windows.h>

#include <testsupport/TempFolder.h>

#ifndef WIN32_TEST_MODULE_DIR
#error "the build gives the test module's folder"
#endif

namespace {

// Loads a real shared object through the Win32 module calls and compares the handles, symbols,
// paths and error codes that come back. The search folder outlives a single test, so the fixture
// clears it on both sides, and a test that expects the module to be found sets the folder first.
// Loads are counted: a test that loads the module also frees it as many times as it loaded it, so
// the next one starts from an unloaded module. A failure is read in two places, the code from
// GetLastError and the longer text from LastLoadErrorText.
constexpr const char* kModule = "win32_test_module";

using AddNumbersFn = int32_t (*)(int32_t, int32_t);

class LibraryTest : public ::testing::Test {
protected:
    // Clearing before the test too keeps a folder set elsewhere in the same program from making a
    // bare name resolve.
    void SetUp() override { win32::ClearLibrarySearchFolders(); }
    void TearDown() override { win32::ClearLibrarySearchFolders(); }
};

TEST_F(LibraryTest, BareNameLoadsFromTheSearchFolderAndResolvesPlainAndDecoratedNames)
{
    win32::SetLibrarySearchFolder(WIN32_TEST_MODULE_DIR);
    // Both spellings must end at libwin32_test_module.so. A pass frees its own load, so the second
    // spelling is resolved from scratch.
    for (const char* name : { kModule, "win32_test_module.dll" }) {
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << name << ": " << win32::LastLoadErrorText();
        // The decorated form is the 32-bit stdcall one: an underscore, the name, then the bytes of
        // the arguments, here two int32_t of 4 bytes, so @8.
        for (const char* symbol : { "AddNumbers", "_AddNumbers@8" }) {
            auto add = reinterpret_cast<AddNumbersFn>(GetProcAddress(module, symbol));
            ASSERT_NE(add, nullptr) << symbol;
            EXPECT_EQ(add(40, 2), 42) << symbol;
        }
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(module, path, sizeof path);
        EXPECT_GT(length, 0u);
        // Compared as paths and not as strings, so a doubled slash in the folder given by the
        // build makes no difference.
        EXPECT_EQ(std::filesystem::path(path),
            std::filesystem::path(WIN32_TEST_MODULE_DIR) / "libwin32_test_module.so");
        // The lookup adds no load of its own, hence a single FreeLibrary in a pass.
        EXPECT_EQ(GetModuleHandleA(kModule), module);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST_F(LibraryTest, DllMainHearsOfTheFirstLoadAndTheLastUnloadOnly)
{
    win32::SetLibrarySearchFolder(WIN32_TEST_MODULE_DIR);
    HMODULE first = LoadLibraryA(kModule);
    ASSERT_NE(first, nullptr) << win32::LastLoadErrorText();
    HMODULE second = LoadLibraryA(kModule);
    // A second load gives the same handle and raises its count to 2.
    ASSERT_EQ(second, first);
    auto attaches = reinterpret_cast<int32_t (*)()>(GetProcAddress(first, "AttachCount"));
    auto instance = reinterpret_cast<void* (*)()>(GetProcAddress(first, "AttachedInstance"));
    auto setWitness = reinterpret_cast<void (*)(int*)>(GetProcAddress(first, "SetDetachWitness"));
    ASSERT_TRUE(attaches && instance && setWitness);
    EXPECT_EQ(attaches(), 1);
    EXPECT_EQ(instance(), static_cast<void*>(first));
    // The counter lives here and not in the module, whose functions can no longer be called once
    // the last FreeLibrary has let it go.
    int detaches = 0;
    setWitness(&detaches);
    // The count goes from 2 to 1, so no detach yet; the next call takes it to 0 and the detach
    // runs before FreeLibrary returns.
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(detaches, 0);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(detaches, 1);
}

TEST_F(LibraryTest, ModuleRefusingItsAttachIsNotLoaded)
{
    // Must be set before LoadLibraryA, since the attach it makes fail runs inside that call.
    testsupport::ScopedEnv refuse("WIN32_TEST_MODULE_REFUSE_ATTACH", "1");
    win32::SetLibrarySearchFolder(WIN32_TEST_MODULE_DIR);
    EXPECT_EQ(LoadLibraryA(kModule), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // A refused module must not stay registered under its name either.
    EXPECT_EQ(GetModuleHandleA(kModule), nullptr);
}

TEST_F(LibraryTest, FailuresSayWhyAndNeverCrash)
{
    // Zeroed so that the code read below can't be left over from an earlier call.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("win32_no_such_module"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The text names the file that was looked for: "lib", the bare name, then ".so".
    EXPECT_NE(win32::LastLoadErrorText().find("libwin32_no_such_module.so"), std::string::npos)
        << win32::LastLoadErrorText();
    EXPECT_NE(win32::LastErrorText().find("could not be found"), std::string::npos);

    win32::SetLibrarySearchFolder(WIN32_TEST_MODULE_DIR);
    HMODULE module = LoadLibraryA(kModule);
    ASSERT_NE(module, nullptr);
    // Near misses of the decoration: no byte count, no underscore, or a count that is no number.
    // None may fall back to the plain AddNumbers.
    for (const char* missing :
        { "Subtract", "_Subtract@8", "_AddNumbers@", "AddNumbers@8", "_AddNumbers@x" }) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, missing), nullptr) << missing;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << missing;
        EXPECT_FALSE(win32::LastLoadErrorText().empty()) << missing;
    }
    // The pointer's value is the ordinal, so it has to be recognized before anything reads it as a
    // string at address 3.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(3))), nullptr); // an ordinal
    EXPECT_EQ(GetProcAddress(nullptr, "AddNumbers"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    FreeLibrary(module);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA("/nowhere/libx.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(LibraryTest, AFileThatIsNoLibraryIsABadFormat)
{
    testsupport::TempFolder folder;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(folder.Path() + "/libwin32_garbage.so") << "this is not a shared object";
    win32::SetLibrarySearchFolder(folder.Path());
    EXPECT_EQ(LoadLibraryA("win32_garbage"), nullptr);
    // The file is found under the expected name, so the answer has to differ from
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
    EXPECT_FALSE(win32::LastLoadErrorText().empty());
    EXPECT_EQ(LoadLibraryA((folder.Path() + "/libwin32_garbage.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

TEST_F(LibraryTest, CurrentDirectoryIsNeverSearched)
{
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(WIN32_TEST_MODULE_DIR), 0);
    HMODULE module = LoadLibraryA(kModule);
    // Saved before the folder is changed back. The checks wait until then too, so that a failure
    // can't leave later tests in the wrong folder.
    const DWORD error = GetLastError();
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    if (module)
        FreeLibrary(module);
}

TEST_F(LibraryTest, TheProgramItselfHasAHandleAndAPath)
{
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), win32::ExecutableFolder());
    char small[4];
    // A path that doesn't fit is cut to 3 characters and a terminator, and the return value equals
    // the buffer size, 4.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small[3], '\0');
}

} // namespace
