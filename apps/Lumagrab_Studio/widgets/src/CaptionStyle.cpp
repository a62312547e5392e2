// Filling, framing and lettering caption bars.
#include "widgets/CaptionStyle.h"

#include <vector>

#include <wx/brush.h>
#include <wx/font.h>
#include <wx/settings.h>

#include "widgets/CaptionGeometry.h"

// Paints a caption bar from a small set of style fields: first the fill, then the frame over it,
// with the lettering in a separate call. A new style starts from Reset's frame-only look, and
// Apply lays a highlight over it. Drawing changes the context's pen, brush, font and text colour
// and afterwards puts defaults back, not what the caller had selected.
CaptionStyle::CaptionStyle()
{
    Reset();
}

void CaptionStyle::Reset()
{
    type = kFrameOnly;
    extraFlag = false;
    frame = true;
    bold = false;
    useTextColour = false;
    firstColour = wxColour(255, 255, 255);
    secondColour = wxColour(255, 255, 255);
    textColour = wxColour(0, 0, 0);
    framePen = *wxLIGHT_GREY_PEN;
    extraValue = 3;
}

void CaptionStyle::Apply(const CaptionHighlight& highlight)
{
    framePen = highlight.framePen;
    frame = true;
    // A fill type of 0 leaves the style's own fill and colours alone, while the pen and the frame
    // are taken over in any case.
    if (highlight.fillType != 0) {
        type = highlight.fillType;
        firstColour = highlight.firstColour;
        secondColour = highlight.secondColour;
    }
    if (highlight.useTextColour) {
        useTextColour = true;
        textColour = highlight.textColour;
    }
}

void CaptionStyle::DrawFrame(wxDC& dc, int x, int y, int width, int height) const
{
    // An unset pen (a highlight's) leaves the default pen: black, one pixel.
    dc.SetPen(framePen.IsOk() ? framePen : *wxBLACK_PEN);
    // The start point is repeated because DrawLines does not close the outline by itself.
    wxPoint points[] = { { x, y }, { x + width, y }, { x + width, y + height }, { x, y + height }, { x, y } };
    dc.DrawLines(5, points);
    dc.SetPen(wxNullPen);
}

void CaptionStyle::Draw(wxDC& dc, int x, int y, int width, int height) const
{
    switch (type) {
    case kSolid:
        // Returning here skips the frame as well; the frame-only style has no such check.
        if (width <= 0 || height <= 0)
            return;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(firstColour));
        dc.DrawRectangle(x, y, width, height);
        dc.SetBrush(wxNullBrush);
        break;
    case kVerticalGradient:
    case kHorizontalGradient: {
        if (width < 1 || height < 1)
            return;
        bool vertical = type == kVerticalGradient;
        int strips = vertical ? height : width;
        // The vertical gradient runs from the second colour, the horizontal from the first.
        const wxColour& from = vertical ? secondColour : firstColour;
        const wxColour& to = vertical ? firstColour : secondColour;
        // The three lists have one value per strip and share the index k: a vertical gradient 20
        // pixels high is 20 rows of one pixel, beginning at the second colour.
        std::vector<int> red = GradientChannel(from.Red(), to.Red(), strips);
        std::vector<int> green = GradientChannel(from.Green(), to.Green(), strips);
        std::vector<int> blue = GradientChannel(from.Blue(), to.Blue(), strips);
        // With a visible pen each one-pixel strip would be covered by its own outline.
        dc.SetPen(*wxTRANSPARENT_PEN);
        for (int k = 0; k < strips; ++k) {
            dc.SetBrush(wxBrush(wxColour(red[k], green[k], blue[k])));
            if (vertical)
                dc.DrawRectangle(x, y + k, width, 1);
            else
                dc.DrawRectangle(x + k, y, 1, height);
        }
        break;
    }
    default:
        break;
    }
    // Comes after the fill, which would otherwise paint over it.
    if (frame)
        DrawFrame(dc, x, y, width, height);
    dc.SetPen(wxNullPen);
}

namespace {

// The context's font, or the normal font when none was selected yet.
wxFont CurrentFont(wxDC& dc)
{
    return dc.GetFont().IsOk() ? dc.GetFont() : *wxNORMAL_FONT;
}

} // namespace

void CaptionStyle::DrawText(wxDC& dc, const wxString& text, int x, int y) const
{
    wxFont font = CurrentFont(dc);
    if (bold) {
        // The font is a copy, so the new weight reaches the context only through SetFont.
        font.SetWeight(wxFONTWEIGHT_BOLD);
        dc.SetFont(font);
    }
    if (useTextColour)
        dc.SetTextForeground(textColour);
    dc.DrawText(text, x, y);
    if (bold)
        dc.SetFont(*wxNORMAL_FONT);
    if (useTextColour)
        dc.SetTextForeground(*wxBLACK);
}

void CaptionStyle::DrawText(wxDC& dc, const std::string& text, int x, int y) const
{
    DrawText(dc, wxString::FromUTF8(text), x, y);
}

void CaptionStyle::GetTextExtent(wxDC& dc, const wxString& text, int* width, int* height) const
{
    // Measures in the weight DrawText uses; bold letters usually run wider, and a caption
    // shortened by the normal weight could overrun its room.
    if (bold) {
        wxFont font = CurrentFont(dc);
        font.SetWeight(wxFONTWEIGHT_BOLD);
        dc.SetFont(font);
    }
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(text, &w, &h);
    if (bold)
        dc.SetFont(*wxNORMAL_FONT);
    *width = w;
    *height = h;
}
