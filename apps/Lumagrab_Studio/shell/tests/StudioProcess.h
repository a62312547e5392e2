// What tests of the studio program see of it from outside: files, a process's
// environment, and its windows on an X display.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace StudioProcess {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

inline std::map<std::string, std::string> EnvironmentOf(pid_t pid)
{
    std::map<std::string, std::string> variables;
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (size_t equals = entry.find('='); equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        start = end + 1;
    }
    return variables;
}

// The studio process started on root's registry, or 0.
inline pid_t FindStudio(const std::string& program, const std::string& registryRoot)
{
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return 0;
    pid_t found = 0;
    while (dirent* entry = ::readdir(processes)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        char target[PATH_MAX];
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0 || std::string(target, static_cast<size_t>(length)) != program)
            continue;
        if (EnvironmentOf(pid)["LUMAGRAB_ROOT"] == registryRoot) {
            found = pid;
            break;
        }
    }
    ::closedir(processes);
    return found;
}

// Top-level windows of the display that are mapped and named "Lumagrab Studio" (the main
// frame, and any box the studio shows, which carries the same caption), of process pid
// when it is given; last is the last one found.
inline long WindowPid(Display* display, Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(
            display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data != nullptr) {
        if (items == 1 && format == 32)
            pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

// A window listed by the tree may be gone by the time it is asked about (the studio
// opens and closes its own): the default handler would end this process over that
// error, leaving the studio and its display holding the test's output open.
class IgnoredXErrors {
public:
    explicit IgnoredXErrors(Display* display)
        : display_(display)
        , previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }))
    {
    }
    ~IgnoredXErrors()
    {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    Display* display_;
    XErrorHandler previous_;
};

inline int StudioWindowsShown(Display* display, long pid = 0, Window* last = nullptr)
{
    const IgnoredXErrors ignored(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    int shown = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (std::string(name) == "Lumagrab Studio"
                && (pid == 0 || WindowPid(display, children[i]) == pid)) {
                ++shown;
                if (last != nullptr)
                    *last = children[i];
            }
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return shown;
}

inline Display* OpenDisplayOf(pid_t pid)
{
    std::map<std::string, std::string> variables = EnvironmentOf(pid);
    if (variables["DISPLAY"].empty())
        return nullptr;
    const char* previous = std::getenv("XAUTHORITY");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("XAUTHORITY", variables["XAUTHORITY"].c_str(), 1);
    Display* display = XOpenDisplay(variables["DISPLAY"].c_str());
    if (previous != nullptr)
        ::setenv("XAUTHORITY", kept.c_str(), 1);
    else
        ::unsetenv("XAUTHORITY");
    return display;
}

} // namespace StudioProcess
