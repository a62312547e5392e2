// The studio program started and closed as a user does, on the test's display (bare, and
// under a window manager), with its standard error captured: no toolkit warning or
// critical is printed on the way, and the first-start question centres on the frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// Windows come and go while the test walks the tree: asking one that just went is no
// reason to end the test program, as Xlib's default handler would.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Mapped windows named "Lumagrab Studio" of process pid, anywhere in the tree: a
// window manager puts the program's windows inside its own frames.
void FindStudioWindows(Display* display, Window under, long pid, std::vector<Window>& found)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        bool studio = false;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            studio = std::string(name) == "Lumagrab Studio" && WindowPid(display, children[i]) == pid;
            XFree(name);
        }
        if (studio)
            found.push_back(children[i]);
        else
            FindStudioWindows(display, children[i], pid, found);
    }
    if (children != nullptr)
        XFree(children);
}

struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
};

Placed PlaceOf(Display* display, Window window)
{
    Placed placed;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return placed;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &placed.x, &placed.y, &child);
    placed.width = attributes.width;
    placed.height = attributes.height;
    return placed;
}

// Closes a window as a window manager does: the protocol's delete message.
void CloseLikeAManager(Display* display, Window window)
{
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XFlush(display);
}

// A window manager on the test's display for the object's lifetime.
class WindowManager {
public:
    explicit WindowManager(Display* display)
    {
        std::string program = "openbox";
        std::string noSession = "--sm-disable";
        char* argv[] = { program.data(), noSession.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = 0;
            return;
        }
        // Running once it has taken the screen's selection of managers.
        const Atom selection = XInternAtom(display, "WM_S0", False);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (XGetSelectionOwner(display, selection) == None && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running_ = XGetSelectionOwner(display, selection) != None;
    }
    ~WindowManager()
    {
        if (pid_ == 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool Running() const { return running_; }

private:
    pid_t pid_ = 0;
    bool running_ = false;
};

class QuietStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* name = std::getenv("DISPLAY");
        ASSERT_TRUE(name != nullptr && *name != '\0') << "window tests run on a display";
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr);
        XSetErrorHandler(IgnoreXError);
        root = folder.Path() + "/root";
        // The installation folder: the driver's log goes into its "bin".
        ASSERT_EQ(::mkdir((folder.Path() + "/bin").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        if (studio != 0) {
            ::kill(studio, SIGKILL);
            ::waitpid(studio, nullptr, 0);
        }
        if (display != nullptr)
            XCloseDisplay(display);
    }

    // Seeds the registry (declining the camera files, or leaving the first-start question
    // to be asked) and starts the studio in the user's environment: no session bus here,
    // as on a bare virtual display.
    void Start(bool declineCameraFiles)
    {
        const std::string seed = std::string("LUMAGRAB_ROOT='") + root + "' '" LUMAGRAB_SEED_PROGRAM "' "
            + (declineCameraFiles ? "--decline-camfile-offer " : "") + "'" + folder.Path()
            + "' '" LUMAGRAB_SHIPPED_CAMERAS "' >/dev/null";
        ASSERT_EQ(std::system(seed.c_str()), 0);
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
        errors = folder.Path() + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = LUMAGRAB_STUDIO_PROGRAM;
        char* argv[] = { program.data(), nullptr };
        ASSERT_EQ(posix_spawn(&studio, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The studio's shown windows once there are `count` of them, largest first (the frame
    // before any box); fewer if they never come.
    std::vector<Window> AwaitWindows(size_t count)
    {
        std::vector<Window> found;
        const auto deadline = Clock::now() + kLimit;
        do {
            found.clear();
            FindStudioWindows(display, DefaultRootWindow(display), studio, found);
            if (found.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < deadline);
        std::sort(found.begin(), found.end(), [this](Window a, Window b) {
            const Placed pa = PlaceOf(display, a);
            const Placed pb = PlaceOf(display, b);
            return pa.width * pa.height > pb.width * pb.height;
        });
        return found;
    }

    // Waits for the program's end; its exit status, and what it printed.
    std::pair<int, std::string> AwaitEnd()
    {
        int status = -1;
        pid_t ended = 0;
        const auto deadline = Clock::now() + kLimit;
        while ((ended = ::waitpid(studio, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ended == 0)
            ADD_FAILURE() << "the studio did not end when its window was closed";
        else
            studio = 0;
        return { status, ReadFile(errors) };
    }

    testsupport::TempFolder folder;
    std::string root;
    std::string errors;
    Display* display = nullptr;
    pid_t studio = 0;
};

// The start of every day, the question answered long ago: on a bare display (a smoke run
// under xvfb-run) and under a manager (a desktop), where the toolkit's deferred show of a
// frame would lay its bars out at a pixel or two.
TEST_F(QuietStartTest, StartAndExitPrintNoToolkitWarning)
{
    for (const bool managed : { false, true }) {
        SCOPED_TRACE(managed ? "under a window manager" : "on a bare display");
        std::optional<WindowManager> manager;
        if (managed) {
            manager.emplace(display);
            ASSERT_TRUE(manager->Running()) << "openbox did not start (scripts/setup installs it)";
        }
        ASSERT_NO_FATAL_FAILURE(Start(true));
        const std::vector<Window> windows = AwaitWindows(1);
        ASSERT_FALSE(windows.empty()) << "the main window never showed";
        CloseLikeAManager(display, windows.front());
        const auto [status, text] = AwaitEnd();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text;
        EXPECT_TRUE(ToolkitComplaints(text).empty()) << text;
    }
}

// Under a manager the toolkit shows a frame only once it knows the decorations' size;
// the frame comes up maximised with its bars in place, and the question box centres on
// the frame the user sees, not on the size it had before the manager maximised it.
TEST_F(QuietStartTest, UnderAWindowManagerTheFrameIsQuietAndTheQuestionCentresOnIt)
{
    WindowManager manager(display);
    ASSERT_TRUE(manager.Running()) << "openbox did not start (scripts/setup installs it)";
    ASSERT_NO_FATAL_FAILURE(Start(false));
    const std::vector<Window> windows = AwaitWindows(2);
    ASSERT_EQ(windows.size(), 2u) << "the frame and the first-start question never both showed";
    const Placed frame = PlaceOf(display, windows[0]);
    const Placed box = PlaceOf(display, windows[1]);
    const Screen* screen = DefaultScreenOfDisplay(display);
    EXPECT_GT(frame.width, WidthOfScreen(screen) * 9 / 10) << "the frame is not maximised";
    EXPECT_NEAR(box.CentreX(), frame.CentreX(), 40);
    EXPECT_NEAR(box.CentreY(), frame.CentreY(), 40);
    CloseLikeAManager(display, windows[1]);
    // The answer reaches the registry before the frame can close: wait for the box to go.
    std::vector<Window> left;
    const auto deadline = Clock::now() + kLimit;
    do {
        left.clear();
        FindStudioWindows(display, DefaultRootWindow(display), studio, left);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (left.size() > 1 && Clock::now() < deadline);
    ASSERT_EQ(left.size(), 1u) << "the question box did not close";
    CloseLikeAManager(display, left.front());
    const auto [status, text] = AwaitEnd();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text;
    EXPECT_TRUE(ToolkitComplaints(text).empty()) << text;
}

} // namespace
