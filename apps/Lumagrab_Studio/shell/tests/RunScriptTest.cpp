// scripts/run as a user without a display meets it, over the test build's studio with the
// build tools stubbed (no second build): the studio is reached running with no question
// pending, Ctrl-C stops it, and a start with nothing to build does not configure again.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/TempFolder.h>

#include "StudioProcess.h"

extern char** environ;

namespace {

using namespace StudioProcess;
using Clock = std::chrono::steady_clock;

// Bounded waits: a sanitized studio on a busy machine starts in seconds, not minutes.
constexpr auto kStartLimit = std::chrono::seconds(90);
constexpr auto kStopLimit = std::chrono::seconds(30);

class RunScriptTest : public testing::Test {
protected:
    void SetUp() override
    {
        build = folder.Path() + "/build";
        bin = folder.Path() + "/tools";
        log = folder.Path() + "/cmake.log";
        studio = RealPath(LUMAGRAB_STUDIO_PROGRAM);
        ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(build.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((build + "/release").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((build + "/release/bin").c_str(), 0700), 0);
        // The test build's programs stand where scripts/run builds its own; the studio
        // still finds its libraries beside its real file.
        ASSERT_EQ(::symlink(studio.c_str(), (build + "/release/bin/LumagrabStudio").c_str()), 0);
        ASSERT_EQ(::symlink(LUMAGRAB_SEED_PROGRAM, (build + "/release/bin/LumagrabSeedRegistry").c_str()), 0);
        // The build tools: record their calls; a configure leaves what a real one would.
        for (const char* tool : { "cmake", "ninja" }) {
            const std::string stub = bin + "/" + tool;
            std::ofstream(stub) << "#!/usr/bin/env bash\n"
                                   "echo \""
                                << tool << " $*\" >> '" << log
                                << "'\n"
                                   "if [[ $1 == -S ]]; then\n"
                                   "    mkdir -p \"$4\"\n"
                                   "    printf '%s\\n' \"CMAKE_HOME_DIRECTORY:INTERNAL=$2\" "
                                   "CMAKE_GENERATOR:INTERNAL=Ninja CMAKE_BUILD_TYPE:STRING=Release "
                                   "LUMAGRAB_SANITIZE:STRING=none > \"$4/CMakeCache.txt\"\n"
                                   "    : > \"$4/build.ninja\"\n"
                                   "fi\n";
            ASSERT_EQ(::chmod(stub.c_str(), 0700), 0);
        }
    }

    // Starts scripts/run in a process group of its own, without a display.
    pid_t StartRun()
    {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("LUMAGRAB_ROOT=", 0) == 0
                || text.rfind("LUMAGRAB_BUILD=", 0) == 0 || text.rfind("PATH=", 0) == 0
                || text.rfind("XDG_DATA_HOME=", 0) == 0)
                continue;
            variables.push_back(text);
        }
        // The studio writes its user-settings file there when it closes.
        variables.push_back("XDG_DATA_HOME=" + folder.Path());
        const char* path = std::getenv("PATH");
        variables.push_back("PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        variables.push_back("LUMAGRAB_BUILD=" + build);
        std::vector<char*> envp;
        for (std::string& text : variables)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string script = std::string(LUMAGRAB_SOURCE_DIR) + "/scripts/run";
        char* argv[] = { script.data(), nullptr };
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, script.c_str(), nullptr, &attributes, argv, envp.data());
        posix_spawnattr_destroy(&attributes);
        return failed == 0 ? pid : 0;
    }

    // Waits for the studio of this test's registry with its main window on the screen;
    // then watches a moment longer that no second window (a question) comes up.
    void ExpectStudioRunningWithNothingAsked()
    {
        const std::string registryRoot = build + "/release/root";
        const auto deadline = Clock::now() + kStartLimit;
        while (studioPid == 0 && Clock::now() < deadline) {
            studioPid = FindStudio(studio, registryRoot);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(studioPid, 0) << "the studio never started";
        Display* display = nullptr;
        while (display == nullptr && Clock::now() < deadline) {
            display = OpenDisplayOf(studioPid);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(display, nullptr) << "the studio has no display";
        int shown = 0;
        while (shown == 0 && Clock::now() < deadline) {
            shown = StudioWindowsShown(display);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(shown, 1) << "the main window was not mapped";
        // The first-run question comes right after the main window: it would be here by now.
        for (int look = 0; look < 40 && shown == 1; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shown = StudioWindowsShown(display);
        }
        EXPECT_EQ(shown, 1) << "a second window (a question) is shown";
        XCloseDisplay(display);
        EXPECT_NE(ReadFile(registryRoot + "/registry/HKEY_CURRENT_USER.reg")
                      .find("\"CamFileUpdateDate\"=sz:\"NoneInstalled\""),
            std::string::npos);
    }

    // Ctrl-C: the terminal's interrupt to the whole group.
    void Interrupt(pid_t run)
    {
        ASSERT_EQ(::kill(-run, SIGINT), 0);
        const auto deadline = Clock::now() + kStopLimit;
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(run, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ended, run) << "scripts/run did not end on Ctrl-C";
        while (studioPid != 0 && ::kill(studioPid, 0) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_NE(::kill(studioPid, 0), 0) << "the studio outlived Ctrl-C";
        if (ended == 0) {
            ::kill(-run, SIGKILL);
            ::waitpid(run, &status, 0);
        }
        studioPid = 0;
    }

    testsupport::TempFolder folder;
    std::string build;
    std::string bin;
    std::string log;
    std::string studio;
    pid_t studioPid = 0;
};

TEST_F(RunScriptTest, WithoutADisplayTheStudioRunsUnaskedAndAStartWithNothingToBuildSkipsConfigure)
{
    pid_t run = StartRun();
    ASSERT_NE(run, 0);
    ExpectStudioRunningWithNothingAsked();
    Interrupt(run);
    const std::string first = ReadFile(log);
    EXPECT_EQ(first.rfind("cmake -S ", 0), 0u) << "the first start configures the new folder:\n" << first;
    EXPECT_NE(first.find("ninja -C "), std::string::npos) << first;

    std::ofstream(log, std::ios::trunc).close();
    run = StartRun();
    ASSERT_NE(run, 0);
    ExpectStudioRunningWithNothingAsked();
    Interrupt(run);
    const std::string second = ReadFile(log);
    EXPECT_EQ(second.find("cmake "), std::string::npos) << "a configured folder is configured again:\n"
                                                        << second;
    EXPECT_NE(second.find("ninja -C "), std::string::npos) << second;
}

} // namespace
