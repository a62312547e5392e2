// An image and a region frame painted in a real window through an HDC over its paint DC.
#include <cstdlib>
#include <cstring>

#include <gdi/TestWxWindow.h>
#include <gdi/WxDC.h>
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/wx.h>

#include "WindowEnvironment.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZThreadContext.h"

namespace {

// What the image map and the overlay do when the view paints: the image at zoom 2,
// then the region's frame in the pen the overlay sets through wx after taking the HDC.
class View : public wxWindow {
public:
    explicit View(wxWindow* parent)
        : wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(100, 80))
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &View::OnPaint, this);
        image.SetSize(40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                *image.GetImagePtr(x, y) = static_cast<uint8_t>(x * 6);
        region.Attach(&image);
        region.SetPlacement(5, 4, 10, 8);
    }

    ZImage<ZBW8> image;
    ZROI<ZBW8> region;
    int paints = 0;

private:
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
        HDC hdc = gdi::CreateDCOverWxDC(dc);
        ASSERT_NE(hdc, nullptr);
        image.DrawDC(hdc, 2.0f, 0.0f);
        dc.SetPen(wxPen(wxColour(255, 0, 0), 1));
        region.DrawFrameDC(hdc, 0, 0, 2.0f, 0.0f, 0.0f, 0.0f);
        DeleteDC(hdc);
        ++paints;
    }
};

} // namespace

TEST(WindowDraw, AViewPaintsAnImageAndAFrameThroughItsPaintContext)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "imagelib", wxPoint(0, 0), wxSize(200, 150));
    auto* view = new View(frame);
    const wxImage shot = gdi::testing::ShowAndGrab(
        frame, view, [view] { return view->paints > 0; }, wxSize(100, 80));
    auto at
        = [&](int x, int y) { return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)); };
    // The image twice as large: column x shows level 6 (x / 2).
    EXPECT_EQ(at(0, 0), wxColour(0, 0, 0));
    EXPECT_EQ(at(3, 2), wxColour(6, 6, 6));
    EXPECT_EQ(at(79, 59), wxColour(234, 234, 234));
    EXPECT_EQ(at(80, 0), wxColour(0, 0, 255));
    EXPECT_EQ(at(0, 60), wxColour(0, 0, 255));
    // The frame: (10, 8) to (29, 23), its last row and column inside, in wx's red pen.
    EXPECT_EQ(at(10, 8), wxColour(255, 0, 0));
    EXPECT_EQ(at(29, 23), wxColour(255, 0, 0));
    EXPECT_EQ(at(20, 8), wxColour(255, 0, 0));
    EXPECT_EQ(at(20, 12), wxColour(60, 60, 60));
}
