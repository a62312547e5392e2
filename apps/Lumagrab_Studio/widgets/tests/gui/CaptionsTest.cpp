// Caption styles drawn into bitmaps, the closable panel's cross, and the fixed splitter.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>

#include "widgets/ClosablePanel.h"
#include "widgets/FixedSplitterWindow.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Mouse;
using widgets_testing::PixelAt;
using widgets_testing::Pump;

// Draws captions into bitmaps and reads single pixels back, then drives a closable panel and a
// splitter with made-up mouse events. The blue background tells pixels that a style left alone
// from those it painted. The style tests need no window, while the fixture's tests each get a
// fresh frame that is shown first and owns the windows they create.
const wxColour kBackground(0, 0, 255);

// The bitmap's size and the drawn area w x h are separate, so a test can draw an empty or negative
// area and still have pixels to look at.
wxBitmap Drawn(const CaptionStyle& style, int width, int height, int w, int h)
{
    wxBitmap bitmap(width, height, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kBackground));
    dc.Clear();
    style.Draw(dc, 0, 0, w, h);
    // The bitmap must be out of the DC before the caller reads its pixels.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

TEST(CaptionStyle, VerticalGradientRunsFromTheSecondColourOneStepShort)
{
    CaptionStyle style;
    style.type = CaptionStyle::kVerticalGradient;
    style.frame = false;
    style.firstColour = wxColour(100, 100, 100);
    style.secondColour = wxColour(0, 0, 0);
    wxBitmap bitmap = Drawn(style, 10, 4, 10, 4);
    // Four rows from 0 towards 100 advance by 100 / 4 = 25, so the last row is 75 and the first
    // colour itself is never reached.
    const int expected[] = { 0, 25, 50, 75 };
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(PixelAt(bitmap, 5, row).Red(), expected[row]) << row;

    style.type = CaptionStyle::kHorizontalGradient;
    bitmap = Drawn(style, 4, 3, 4, 3);
    // Across, the run starts at the first colour instead: 100 less 25 per column, ending at 25,
    // one step short of the second colour.
    const int across[] = { 100, 75, 50, 25 };
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(PixelAt(bitmap, column, 1).Red(), across[column]) << column;
}

TEST(CaptionStyle, FreshStyleIsAGreyFrameOnlyAndEmptySolidsDrawNothing)
{
    CaptionStyle fresh;
    wxBitmap bitmap = Drawn(fresh, 20, 10, 19, 9);
    EXPECT_EQ(PixelAt(bitmap, 10, 0), *wxLIGHT_GREY);
    EXPECT_EQ(PixelAt(bitmap, 0, 5), *wxLIGHT_GREY);
    EXPECT_EQ(PixelAt(bitmap, 10, 5), kBackground) << "no fill inside";

    CaptionStyle solid;
    solid.type = CaptionStyle::kSolid;
    solid.firstColour = wxColour(230, 230, 230);
    // No width, no height and a negative width in turn. The frame is still on, as in the fresh
    // style above, so an empty area must suppress the frame as well as the fill.
    for (auto [w, h] : { std::pair { 0, 9 }, std::pair { 19, 0 }, std::pair { -5, 9 } }) {
        wxBitmap empty = Drawn(solid, 20, 10, w, h);
        for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 5, 5 }, std::pair { 19, 9 } })
            EXPECT_EQ(PixelAt(empty, x, y), kBackground) << w << "x" << h;
    }
    wxBitmap filled = Drawn(solid, 20, 10, 19, 9);
    EXPECT_EQ(PixelAt(filled, 5, 5), wxColour(230, 230, 230));
}

TEST(CaptionStyle, ApplyTakesTheHighlightsFillAndPen)
{
    CaptionStyle style;
    // Turned off first, so that the check below proves Apply turns it on.
    style.frame = false;
    style.Apply(HoverHighlight());
    EXPECT_TRUE(style.frame);
    EXPECT_EQ(style.type, CaptionStyle::kVerticalGradient);
    EXPECT_EQ(style.firstColour, wxColour(250, 200, 110));
    EXPECT_FALSE(style.framePen.IsOk());
    EXPECT_FALSE(style.useTextColour);
}

struct CloseCounter : ClosablePanelListener {
    int closed = 0;
    void OnPanelClosed() override { ++closed; }
};

// Panels and splitters are created as children of the frame and go with it, which is why the tests
// never delete them.
class CaptionPanel : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "captions", wxDefaultPosition, wxSize(300, 200));
        frame->Show();
    }
    void TearDown() override
    {
        frame->Destroy();
        // Destroy only schedules a top-level window for deletion; pumping lets it happen before
        // the next test.
        Pump();
    }
};

