// The view's drawing of a source: planes of the image map and the overlay.
#include "shell/SourceDrawing.h"

#include <cmath>

#include <wx/font.h>
#include <wx/pen.h>

#include "imagelib/ZROI.h"
#include "model/CriticalSectionGuard.h"
#include "model/SourceController.h"
#include "widgets/DCAdapter.h"

#include <gdi/Gdi.h>

namespace {

// Made once: a font is a toolkit resource, and the overlay is drawn on every paint.
// Never freed, so it outlives the toolkit's own shutdown order.
const wxFont& LabelFont()
{
    static const wxFont* const font = new wxFont(wxFontInfo(10).Family(wxFONTFAMILY_MODERN));
    return *font;
}

wxColour ColourOf(const RoiOverlay& overlay)
{
    const RoiColour& colour = overlay.GetColour();
    return wxColour(colour.red, colour.green, colour.blue);
}

// Passes the same zoom for both axes and no offset. It selects no pen, so the caller must have put
// the wanted one into the device context first.
void DrawRegionFrame(RoiOverlay& overlay, HDC hdc, double zoom, bool selected)
{
    overlay.GetRegion()->DrawFrameDC(
        hdc, 0, selected ? 1 : 0, static_cast<float>(zoom), static_cast<float>(zoom), 0.0f, 0.0f);
}

} // namespace

// Draws one plane and returns false for a null device context or a Corvane exception. Other
// exceptions pass through, with the guard releasing the lock on the way out.
bool DrawPlane(ImageMap& map, HDC hdc, float zoom, int32_t plane)
{
    if (hdc == nullptr)
        return false;
    // The lock is taken before GetPlaneDisplay and held through the drawing, because the images
    // are used through the pointers it returns.
    CriticalSectionGuard guard(map.GetLock());
    try {
        const ImageMap::PlaneDisplay display = map.GetPlaneDisplay(plane);
        // The tint is dereferenced only when there is a gray image; otherwise the whole image is
        // drawn without one.
        if (display.gray != nullptr)
            display.gray->Draw(hdc, *display.tint, zoom, 0.0f);
        else
            display.whole->DrawDC(hdc, zoom, 0.0f);
        return true;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

// Draws the image first and the overlay over it. The result tells whether the image was drawn: a
// missing, hidden or unrequested overlay still gives true.
bool DrawSource(SourceController& controller, DrawRequest& request)
{
    ImageMap* map = controller.GetImageMap();
    if (map == nullptr || !DrawPlane(*map, request.hdc, request.zoom, request.plane))
        return false;
    RoiOverlay* overlay = controller.GetOverlay();
    if (request.overlay && overlay != nullptr) {
        // Inside the lock: the overlay's region lies on an image of the map.
        CriticalSectionGuard guard(controller.GetLock());
        // An active source never shows its overlay as selected. The flag is cleared in the
        // caller's request, so it stays cleared after the call.
        if (IFGSource* source = controller.GetSource(); source != nullptr && source->IsActive())
            request.overlaySelected = false;
        if (request.adapter != nullptr)
            DrawOverlay(*overlay, *request.adapter, request.zoom, request.overlaySelected);
        else
            DrawOverlayFrame(*overlay, request.hdc, request.zoom, request.overlaySelected);
    }
    return true;
}

void DrawOverlay(RoiOverlay& overlay, DCAdapter& adapter, double zoom, bool selected)
{
    if (overlay.IsHidden())
        return;
    // The parameters are read before the colour, label and region are used, so that the drawing
    // follows their current values.
    overlay.ReadParameters();
    const wxColour colour = ColourOf(overlay);
    adapter.SetPen(wxPen(colour));
    // Without a native handle the frame is left out, but the label is still drawn through the
    // adapter.
    if (adapter.GetHDC() != nullptr)
        DrawRegionFrame(overlay, adapter.GetHDC(), zoom, selected);
    if (!overlay.GetLabel().empty()) {
        adapter.SetFont(LabelFont());
        adapter.SetTextForeground(colour);
        const RoiRect rect = overlay.GetRegionRect();
        // The lambda measures with the adapter's current font, so SetFont has to come before this
        // call.
        const std::string text
            = OverlayLabel::Choose(overlay.GetLabel(), overlay.GetShortLabel(), rect.width, rect.height, zoom,
                [&](const std::string& t, int32_t& w, int32_t& h) { adapter.GetTextExtent(t, w, h); });
        if (!text.empty()) {
            const wxPoint at = OverlayLabel::Position(rect.x, rect.y, zoom);
            adapter.DrawText(text, at.x, at.y);
        }
    }
    adapter.SetPen(wxNullPen);
}

void DrawOverlayFrame(RoiOverlay& overlay, HDC hdc, double zoom, bool selected)
{
    if (overlay.IsHidden() || hdc == nullptr)
        return;
    overlay.ReadParameters();
    const RoiColour& colour = overlay.GetColour();
    // COLORREF holds red in the low byte, then green, then blue: 255, 128, 0 gives 0x000080FF.
    const COLORREF reference = static_cast<COLORREF>(colour.red) | (static_cast<COLORREF>(colour.green) << 8)
        | (static_cast<COLORREF>(colour.blue) << 16);
    HPEN framePen = CreatePen(PS_SOLID, 1, reference);
    HGDIOBJ old = SelectObject(hdc, framePen);
    DrawRegionFrame(overlay, hdc, zoom, selected);
    // GDI does not delete a pen that is still selected, so the old object goes back first.
    SelectObject(hdc, old);
    DeleteObject(framePen);
}

namespace OverlayLabel {

// Picks the full label, the short one or nothing, by what fits the zoomed region with 10 to spare.
// Say the label measures 60 by 12 and the short one is 30 wide, in a region of 100 by 50. At zoom
// 1 the full label fits, as 70 < 100. At zoom 0.5 the room is 50 by 25: the height passes with 22
// < 25, 70 is too wide, and 40 < 50 selects the short label.
std::string Choose(const std::string& label, const std::string& shortLabel, int32_t regionWidth,
    int32_t regionHeight, double zoom, const TextMeasurer& measure)
{
    if (label.empty())
        return "";
    int32_t w = 0;
    int32_t h = 0;
    measure(label, w, h);
    const double width = regionWidth * zoom;
    const double height = regionHeight * zoom;
    // The margins are compared as unsigned sums, as the text sizes are.
    const auto fits = [](int32_t size, double room) { return static_cast<uint32_t>(size + 10) < room; };
    if (!fits(h, height))
        return "";
    if (fits(w, width))
        return label;
    int32_t shortWidth = 0;
    int32_t shortHeight = 0;
    measure(shortLabel, shortWidth, shortHeight);
    return fits(shortWidth, width) ? shortLabel : "";
}

// The offset of 5 is added before scaling, so it grows with the zoom, and the result is cut toward
// zero: an origin of 10 at zoom 1.5 gives 22, from 22.5, and -8 at 0.5 gives -1, from -1.5.
wxPoint Position(int32_t originX, int32_t originY, double zoom)
{
    return wxPoint(static_cast<int>(std::trunc((originX + 5) * zoom)),
        static_cast<int>(std::trunc((originY + 5) * zoom)));
}

} // namespace OverlayLabel
