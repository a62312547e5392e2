// Plot drawing on a toolkit device context.
#include "widgets/DcPlotCanvas.h"

#include <wx/brush.h>
#include <wx/font.h>

// Adapts a wxWidgets device context to the plot's drawing calls, turning UTF-8 text into wxString
// on the way. The context is borrowed, so it must outlive the canvas.
DcPlotCanvas::DcPlotCanvas(wxDC& dc, const std::map<std::string, wxPen>& pens)
    : m_dc(dc)
    , m_pens(pens)
{
}

void DcPlotCanvas::UseLabelFont()
{
    m_dc.SetFont(wxFont(8, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
}

void DcPlotCanvas::SetPen(const std::string& name)
{
    // An unknown name selects solid black, so the pen of an earlier call never lingers.
    auto found = m_pens.find(name);
    m_dc.SetPen(found != m_pens.end() ? found->second : *wxBLACK_PEN);
}

void DcPlotCanvas::DrawRectangle(int x, int y, int width, int height)
{
    // White fill clears the area; the outline uses the current pen.
    m_dc.SetBrush(*wxWHITE_BRUSH);
    m_dc.DrawRectangle(x, y, width, height);
}

void DcPlotCanvas::DrawLine(int x1, int y1, int x2, int y2)
{
    m_dc.DrawLine(x1, y1, x2, y2);
}

void DcPlotCanvas::DrawText(const std::string& text, int x, int y)
{
    m_dc.DrawText(wxString::FromUTF8(text), x, y);
}

wxSize DcPlotCanvas::TextExtent(const std::string& text)
{
    return m_dc.GetTextExtent(wxString::FromUTF8(text));
}
