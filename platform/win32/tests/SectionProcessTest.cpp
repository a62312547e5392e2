// Sections shared by processes: another program (SectionUser) makes, fills, checks and
// holds them, and is killed while it holds one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/ChildProcess.h>
#include <testsupport/RegistryRoot.h>
#include <testsupport/ScopedHandle.h>
#include <win32/Errors.h>
#include <win32/FileMapping.h>

namespace {

using testsupport::ChildProcess;
using testsupport::UserHandle;

constexpr DWORD kSize = 4 * 1024 * 1024;
const std::string kBytes = std::to_string(kSize);

class SectionProcessTest : public ::testing::Test {
protected:
    testsupport::TemporaryRegistryRoot root;

    std::unique_ptr<ChildProcess> User(const std::vector<std::string>& args)
    {
        std::vector<std::string> all { root.Path() };
        all.insert(all.end(), args.begin(), args.end());
        auto user = std::make_unique<ChildProcess>(SECTION_USER, all);
        EXPECT_TRUE(user->Started());
        return user;
    }
    // A name of this test's own: tests of other builds run at the same time on the host.
    std::string Name(const std::string& prefix, const std::string& base) const
    {
        return prefix + base + "-" + std::filesystem::path(root.Path()).filename().string();
    }
    static std::string Line(ChildProcess& user)
    {
        std::string line;
        user.ReadLine(line);
        return line;
    }
    // Shared-memory objects of the section called base left on the host.
    size_t HostObjects(const std::string& base) const
    {
        const std::string suffix = "-" + Name("", base);
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            const std::string name = entry.path().filename().string();
            count += name.rfind("lumagrab-" + std::to_string(::getuid()) + "-", 0) == 0
                && name.size() > suffix.size()
                && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        }
        return count;
    }
};

TEST_F(SectionProcessTest, OutlivesItsCreatorWhileAnotherProcessHoldsIt)
{
    auto creator = User({ "create", Name("Global\\", "ProcessShared"), kBytes, "7" });
    ASSERT_EQ(Line(*creator), "zeros created");
    auto reader = User({ "check", Name("Global\\", "ProcessShared"), kBytes, "7" });
    ASSERT_EQ(Line(*reader), "same");

    // The creator is killed: the reader still holds it, and a third process opens it.
    creator->Kill();
    auto third = User({ "check", Name("Local\\", "ProcessShared"), kBytes, "7" });
    EXPECT_EQ(Line(*third), "same");
    third->CloseInput();
    EXPECT_EQ(third->Wait(), 0);

    // This process opens it too, then the reader lets go: the name stays while we hold it.
    UserHandle mine(OpenFileMappingA(FILE_MAP_READ, FALSE, Name("Global\\", "ProcessShared").c_str()));
    ASSERT_TRUE(mine.Valid());
    reader->CloseInput();
    EXPECT_EQ(reader->Wait(), 0);
    auto again = User({ "check", Name("Global\\", "ProcessShared"), kBytes, "7" });
    EXPECT_EQ(Line(*again), "same");
    again->CloseInput();
    EXPECT_EQ(again->Wait(), 0);

    mine.Reset();
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, Name("Global\\", "ProcessShared").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(HostObjects("ProcessShared"), 0u);
}

TEST_F(SectionProcessTest, ASectionWhoseHoldersWereKilledIsAbsent)
{
    auto creator = User({ "create", Name("Global\\", "ProcessKilled"), kBytes, "3" });
    ASSERT_EQ(Line(*creator), "zeros created");
    creator->Kill();
    // Its object is still on the host, held by nobody: it counts as absent.
    EXPECT_EQ(HostObjects("ProcessKilled"), 1u);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, Name("Global\\", "ProcessKilled").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(HostObjects("ProcessKilled"), 0u);

    // And a creation after a kill starts from zeros.
    auto second = User({ "create", Name("Global\\", "ProcessKilled"), kBytes, "3" });
    ASSERT_EQ(Line(*second), "zeros created");
    second->Kill();
    auto third = User({ "create", Name("Global\\", "ProcessKilled"), kBytes, "4" });
    EXPECT_EQ(Line(*third), "zeros created");
    third->CloseInput();
    EXPECT_EQ(third->Wait(), 0);
    EXPECT_EQ(HostObjects("ProcessKilled"), 0u);
}

TEST_F(SectionProcessTest, TwoProcessesCreatingOneNameMakeOneSection)
{
    auto a = User({ "create", Name("Global\\", "ProcessRace"), kBytes, "1" });
    auto b = User({ "create", Name("Global\\", "ProcessRace"), kBytes, "1" });
    const std::vector<std::string> lines { Line(*a), Line(*b) };
    // One made it, the other found it; whichever was second may see the pattern already.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "zeros created"), 1) << lines[0] << " / " << lines[1];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.size() > 8 && l.substr(l.size() - 7) == "existed"; }),
        1);
    auto reader = User({ "check", Name("Global\\", "ProcessRace"), kBytes, "1" });
    EXPECT_EQ(Line(*reader), "same");
    for (auto* user : { a.get(), b.get(), reader.get() }) {
        user->CloseInput();
        EXPECT_EQ(user->Wait(), 0);
    }
    EXPECT_EQ(HostObjects("ProcessRace"), 0u);
}

} // namespace
