// The studio program started and closed as a user does, on the test's display, with its
// standard error captured: no toolkit warning or critical is printed on the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/TempFolder.h>

#include "../StudioProcess.h"

extern char** environ;

namespace {

using namespace StudioProcess;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(90);

// The lines of text that the toolkit's libraries print as warnings or criticals.
std::vector<std::string> ToolkitComplaints(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const char* mark : { "-WARNING **", "-CRITICAL **", "Gtk-Message", "assert" })
            if (line.find(mark) != std::string::npos) {
                lines.push_back(line);
                break;
            }
        start = end + 1;
    }
    return lines;
}

TEST(QuietStartTest, StartAndExitPrintNoToolkitWarning)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "window tests run on a display";
    testsupport::TempFolder folder;
    const std::string root = folder.Path() + "/root";
    // The installation folder: the driver's log goes into its "bin".
    ASSERT_EQ(::mkdir((folder.Path() + "/bin").c_str(), 0700), 0);
    const std::string seed = std::string("LUMAGRAB_ROOT='") + root + "' '" LUMAGRAB_SEED_PROGRAM
        + "' --decline-camfile-offer '" + folder.Path() + "' '" LUMAGRAB_SHIPPED_CAMERAS "' >/dev/null";
    ASSERT_EQ(std::system(seed.c_str()), 0);

    // The user's environment: no session bus here, as on a bare virtual display.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("LUMAGRAB_ROOT=", 0) != 0 && text.rfind("GSETTINGS_BACKEND=", 0) != 0
            && text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            variables.push_back(text);
    }
    variables.push_back("LUMAGRAB_ROOT=" + root);
    std::vector<char*> envp;
    for (std::string& text : variables)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string errors = folder.Path() + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = LUMAGRAB_STUDIO_PROGRAM;
    char* argv[] = { program.data(), nullptr };
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    Display* connection = XOpenDisplay(display);
    ASSERT_NE(connection, nullptr);
    const auto deadline = Clock::now() + kLimit;
    Window frame = 0;
    while (StudioWindowsShown(connection, pid, &frame) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(frame, 0u) << "the main window never showed";

    // Closed as a window manager closes a window: the protocol's delete message.
    int status = -1;
    if (frame != 0) {
        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.window = frame;
        message.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(connection, frame, False, NoEventMask, &message);
        XFlush(connection);
    }
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the studio did not end when its window was closed";
    }
    XCloseDisplay(connection);
    const std::string text = ReadFile(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text;
    EXPECT_TRUE(ToolkitComplaints(text).empty()) << text;
}

} // namespace
