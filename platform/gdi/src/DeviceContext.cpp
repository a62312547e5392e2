// Device contexts: memory DCs, DCs over a toolkit's cairo context, capabilities, origin.
#include "GdiObjects.h"
#include "gdi/GdiTesting.h"

using namespace gdi::internal;

namespace {

// Counts one selection of the object; a handle the table does not find is skipped. Each Hold made
// when a DC is created is matched by a Release in ~DeviceContext.
void Hold(HGDIOBJ handle)
{
    if (std::shared_ptr<Object> object = Table().Find(handle))
        ++object->selections;
}

void Release(HGDIOBJ handle)
{
    if (std::shared_ptr<Object> object = Table().Find(handle))
        --object->selections;
}

// Fills in the stock tools but neither counts their selection nor enters the DC in the table. The
// two creators do that themselves, after they have put in their own bitmap or tools.
std::shared_ptr<DeviceContext> NewDC(bool memory)
{
    auto dc = std::make_shared<DeviceContext>();
    dc->memory = memory;
    dc->pen = static_cast<HPEN>(Table().Stock(BLACK_PEN));
    dc->brush = static_cast<HBRUSH>(Table().Stock(WHITE_BRUSH));
    dc->font = static_cast<HFONT>(Table().Stock(SYSTEM_FONT));
    dc->palette = static_cast<HPALETTE>(Table().Stock(DEFAULT_PALETTE));
    return dc;
}

} // namespace

namespace gdi::internal {

// A bad handle answers null silently, while a live DC without a target also logs under the name in
// `function`. CreateCompatibleDC sets no target, so a new memory DC takes this second way.
std::shared_ptr<DeviceContext> FindTargetDC(HDC hdc, const char* function)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return nullptr;
    if (dc->target == nullptr) {
        Unsupported(function, "drawing on a bitmap other than a 32-bit DIB section");
        return nullptr;
    }
    return dc;
}

// Runs when the last shared_ptr to the DC goes. It releases whatever is selected at that moment,
// so code that changes a selection has to move the count along with the handle.
DeviceContext::~DeviceContext()
{
    for (HGDIOBJ held : { static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(brush), static_cast<HGDIOBJ>(font),
             static_cast<HGDIOBJ>(palette), static_cast<HGDIOBJ>(bitmap) })
        Release(held);
    // SetDIBits refuses a bitmap while selectedIn is set, so clearing it here makes the bitmap
    // writable again once its DC is gone.
    if (auto selected = FindAs<Bitmap>(bitmap, Kind::Bitmap); selected != nullptr && !selected->stock)
        selected->selectedIn = nullptr;
    // The pen and brush that followed the toolkit are the DC's own.
    Table().Remove(toolkitPen, Kind::Pen);
    Table().Remove(toolkitBrush, Kind::Brush);
}

// Overwrites the contents of the DC's two toolkit objects in place, so their handles stay the
// same. If the code has selected another pen, the update lands in the unselected object and
// drawing does not change.
void DeviceContext::FollowToolkit()
{
    if (!tools)
        return;
    // Starts from the defaults on every call (solid black pen of width 1, white brush), so a field
    // the source leaves alone falls back to its default and not to the last value.
    ToolkitTools now;
    tools(now);
    if (auto followed = FindAs<Pen>(toolkitPen, Kind::Pen))
        followed->log = now.pen;
    if (auto followed = FindAs<Brush>(toolkitBrush, Kind::Brush)) {
        followed->hollow = now.brushHollow;
        followed->color = now.brushColor;
    }
}

} // namespace gdi::internal

HDC CreateCompatibleDC(HDC hdc)
{
    // Null is accepted. Any other handle must be a live DC, but nothing is copied from it.
    if (hdc != nullptr && FindDC(hdc) == nullptr)
        return nullptr;
    std::shared_ptr<DeviceContext> dc = NewDC(true);
    dc->bitmap = static_cast<HBITMAP>(Table().DefaultBitmap());
    // These five match the five that ~DeviceContext releases. The default bitmap has to be in
    // place before this loop, or it would be released without having been counted.
    for (HGDIOBJ held :
        { static_cast<HGDIOBJ>(dc->pen), static_cast<HGDIOBJ>(dc->brush), static_cast<HGDIOBJ>(dc->font),
            static_cast<HGDIOBJ>(dc->palette), static_cast<HGDIOBJ>(dc->bitmap) })
        Hold(held);
    const HDC handle = static_cast<HDC>(Table().Add(dc));
    // The handle exists only once the table has taken the DC, so it is stored last.
    dc->self = handle;
    return handle;
}

