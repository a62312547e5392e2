// A DC over a cairo context somebody else owns: the road from a window toolkit to GDI.
#pragma once

#include <functional>

#include <cairo.h>

#include "gdi/Gdi.h"

namespace gdi {

// The pen and brush a toolkit DC holds right now. A DC over cairo selects a pen and a
// brush of its own that follow these: the toolkit's setting is read at the start of
// every call on the DC, so a pen set through the toolkit after the DC was made is the
// one GDI draws with, until the code selects another.
struct ToolkitTools {
    LOGPEN pen { PS_SOLID, { 1, 0 }, 0 };
    bool brushHollow = false;
    COLORREF brushColor = 0x00FFFFFF;
};
using ToolkitToolsSource = std::function<void(ToolkitTools&)>;

// A DC drawing through `cr` in its user space as it stands at each call (the DC's
// viewport origin moves it further), clipped to its clip extents. Every call leaves
// the cairo state as it found it. `cr` must outlive the DC; DeleteDC frees the DC
// and leaves `cr` alone. NULL when `cr` is null or in an error state.
HDC CreateDCOverCairo(cairo_t* cr, ToolkitToolsSource tools);

} // namespace gdi
