// The closable caption bar.
#include "widgets/ClosablePanel.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "shell_services/BitmapRegistry.h"
#include "widgets/CaptionGeometry.h"

// Draws a caption bar with a close cross and tells a listener when the cross is clicked. Every
// full repaint goes through DrawCaption, and GetCrossArea decides whether a pointer event concerns
// the cross. While the pointer is over it, the panel shows the hover highlight, sets m_hover and
// holds the mouse capture; leaving, clicking or losing the capture ends that state.
ClosablePanel::ClosablePanel(
    wxWindow* parent, const std::string& caption, const CaptionStyle& style, ClosablePanelListener* listener)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 20), wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
    , m_listener(listener)
    , m_style(style)
    , m_cross(BitmapRegistry::GetBitmap("closecross"))
    , m_caption(caption)
{
    // Distance from the right border to the cross's left edge: a bitmap 16 pixels wide gives 21,
    // which leaves 5 pixels free behind it.
    m_crossOffset = (m_cross.IsOk() ? m_cross.GetWidth() : 0) + 5;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    SetAutoLayout(true);
    auto* room
        = new wxStaticBitmap(this, wxID_ANY, m_cross, wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
    sizer->Add(room, 0, wxALIGN_RIGHT | wxALL, 5);
    Bind(wxEVT_PAINT, &ClosablePanel::OnPaint, this, GetId());
    Bind(wxEVT_LEFT_DOWN, &ClosablePanel::OnLeftDown, this, GetId());
    Bind(wxEVT_MOTION, &ClosablePanel::OnMotion, this, GetId());
    // Another window (a menu, a dialog) may take the pointer while the cross is hovered:
    // the highlight goes, and the toolkit is told the loss was seen.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        if (m_hover) {
            wxClientDC dc(this);
            DrawCaption(dc);
            m_hover = false;
        }
    });
    // Has to run before the bitmap is hidden, since a sizer leaves hidden windows out of its
    // minimum size.
    sizer->Fit(this);
    sizer->SetSizeHints(this);
    // The cross is painted by the panel; the bitmap only reserves its room.
    room->Hide();
    m_hover = false;
}

wxRect ClosablePanel::GetCrossArea() const
{
    // Without a bitmap the area still measures 5 by 5 pixels, so a click there closes the panel.
    wxSize bitmap = m_cross.IsOk() ? m_cross.GetSize() : wxSize(0, 0);
    return CrossArea(GetClientSize().GetWidth(), m_crossOffset, m_crossY, bitmap);
}

std::string ClosablePanel::ShownCaption(wxDC& dc) const
{
    int width = 0, height = 0;
    m_style.GetTextExtent(dc, wxString::FromUTF8(m_caption), &width, &height);
    // The left text margin is kept free before the cross too: a width of 200, a margin of 4 and an
    // offset of 21 leave 171.
    int available = GetClientSize().GetWidth() - 2 * m_textX - m_crossOffset;
    return ShortenCaption(m_caption, width, available);
}

void ClosablePanel::DrawCaption(wxDC& dc)
{
    // Set before measuring, so that ShownCaption shortens by the font the text is drawn in.
    dc.SetFont(*wxNORMAL_FONT);
    wxSize client = GetClientSize();
    m_style.Draw(dc, 0, 0, client.GetWidth(), client.GetHeight());
    m_style.DrawText(dc, ShownCaption(dc), m_textX, m_textY);
    if (m_cross.IsOk())
        dc.DrawBitmap(m_cross, client.GetWidth() - m_crossOffset, m_crossY, true);
}

void ClosablePanel::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DrawCaption(dc);
}

void ClosablePanel::DrawCrossHighlight(const CaptionHighlight& highlight)
{
    wxClientDC dc(this);
    // A temporary style keeps the highlight out of m_style, so the next DrawCaption brings the
    // normal look back.
    CaptionStyle style;
    style.Apply(highlight);
    wxRect area = GetCrossArea();
    style.Draw(dc, area.x, area.y, area.width, area.height);
    if (m_cross.IsOk())
        dc.DrawBitmap(m_cross, GetClientSize().GetWidth() - m_crossOffset, m_crossY, true);
}

void ClosablePanel::OnLeftDown(wxMouseEvent& event)
{
    if (!GetCrossArea().Contains(event.GetPosition()))
        return;
    DrawCrossHighlight(PressedHighlight());
    m_hover = false;
    // The capture is given back before the listener hears of the click, so that it does not react
    // while the panel still holds the mouse.
    if (HasCapture())
        ReleaseMouse();
    OnClose();
}

void ClosablePanel::OnMotion(wxMouseEvent& event)
{
    if (GetCrossArea().Contains(event.GetPosition())) {
        DrawCrossHighlight(HoverHighlight());
        m_hover = true;
        // Held so that the panel sees the pointer leave the cross.
        if (!HasCapture())
            CaptureMouse();
    } else if (m_hover) {
        wxClientDC dc(this);
        DrawCaption(dc);
        m_hover = false;
        if (HasCapture())
            ReleaseMouse();
    }
}

void ClosablePanel::OnClose()
{
    if (m_listener)
        m_listener->OnPanelClosed();
}
