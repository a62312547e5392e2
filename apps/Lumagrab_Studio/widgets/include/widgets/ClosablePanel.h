// A 20-pixel caption bar with a title, shortened with "..." when it does not fit, and a
// close cross that reports a click to a listener.
#pragma once

#include <string>

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/statbmp.h>

#include "widgets/CaptionStyle.h"

class ClosablePanelListener {
public:
    virtual ~ClosablePanelListener() = default;
    virtual void OnPanelClosed() = 0;
};

class ClosablePanel : public wxPanel {
public:
    ClosablePanel(wxWindow* parent, const std::string& caption, const CaptionStyle& style,
        ClosablePanelListener* listener);

    // Tells the listener, when there is one.
    virtual void OnClose();

    void DrawCaption(wxDC& dc);
    // The caption as it is drawn in the current width.
    std::string ShownCaption(wxDC& dc) const;
    wxRect GetCrossArea() const;
    bool IsHovering() const { return m_hover; }

protected:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void DrawCrossHighlight(const CaptionHighlight& highlight);

    ClosablePanelListener* m_listener = nullptr;
    CaptionStyle m_style;
    wxBitmap m_cross;
    std::string m_caption;
    int m_textX = 5;
    int m_textY = 4;
    int m_crossOffset = 5;
    int m_crossY = 5;
    bool m_hover = false;
};
