// The changes that turn a caption style into a highlighted one, and the two built in.
#pragma once

#include <wx/colour.h>
#include <wx/pen.h>

struct CaptionHighlight {
    int fillType = 0; // 0 keeps the style's fill
    wxColour firstColour;
    wxColour secondColour;
    wxPen framePen; // may be unset
    bool useTextColour = false;
    wxColour textColour;
};

// Pressed: vertical gradient (255, 155, 85) over (255, 235, 220).
const CaptionHighlight& PressedHighlight();
// Hover: vertical gradient (250, 200, 110) over (250, 230, 205).
const CaptionHighlight& HoverHighlight();
