// How a caption bar is filled, framed and lettered.
#pragma once

#include <string>

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/pen.h>

#include "widgets/CaptionHighlight.h"

class CaptionStyle {
public:
    // Fill types.
    enum { kFrameOnly = 0, kSolid = 1, kVerticalGradient = 2, kHorizontalGradient = 3 };

    CaptionStyle();
    // Frame only, light grey frame pen, white colours, black text, not bold.
    void Reset();
    void Apply(const CaptionHighlight& highlight);

    void Draw(wxDC& dc, int x, int y, int width, int height) const;
    // Draws in bold and the text colour as the flags say, then selects the normal font and
    // black text (the caller's font and colour are replaced, not restored).
    void DrawText(wxDC& dc, const wxString& text, int x, int y) const;
    void DrawText(wxDC& dc, const std::string& text, int x, int y) const;
    void GetTextExtent(wxDC& dc, const wxString& text, int* width, int* height) const;

    int type = kFrameOnly;
    bool extraFlag = false;
    bool frame = true;
    bool bold = false;
    bool useTextColour = false;
    wxColour firstColour;
    wxColour secondColour;
    wxColour textColour;
    wxPen framePen;
    int extraValue = 3;

private:
    void DrawFrame(wxDC& dc, int x, int y, int width, int height) const;
};
