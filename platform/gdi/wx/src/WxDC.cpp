// The glue from a wxWidgets DC to an HDC of the drawing layer.
#include "gdi/WxDC.h"

#include <wx/graphics.h>

#include "gdi/CairoDC.h"

// Hands the cairo context behind a wx DC to CreateDCOverCairo, with a callback that translates the
// DC's pen and brush as they stand when it runs. The callback holds `dc` by reference, hence the
// lifetime rule.
HDC gdi::CreateDCOverWxDC(wxDC& dc)
{
    if (!dc.IsOk())
        return nullptr;
    wxGraphicsContext* context = dc.GetGraphicsContext();
    if (context == nullptr)
        return nullptr;
    auto* cr = static_cast<cairo_t*>(context->GetNativeContext());
    return CreateDCOverCairo(cr, [&dc](ToolkitTools& tools) {
        const wxPen& pen = dc.GetPen();
        if (pen.IsOk() && pen.GetStyle() != wxPENSTYLE_TRANSPARENT) {
            const wxColour colour = pen.GetColour();
            tools.pen = { PS_SOLID, { pen.GetWidth(), 0 }, RGB(colour.Red(), colour.Green(), colour.Blue()) };
        } else {
            tools.pen = { PS_NULL, { 0, 0 }, 0 };
        }
        const wxBrush& brush = dc.GetBrush();
        // An invalid brush counts as hollow too; brushColor is then left untouched, as the colour
        // is read from a visible brush only.
        tools.brushHollow = !brush.IsOk() || brush.GetStyle() == wxBRUSHSTYLE_TRANSPARENT;
        if (!tools.brushHollow) {
            const wxColour colour = brush.GetColour();
            tools.brushColor = RGB(colour.Red(), colour.Green(), colour.Blue());
        }
    });
}
