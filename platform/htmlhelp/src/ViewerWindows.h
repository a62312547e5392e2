// The table of viewer windows: a handle per viewer process (or per recorder window), its
// placement, and the reaping of processes that ended.
#pragma once

#include <sys/types.h>

#include <vector>

#include "htmlhelp/htmlhelp.h"

namespace htmlhelp::internal {

// A new window for a viewer process (pid > 0) or for the recorder (pid 0).
HWND AddWindow(pid_t pid);
// Live windows of processes (pid > 0) or of the recorder (pid 0).
std::vector<HWND> LiveWindows(bool processes);
// Ends a window: its process is sent SIGTERM and reaped later, never waited for.
void CloseWindow(HWND window);
bool IsLive(HWND window);

} // namespace htmlhelp::internal
