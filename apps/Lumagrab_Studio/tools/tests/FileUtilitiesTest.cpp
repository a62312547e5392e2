// Text, memory, attribute and temporary-folder utilities.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "tools/FileAttributes.h"
#include "tools/PageMemory.h"
#include "tools/TemporaryFolder.h"
#include "tools/TextUtilities.h"
#include "tools/ToolsException.h"
#include <testsupport/TempFolder.h>

namespace {

using Corvane::LumagrabStudio::Tools::Exception;
using testsupport::ScopedEnv;
using testsupport::TempFolder;

std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& error) {
        EXPECT_EQ(error.GetCode(), 0);
        return error.What();
    }
    return "(nothing thrown)";
}

TEST(TextUtilities, CompareNoCaseOrdersUpperCasedTextsWithPrefixesFirst)
{
    struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        { "abc", "ABD", -1 },
        { "b", "A", 1 },
        { "ab", "AB", 0 },
        { "ab", "abc", -1 },
        { "abc", "ab", 1 },
        { "a_", "A", 1 },
        { "", "", 0 },
        { "", "a", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(TextUtilities, UnderscoresBecomeSpaces)
{
    std::string text = "A_B_C";
    UnderscoresToSpaces(text);
    EXPECT_EQ(text, "A B C");
    text = "Plain";
    UnderscoresToSpaces(text);
    EXPECT_EQ(text, "Plain");
}

TEST(PageMemory, BlocksAreZeroedWritableWholePagesAndRefusalsThrow)
{
    for (size_t size : { size_t { 1 }, size_t { 4096 }, size_t { 10000 } }) {
        auto* block = static_cast<unsigned char*>(AllocZeroedPages(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
        size_t whole = (size + 4095) / 4096 * 4096;
        for (size_t i = 0; i < whole; ++i)
            ASSERT_EQ(block[i], 0) << i;
        std::memset(block, 0x5A, whole);
        FreePages(block);
    }
    FreePages(nullptr);
    for (size_t size : { size_t { 0 }, SIZE_MAX, SIZE_MAX / 2 })
        EXPECT_EQ(MessageOf([size] { FreePages(AllocZeroedPages(size)); }), "Memory allocation failed.");
}

TEST(FileAttributes, ReadOnlyRoundTripAndForcedRemoval)
{
    TempFolder folder;
    std::string path = folder.Path() + "/camera.cam";
    std::ofstream(path) << "x";
    EXPECT_FALSE(IsReadOnly(path));
    SetReadOnly(path);
    EXPECT_TRUE(IsReadOnly(path));
    ForceRemoveFile(path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileAttributes, FailuresNameTheFile)
{
    TempFolder folder;
    std::string missing = folder.Path() + "/missing file.cam";
    EXPECT_EQ(MessageOf([&] { IsReadOnly(missing); }),
        "Unable to retrieve attributes for the \"" + missing + "\" file");
    EXPECT_EQ(MessageOf([&] { SetReadOnly(missing); }),
        "Unable to set read-only attribute on the \"" + missing + "\" file");
    EXPECT_EQ(MessageOf([&] { ForceRemoveFile(missing); }),
        "Unable to remove read-only attribute on the \"" + missing + "\" file");
    std::string directory = folder.Path() + "/sub";
    std::filesystem::create_directory(directory);
    EXPECT_EQ(
        MessageOf([&] { ForceRemoveFile(directory); }), "Unable to remove the \"" + directory + "\" file");
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

TEST(TemporaryFolder, IsThePrivatePerUserFolderAndCreatesNoFile)
{
    TempFolder base;
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", base.Path().c_str());
    std::string folder = GetTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    struct stat info { };
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(GetTempFolder(), folder);
}

} // namespace