HDC gdi::CreateDCOverCairo(cairo_t* cr, ToolkitToolsSource tools)
{
    if (cr == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    std::shared_ptr<DeviceContext> dc = NewDC(false);
    dc->cr = cr;
    dc->target = MakeCairoTarget(cr);
    dc->tools = std::move(tools);
    if (dc->tools) {
        auto pen = std::make_shared<Pen>();
        auto brush = std::make_shared<Brush>();
        dc->toolkitPen = static_cast<HPEN>(Table().Add(pen));
        dc->toolkitBrush = static_cast<HBRUSH>(Table().Add(brush));
        // Replaces the stock pen that NewDC chose. This comes before the Hold loop, so the count
        // goes to the toolkit pen and brush and not to the stock ones.
        dc->pen = dc->toolkitPen;
        dc->brush = dc->toolkitBrush;
    }
    for (HGDIOBJ held : { static_cast<HGDIOBJ>(dc->pen), static_cast<HGDIOBJ>(dc->brush),
             static_cast<HGDIOBJ>(dc->font), static_cast<HGDIOBJ>(dc->palette) })
        Hold(held);
    const HDC handle = static_cast<HDC>(Table().Add(dc));
    dc->self = handle;
    return handle;
}

BOOL DeleteDC(HDC hdc)
{
    return Table().Remove(hdc, Kind::DC) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC hdc, int index)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return 0;
    switch (index) {
    case RASTERCAPS:
        // The sum is 0x2A89 for a true-colour DC and 0x2B89 for a palette device.
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB
            | (dc->paletteDevice ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case BITSPIXEL:
        return dc->paletteDevice ? 8 : 32;
    case SIZEPALETTE:
        return dc->paletteDevice ? 256 : 0;
    case HORZRES:
    case VERTRES: {
        if (dc->target == nullptr)
            return 0;
        // The size is that of the current clip box, not of the whole surface: a box from 10 to 110
        // answers 100.
        const RECT box = dc->target->ClipBox();
        return index == HORZRES ? box.right - box.left : box.bottom - box.top;
    }
    default:
        Unsupported("GetDeviceCaps", "this index");
        return 0;
    }
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return FALSE;
    if (previous != nullptr)
        *previous = dc->viewportOrg;
    // The blits add this origin to their destination: xDest 5 with an origin of 10 lands on device
    // column 15.
    dc->viewportOrg = { x, y };
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT origin)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr || origin == nullptr)
        return FALSE;
    *origin = dc->viewportOrg;
    return TRUE;
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return CLR_INVALID;
    const COLORREF old = dc->textColor;
    // The top byte is dropped, so 0x020000FF is kept as 0x000000FF. A stored colour therefore
    // cannot equal CLR_INVALID and be taken for a failure when it is answered later.
    dc->textColor = color & 0x00FFFFFFu;
    return old;
}

COLORREF GetTextColor(HDC hdc)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    return dc == nullptr ? CLR_INVALID : dc->textColor;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return CLR_INVALID;
    const COLORREF old = dc->bkColor;
    // Masked for the same reason as the text colour.
    dc->bkColor = color & 0x00FFFFFFu;
    return old;
}

COLORREF GetBkColor(HDC hdc)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    return dc == nullptr ? CLR_INVALID : dc->bkColor;
}

int SetBkMode(HDC hdc, int mode)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    // Both valid modes are nonzero, which leaves 0 free to mean failure; a refused mode keeps the
    // current one.
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    const int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

int GetBkMode(HDC hdc)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    return dc == nullptr ? 0 : dc->bkMode;
}

int SetStretchBltMode(HDC hdc, int mode)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    // Accepts 1 to 4. BlitView does not read the stored mode: it picks source pixels by nearest
    // neighbour under all four.
    if (dc == nullptr || mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    const int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
}

int GetStretchBltMode(HDC hdc)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    return dc == nullptr ? 0 : dc->stretchMode;
}

BOOL gdi::testing::SetPaletteDevice(HDC hdc, bool paletteDevice)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return FALSE;
    dc->paletteDevice = paletteDevice;
    return TRUE;
}

size_t gdi::testing::LiveObjectCount()
{
    return Table().LiveCount();
}
