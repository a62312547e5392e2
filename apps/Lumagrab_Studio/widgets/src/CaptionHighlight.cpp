// The pressed and hover highlights of the close cross.
#include "widgets/CaptionHighlight.h"

namespace {

// Supplies the two fixed colour pairs that CaptionStyle::Apply lays over a style, each built once
// on the first call and shared by reference afterwards.
CaptionHighlight MakeHighlight(const wxColour& first, const wxColour& second)
{
    CaptionHighlight highlight;
    // Non-zero, so that Apply takes over the fill type and both colours.
    highlight.fillType = 2;
    highlight.firstColour = first;
    highlight.secondColour = second;
    return highlight;
}

} // namespace

const CaptionHighlight& PressedHighlight()
{
    static const CaptionHighlight highlight = MakeHighlight(wxColour(255, 155, 85), wxColour(255, 235, 220));
    return highlight;
}

const CaptionHighlight& HoverHighlight()
{
    static const CaptionHighlight highlight = MakeHighlight(wxColour(250, 200, 110), wxColour(250, 230, 205));
    return highlight;
}
