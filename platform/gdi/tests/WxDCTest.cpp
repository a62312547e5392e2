// The glue from wx DCs to HDCs, in a real window and a memory DC under a display.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/wx.h>

#include "gdi/GdiTesting.h"
#include "gdi/TestWxWindow.h"
#include "gdi/WxDC.h"

namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new gdi::testing::WxTestEnvironment);

// A 4 x 2 gray DIB, levels 0, 64, 128, 192 on top and 255 below, drawn 8 times larger.
struct Picture {
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(info.data()); }
    std::vector<uint8_t> info = std::vector<uint8_t>(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    uint8_t bits[8] = { 0, 64, 128, 192, 255, 255, 255, 255 };

    Picture()
    {
        Info()->bmiHeader = { sizeof(BITMAPINFOHEADER), 4, -2, 1, 8, BI_RGB, 0, 0, 0, 0, 0 };
        auto* table = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
        for (int i = 0; i < 256; ++i)
            table[i] = { static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0 };
    }
};

// What a view does: the picture through StretchDIBits, then a frame in the pen the
// wx DC holds, set after the handle was taken.
void PaintThroughHdc(wxDC& dc, int originX, int originY)
{
    Picture picture;
    const size_t live = gdi::testing::LiveObjectCount();
    HDC hdc = gdi::CreateDCOverWxDC(dc);
    ASSERT_NE(hdc, nullptr);
    SetViewportOrgEx(hdc, originX, originY, nullptr);
    SetStretchBltMode(hdc, COLORONCOLOR);
    EXPECT_EQ(
        StretchDIBits(hdc, 0, 0, 32, 16, 0, 0, 4, 2, picture.bits, picture.Info(), DIB_RGB_COLORS, SRCCOPY),
        2);
    dc.SetPen(wxPen(wxColour(255, 0, 0), 1));
    const HGDIOBJ brush = SelectObject(hdc, GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(Rectangle(hdc, 0, 20, 32, 30));
    SelectObject(hdc, brush);
    EXPECT_TRUE(DeleteDC(hdc));
    EXPECT_EQ(gdi::testing::LiveObjectCount(), live);
}

void ExpectPainted(const wxImage& image, int x0, int y0)
{
    auto at = [&](int x, int y) {
        return wxColour(
            image.GetRed(x0 + x, y0 + y), image.GetGreen(x0 + x, y0 + y), image.GetBlue(x0 + x, y0 + y));
    };
    EXPECT_EQ(at(0, 0), wxColour(0, 0, 0));
    EXPECT_EQ(at(7, 7), wxColour(0, 0, 0));
    EXPECT_EQ(at(8, 0), wxColour(64, 64, 64));
    EXPECT_EQ(at(31, 7), wxColour(192, 192, 192));
    EXPECT_EQ(at(20, 12), wxColour(255, 255, 255));
    // The frame: red, its right and bottom edges left out, the inside untouched.
    EXPECT_EQ(at(0, 20), wxColour(255, 0, 0));
    EXPECT_EQ(at(31, 29), wxColour(255, 0, 0));
    EXPECT_EQ(at(15, 25), wxColour(0, 0, 255));
    EXPECT_EQ(at(32, 25), wxColour(0, 0, 255));
    EXPECT_EQ(at(15, 30), wxColour(0, 0, 255));
}

class PaintedWindow : public wxWindow {
public:
    explicit PaintedWindow(wxWindow* parent)
        : wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(80, 60))
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &PaintedWindow::OnPaint, this);
    }
    int paints = 0;

private:
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
        PaintThroughHdc(dc, 4, 6);
        ++paints;
    }
};

} // namespace

TEST(GdiWxDC, AMemoryDCIsDrawnInWxCoordinates)
{
    wxBitmap bitmap(60, 50, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
        // wx's own logical origin moves the drawing as the HDC's origin does.
        dc.SetDeviceOrigin(2, 1);
        PaintThroughHdc(dc, 3, 4);
    }
    ExpectPainted(bitmap.ConvertToImage(), 5, 5);
}

TEST(GdiWxDC, AWindowPaintsThroughAnHdcOverItsPaintContext)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "gdi", wxPoint(0, 0), wxSize(200, 150));
    auto* window = new PaintedWindow(frame);
    const wxImage shot = gdi::testing::ShowAndGrab(
        frame, window, [window] { return window->paints > 0; }, wxSize(80, 60));
    ExpectPainted(shot, 4, 6);
}

TEST(GdiWxDC, ADCWithoutCairoGivesNoHandle)
{
    wxMemoryDC empty;
    EXPECT_EQ(gdi::CreateDCOverWxDC(empty), nullptr);
}
