// What the studio asks of the display's window manager.
#pragma once

// Whether a window manager runs on the toolkit's X display: one that announces itself
// as the freedesktop hints ask, which is also one that maximises and decorates frames.
// False on a bare display and on displays other than X.
bool WindowManagerRuns();
