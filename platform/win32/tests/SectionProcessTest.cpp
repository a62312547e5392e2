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
    static std::string Line(ChildProcess& user)
    {
        std::string line;
        user.ReadLine(line);
        return line;
    }
    // Shared-memory objects of this test's root left on the host.
    size_t HostObjects() const
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            const std::string name = entry.path().filename().string();
            count += name.find("lumagrab-" + std::to_string(::getuid()) + "-") == 0
                && name.find("-Process") != std::string::npos;
        }
        return count;
    }
};

TEST_F(SectionProcessTest, OutlivesItsCreatorWhileAnotherProcessHoldsIt)
{
    auto creator = User({ "create", "Global\\ProcessShared", kBytes, "7" });
    ASSERT_EQ(Line(*creator), "zeros created");
    auto reader = User({ "check", "Global\\ProcessShared", kBytes, "7" });
    ASSERT_EQ(Line(*reader), "same");

    // The creator is killed: the reader still holds it, and a third process opens it.
    creator->Kill();
    auto third = User({ "check", "Local\\ProcessShared", kBytes, "7" });
    EXPECT_EQ(Line(*third), "same");
    third->CloseInput();
    EXPECT_EQ(third->Wait(), 0);

    // This process opens it too, then the reader lets go: the name stays while we hold it.
    UserHandle mine(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\ProcessShared"));
    ASSERT_TRUE(mine.Valid());
    reader->CloseInput();
    EXPECT_EQ(reader->Wait(), 0);
    auto again = User({ "check", "Global\\ProcessShared", kBytes, "7" });
    EXPECT_EQ(Line(*again), "same");
    again->CloseInput();
    EXPECT_EQ(again->Wait(), 0);

    mine.Reset();
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\ProcessShared"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(HostObjects(), 0u);
}

TEST_F(SectionProcessTest, ASectionWhoseHoldersWereKilledIsAbsent)
{
    auto creator = User({ "create", "Global\\ProcessKilled", kBytes, "3" });
    ASSERT_EQ(Line(*creator), "zeros created");
    creator->Kill();
    // Its object is still on the host, held by nobody: it counts as absent.
    EXPECT_EQ(HostObjects(), 1u);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\ProcessKilled"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(HostObjects(), 0u);

    // And a creation after a kill starts from zeros.
    auto second = User({ "create", "Global\\ProcessKilled", kBytes, "3" });
    ASSERT_EQ(Line(*second), "zeros created");
    second->Kill();
    auto third = User({ "create", "Global\\ProcessKilled", kBytes, "4" });
    EXPECT_EQ(Line(*third), "zeros created");
}

TEST_F(SectionProcessTest, TwoProcessesCreatingOneNameMakeOneSection)
{
    auto a = User({ "create", "Global\\ProcessRace", kBytes, "1" });
    auto b = User({ "create", "Global\\ProcessRace", kBytes, "1" });
    const std::vector<std::string> lines { Line(*a), Line(*b) };
    // One made it, the other found it; whichever was second may see the pattern already.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "zeros created"), 1) << lines[0] << " / " << lines[1];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.size() > 8 && l.substr(l.size() - 7) == "existed"; }),
        1);
    auto reader = User({ "check", "Global\\ProcessRace", kBytes, "1" });
    EXPECT_EQ(Line(*reader), "same");
}

} // namespace
