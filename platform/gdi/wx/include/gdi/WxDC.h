// The glue from a wxWidgets DC to an HDC of the drawing layer.
#pragma once

#include <wx/dc.h>

#include "gdi/Gdi.h"

namespace gdi {

// An HDC drawing into `dc`: a paint DC, a client DC or a wxMemoryDC with a bitmap
// selected (GTK 3: any DC that draws through a cairo context). Drawing happens in wx's
// coordinate system (the DC's logical origin and scale included; the HDC's viewport
// origin moves it further) and leaves the DC's cairo state as it found it.
//
// The HDC's own pen and brush follow the wx DC's: they are read at the start of every
// GDI call on the handle, so dc.SetPen after this call is what LineTo draws with,
// until the code selects a pen of its own. A transparent wx pen or brush is a null
// pen or a hollow brush.
//
// GUI thread only. `dc` must outlive the handle; free it with DeleteDC, which leaves
// `dc` alone. NULL when the DC does not draw through cairo or is not ready to draw.
HDC CreateDCOverWxDC(wxDC& dc);

} // namespace gdi
