// The plot window.
#include "widgets/PlotWindow.h"

#include <wx/dcclient.h>

#include "widgets/DcPlotCanvas.h"

// Shows the plot model in a window. The model's pens are converted to wxPens once, here; each
// paint event then draws the plot through a temporary DcPlotCanvas. Draw accepts any wxDC but
// takes its size from the window's client area.
PlotWindow::PlotWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
    long style, const wxString& name)
    : wxWindow(parent, id, position, size, style, name)
{
    SetBackgroundColour(*wxWHITE);
    for (const auto& [penName, pen] : GetPens())
        m_wxPens[penName] = wxPen(
            wxColour(pen.red, pen.green, pen.blue), 1, pen.dashed ? wxPENSTYLE_SHORT_DASH : wxPENSTYLE_SOLID);
    Bind(wxEVT_PAINT, &PlotWindow::OnPaint, this);
}

void PlotWindow::Draw(wxDC& dc)
{
    DcPlotCanvas canvas(dc, m_wxPens);
    wxSize client = GetClientSize();
    DrawPlot(canvas, client.GetWidth(), client.GetHeight());
}

void PlotWindow::OnPaint(wxPaintEvent&)
{
    // A paint handler has to create a wxPaintDC, or the area stays marked for repainting on
    // Windows.
    wxPaintDC dc(this);
    Draw(dc);
}
