// The plot window paints its series in their pens.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>

#include "widgets/PlotWindow.h"
#include "widgets_testing/Toolkit.h"

namespace {

// Paints a flat curve by calling Draw on a memory bitmap, without waiting for a paint event, and
// reads pixels back. The grid is off, so a pixel away from the curve and the frame stays white.
TEST(PlotWindow, PaintsASeriesInItsPenInsideTheFrame)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "plot", wxDefaultPosition, wxSize(400, 300));
    auto* plot = new PlotWindow(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200));
    plot->SetClientSize(300, 200);
    std::vector<int32_t> flat(256, 128);
    PlotAxes axes;
    axes.xMax = 255;
    axes.yMax = 255;
    plot->SetAxes(axes, 20);
    plot->SetCurve("Red", flat.data(), 256);
    plot->showGrid = false;

    wxBitmap bitmap(300, 200, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    plot->Draw(dc);
    dc.SelectObject(wxNullBitmap);

    // Margins of 20 leave 160 of the 200 rows for values 0 to 255. The value 128 lies 128 * 160 /
    // 255 = 80 rows up, so the row is 200 - 80 - 20 = 100, and one row either side is accepted.
    int row = 200 - static_cast<int>(128 * 160.0 / 255) - 20;
    bool red = false;
    for (int y = row - 1; y <= row + 1; ++y) {
        // Anti-aliasing may tint the line by a few levels.
        wxColour pixel = widgets_testing::PixelAt(bitmap, 150, y);
        red |= pixel.Red() > 240 && pixel.Green() < 30 && pixel.Blue() < 30;
    }
    EXPECT_TRUE(red);
    // Row 60 is well above the curve at row 100.
    EXPECT_EQ(widgets_testing::PixelAt(bitmap, 150, 60), *wxWHITE);
    EXPECT_EQ(widgets_testing::PixelAt(bitmap, 20, 60), *wxBLACK) << "the frame";
    frame->Destroy();
    widgets_testing::Pump();
}

} // namespace