TEST_F(CaptionPanel, HoverLeavesNoCaptureAndAClickCallsTheListenerOnce)
{
    CloseCounter listener;
    auto* panel = new ClosablePanel(frame, "Properties", CaptionStyle(), &listener);
    panel->SetSize(200, 20);
    Pump();
    // On a panel 200 wide the area starts at x = 200 - 11 - 8 = 181 and is 16 x 15, the image plus
    // 5 pixels each way. It covers x 181 to 196 and y 2 to 16, so the point used below is (183,
    // 4).
    wxRect cross = panel->GetCrossArea();
    // The registry's cross is 11 x 10.
    EXPECT_EQ(cross, wxRect(200 - 11 - 8, 2, 11 + 5, 10 + 5));
    wxPoint inside = cross.GetPosition() + wxPoint(2, 2);

    // While hovering, the panel holds the mouse capture and so still hears of motion outside its
    // window. It must let go once the pointer leaves the cross, or other windows would get no
    // mouse input.
    Mouse(*panel, wxEVT_MOTION, inside.x, inside.y);
    EXPECT_TRUE(panel->IsHovering());
    EXPECT_TRUE(panel->HasCapture());
    Mouse(*panel, wxEVT_MOTION, 20, 10);
    EXPECT_FALSE(panel->IsHovering());
    EXPECT_FALSE(panel->HasCapture());

    // A press on the caption away from the cross must not close anything.
    Mouse(*panel, wxEVT_LEFT_DOWN, 20, 10);
    EXPECT_EQ(listener.closed, 0);
    Mouse(*panel, wxEVT_MOTION, inside.x, inside.y);
    // The closing click has to end the hover too, since no later motion may come to release the
    // capture.
    Mouse(*panel, wxEVT_LEFT_DOWN, inside.x, inside.y);
    EXPECT_EQ(listener.closed, 1);
    EXPECT_FALSE(panel->IsHovering());
    EXPECT_FALSE(panel->HasCapture());
}

TEST_F(CaptionPanel, ShortensToItsWidthAndSurvivesNoWidthOrCaption)
{
    auto* panel = new ClosablePanel(frame, "Properties of the shading correction", CaptionStyle(), nullptr);
    wxBitmap bitmap(300, 20, 24);
    wxMemoryDC dc(bitmap);
    dc.SetFont(*wxNORMAL_FONT);
    panel->SetSize(300, 20);
    EXPECT_EQ(panel->ShownCaption(dc), "Properties of the shading correction");
    panel->SetSize(80, 20);
    std::string shown = panel->ShownCaption(dc);
    EXPECT_LT(shown.size(), 20u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    // Nothing fits in no width, yet the shortening must end: it stops at one character plus the
    // dots.
    panel->SetSize(0, 20);
    panel->DrawCaption(dc);
    EXPECT_EQ(panel->ShownCaption(dc), "P...");

    auto* empty = new ClosablePanel(frame, "", CaptionStyle(), nullptr);
    empty->SetSize(0, 20);
    empty->DrawCaption(dc);
    EXPECT_EQ(empty->ShownCaption(dc), "");
    Mouse(*empty, wxEVT_LEFT_DOWN, 0, 0); // no listener: nothing happens
}

TEST_F(CaptionPanel, FixedSplitterSashStaysWhereTheProgramPutsIt)
{
    auto* splitter = new FixedSplitterWindow(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200));
    splitter->SplitVertically(new wxPanel(splitter), new wxPanel(splitter), 100);
    Pump();
    // Read back rather than taken as 100, so the checks compare with the place the sash really
    // got.
    int sash = splitter->GetSashPosition();
    Mouse(*splitter, wxEVT_LEFT_DOWN, sash + 2, 50);
    // Built by hand because a drag needs the left button marked as held during the motion.
    wxMouseEvent drag(wxEVT_MOTION);
    drag.m_x = sash + 80;
    drag.m_y = 50;
    drag.m_leftDown = true;
    drag.SetEventObject(splitter);
    splitter->GetEventHandler()->ProcessEvent(drag);
    Mouse(*splitter, wxEVT_LEFT_UP, sash + 80, 50);
    // A double click on the sash of a plain wxSplitterWindow can unsplit it, hence the IsSplit
    // check.
    Mouse(*splitter, wxEVT_LEFT_DCLICK, sash + 2, 50);
    Pump();
    EXPECT_TRUE(splitter->IsSplit());
    EXPECT_EQ(splitter->GetSashPosition(), sash);
    // Only the user is kept from moving the sash; a call from the program still does.
    splitter->SetSashPosition(150);
    EXPECT_EQ(splitter->GetSashPosition(), 150);
}

} // namespace
