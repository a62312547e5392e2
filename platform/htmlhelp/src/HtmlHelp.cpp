// HtmlHelpA over a CHM viewer process, or over the test recorder when one is installed.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "HelpCalls.h"
#include "ViewerWindows.h"

extern char** environ;

namespace htmlhelp::internal {

namespace {

std::mutex g_lock;
std::string g_program = "xchm";
DWORD_PTR g_nextCookie = 1;
bool g_missingViewerTold = false;
// A viewer that cannot show the file ends at once; one that lives this long is taken as
// showing it.
constexpr auto kStartGrace = std::chrono::milliseconds(300);

// The program's full path from the PATH; empty when it is not there.
std::string FindOnPath(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        std::string folder
            = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + program;
            struct stat info { };
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

// Starts the viewer on file from an argument vector (no shell reads the path); null when
// there is no viewer or it ended at once.
HWND StartViewer(const std::string& file)
{
    std::string program;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        program = g_program;
    }
    std::string path = FindOnPath(program);
    if (path.empty()) {
        // The caller's box says only that the documentation did not open: what to
        // install is said here, once per run.
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_missingViewerTold) {
            g_missingViewerTold = true;
            std::fprintf(stderr,
                "HtmlHelpA: the CHM viewer \"%s\" is not on the PATH; install the Debian package \"xchm\"\n",
                program.c_str());
        }
        return nullptr;
    }
    std::string argument = file;
    char* argv[] = { program.data(), argument.data(), nullptr };
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return nullptr;
    auto deadline = std::chrono::steady_clock::now() + kStartGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return AddWindow(pid);
}

} // namespace

bool IsDisplayCommand(UINT command)
{
    switch (command) {
    case HH_DISPLAY_TOPIC:
    case HH_DISPLAY_TOC:
    case HH_DISPLAY_INDEX:
    case HH_DISPLAY_SEARCH:
    case HH_SYNC:
    case HH_KEYWORD_LOOKUP:
    case HH_HELP_CONTEXT:
        return true;
    default:
        return false;
    }
}

void SetProgram(const std::string& program)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_program = program;
}

DWORD_PTR NextCookie()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_nextCookie++;
}

HWND ViewerCall(LPCSTR file, UINT command, DWORD_PTR data)
{
    switch (command) {
    case HH_INITIALIZE:
        if (data)
            *reinterpret_cast<DWORD_PTR*>(data) = NextCookie();
        return nullptr;
    case HH_UNINITIALIZE:
    case HH_PRETRANSLATEMESSAGE:
        return nullptr;
    case HH_CLOSE_ALL:
        for (HWND window : LiveWindows(true))
            CloseWindow(window);
        return nullptr;
    case HH_DISPLAY_TEXT_POPUP:
        std::fprintf(stderr, "HtmlHelpA: text pop-ups are not offered by this viewer\n");
        return nullptr;
    default:
        break;
    }
    if (!IsDisplayCommand(command)) {
        std::fprintf(stderr, "HtmlHelpA: command %u is not implemented\n", command);
        return nullptr;
    }
    if (!file || !*file)
        return nullptr;
    // The viewer shows one file; a running one is the window of every later display.
    std::vector<HWND> live = LiveWindows(true);
    if (!live.empty())
        return live.front();
    return StartViewer(file);
}

} // namespace htmlhelp::internal

using namespace htmlhelp::internal;

HWND HtmlHelpA(HWND caller, LPCSTR file, UINT command, DWORD_PTR data)
{
    if (Recorder* recorder = InstalledRecorder())
        return recorder->Call(caller, file, command, data);
    return ViewerCall(file, command, data);
}

namespace htmlhelp {

void SetViewerProgramForTest(const std::string& program)
{
    SetProgram(program);
}

} // namespace htmlhelp
