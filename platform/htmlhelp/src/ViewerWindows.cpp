// Viewer windows: handles, placement and reaping.
#include "ViewerWindows.h"

#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <mutex>

#include <win32/Errors.h>

namespace htmlhelp::internal {

namespace {

// Keeps the table from window handle to process id (0 for a recorder window), closed flag and last
// placement. Nothing watches the processes in the background: functions that need a live window
// call Alive, which polls the process at that moment and drops the entry once it has ended. g_lock
// guards the table and the handle counter; the outer functions take it, while Windows and Alive
// expect it to be held.
struct Window {
    pid_t pid = 0;
    bool closed = false;
    WindowGeometry geometry;
};

std::mutex g_lock;
std::map<HWND, Window>& Windows()
{
    // Allocated once and not destroyed, so code running late at program exit can still use the
    // map.
    static auto* windows = new std::map<HWND, Window>();
    return *windows;
}
// Handles go up by 4 (0x10000, 0x10004, ...) and are not reused, so a stale handle does not match
// a newer window.
uintptr_t g_nextHandle = 0x10000;

// True while the window's process lives; a process that ended is reaped here and its
// window forgotten. Called under g_lock.
bool Alive(std::map<HWND, Window>::iterator found)
{
    Window& window = found->second;
    if (window.pid > 0) {
        int status = 0;
        pid_t reaped = ::waitpid(window.pid, &status, WNOHANG);
        // waitpid gives 0 while the process runs, its pid once it has ended and a negative value
        // when there is no such child to wait for. The erase invalidates `found`, so callers must
        // not use it after false.
        if (reaped == window.pid || reaped < 0) {
            Windows().erase(found);
            return false;
        }
    }
    return !window.closed;
}

} // namespace

HWND AddWindow(pid_t pid)
{
    std::lock_guard<std::mutex> hold(g_lock);
    HWND handle = reinterpret_cast<HWND>(g_nextHandle);
    g_nextHandle += 4;
    Windows()[handle].pid = pid;
    return handle;
}

std::vector<HWND> LiveWindows(bool processes)
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<HWND> live;
    for (auto it = Windows().begin(); it != Windows().end();) {
        // Alive may erase the entry, so the successor, kind and handle are taken first.
        auto next = std::next(it);
        bool isProcess = it->second.pid > 0;
        HWND handle = it->first;
        // Alive comes first so that ended processes are reaped even when recorder windows were
        // asked for.
        if (Alive(it) && isProcess == processes)
            live.push_back(handle);
        it = next;
    }
    return live;
}

void CloseWindow(HWND window)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = Windows().find(window);
    if (found == Windows().end())
        return;
    // The test also keeps pid 0 away from kill, which would signal the whole process group.
    if (found->second.pid > 0) {
        ::kill(found->second.pid, SIGTERM);
        found->second.closed = true; // reaped by a later look
    } else {
        Windows().erase(found);
    }
}

bool IsLive(HWND window)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = Windows().find(window);
    return found != Windows().end() && Alive(found);
}

} // namespace htmlhelp::internal

using namespace htmlhelp::internal;

BOOL IsWindow(HWND window)
{
    return IsLive(window) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    // The mutex is not recursive, so the lookup below uses Alive and not IsLive, which would lock
    // again.
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = Windows().find(window);
    if (found == Windows().end() || !Alive(found)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    htmlhelp::WindowGeometry& geometry = found->second.geometry;
    if (!(flags & SWP_NOMOVE)) {
        geometry.x = x;
        geometry.y = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        geometry.width = cx;
        geometry.height = cy;
    }
    if (flags & SWP_SHOWWINDOW)
        geometry.shown = true;
    if (flags & SWP_HIDEWINDOW)
        geometry.shown = false;
    // Other values of insertAfter, such as HWND_TOP, leave topmost as it was.
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST)
            geometry.topmost = true;
        else if (insertAfter == HWND_NOTOPMOST)
            geometry.topmost = false;
    }
    return TRUE;
}

namespace htmlhelp {

bool GetWindowGeometry(HWND window, WindowGeometry* geometry)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = Windows().find(window);
    if (found == Windows().end() || !Alive(found))
        return false;
    *geometry = found->second.geometry;
    return true;
}

} // namespace htmlhelp
