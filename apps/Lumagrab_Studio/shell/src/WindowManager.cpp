// The window manager seen through the X display the toolkit draws on. Kept apart from
// the frames: the X headers define words (None, Status, Bool) the toolkit's code uses.
#include "shell/WindowManager.h"

#include <wx/utils.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The check window may be gone with its manager: asking it is then an X error, which
// the toolkit's own handler would treat as fatal.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool WindowManagerRuns()
{
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (info.type != wxDisplayX11 || info.dpy == nullptr)
        return false;
    auto* display = static_cast<Display*>(info.dpy);
    // A manager names its check window on the root, and the window names itself again:
    // a root property left behind by a manager that has gone names a window that is not.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    auto checkWindow = [&](Window of) -> Window {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(
                display, of, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr) {
            if (type == XA_WINDOW && format == 32 && items == 1)
                found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return found;
    };
    XSync(display, False);
    auto* previous = XSetErrorHandler(IgnoreError);
    const Window announced = checkWindow(DefaultRootWindow(display));
    const bool runs = announced != 0 && checkWindow(announced) == announced;
    XSync(display, False);
    XSetErrorHandler(previous);
    return runs;
}
