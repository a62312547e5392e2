// The device context adapter: toolkit calls forwarded, the drawing-layer handle owned.
#include "widgets/DCAdapter.h"

#include <utility>

#include <gdi/Gdi.h>
#include <gdi/WxDC.h>

// Gives two ways to draw on one wxDC: toolkit calls pass straight to it, while m_hdc is a
// drawing-layer handle made over the same context. The handle is owned and deleted here; the wxDC
// is only borrowed and has to outlive the adapter. A moved-from adapter holds two nulls, and its
// drawing calls do nothing.
DCAdapter::DCAdapter(wxDC& dc, wxWindow* /*window*/)
    : m_hdc(gdi::CreateDCOverWxDC(dc))
    , m_dc(&dc)
{
}

DCAdapter::~DCAdapter()
{
    if (m_hdc != nullptr)
        DeleteDC(m_hdc);
}

DCAdapter::DCAdapter(DCAdapter&& other) noexcept
    : m_hdc(std::exchange(other.m_hdc, nullptr))
    , m_dc(std::exchange(other.m_dc, nullptr))
{
}

DCAdapter& DCAdapter::operator=(DCAdapter&& other) noexcept
{
    if (this != &other) {
        // The old handle is freed before the new one overwrites it; the self check above keeps
        // this from deleting the very handle being moved.
        if (m_hdc != nullptr)
            DeleteDC(m_hdc);
        m_hdc = std::exchange(other.m_hdc, nullptr);
        m_dc = std::exchange(other.m_dc, nullptr);
    }
    return *this;
}

void DCAdapter::SetPen(const wxPen& pen)
{
    if (m_dc != nullptr)
        m_dc->SetPen(pen);
}

void DCAdapter::SetFont(const wxFont& font)
{
    if (m_dc != nullptr)
        m_dc->SetFont(font);
}

void DCAdapter::SetTextForeground(const wxColour& colour)
{
    if (m_dc != nullptr)
        m_dc->SetTextForeground(colour);
}

void DCAdapter::GetTextExtent(const std::string& text, int32_t& width, int32_t& height) const
{
    // These zeros are the answer when no context is attached.
    wxCoord w = 0;
    wxCoord h = 0;
    if (m_dc != nullptr)
        m_dc->GetTextExtent(wxString::FromUTF8(text), &w, &h);
    width = w;
    height = h;
}

void DCAdapter::DrawText(const std::string& text, int32_t x, int32_t y)
{
    if (m_dc != nullptr)
        m_dc->DrawText(wxString::FromUTF8(text), x, y);
}
