// A source window's road, a frame drawn through the window's paint context, shows
// the pixels the memory-DC road gives for the same frame. A program of its own: one
// window per program is what the screen grab reads reliably.
#include <algorithm>
#include <cstdint>

#include <gdi/Gdi.h>
#include <gdi/TestWxWindow.h>
#include <gdi/WxDC.h>
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/wx.h>

#include "WindowEnvironment.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZThreadContext.h"

namespace {

// A source window's paint: a camera frame larger than the window, shrunk to fit.
class FrameView : public wxWindow {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 256;
    static constexpr float kZoom = 0.625f;

    explicit FrameView(wxWindow* parent)
        : wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(kWidth, kHeight))
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &FrameView::OnPaint, this);
        frame.SetSize(512, 512);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                *frame.GetImagePtr(x, y) = static_cast<uint8_t>(x * 7 + y * 3 + (x * y) % 5);
    }

    ZImage<ZBW8> frame;
    int paints = 0;

private:
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
        HDC hdc = gdi::CreateDCOverWxDC(dc);
        ASSERT_NE(hdc, nullptr);
        frame.DrawDC(hdc, kZoom, 0.0f);
        DeleteDC(hdc);
        ++paints;
    }
};

} // namespace

// The window road and the memory-DC road show the same pixels for the same frame.
TEST(WindowDraw, AWindowShowsAFrameAsAMemoryDCDoes)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "imagelib", wxPoint(0, 0), wxSize(400, 320));
    auto* view = new FrameView(frame);
    BITMAPINFO info {};
    info.bmiHeader
        = { sizeof(BITMAPINFOHEADER), FrameView::kWidth, -FrameView::kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    auto* pixels = static_cast<uint32_t*>(bits);
    std::fill(pixels, pixels + FrameView::kWidth * FrameView::kHeight, 0x000000FFu);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, section);
    view->frame.DrawDC(memory, FrameView::kZoom, 0.0f);
    SelectObject(memory, old);
    DeleteDC(memory);

    const wxImage shot = gdi::testing::ShowAndGrab(
        frame, view, [view] { return view->paints > 0; }, wxSize(FrameView::kWidth, FrameView::kHeight));
    int differing = 0;
    for (int y = 0; y < FrameView::kHeight; ++y)
        for (int x = 0; x < FrameView::kWidth; ++x) {
            const uint32_t want = pixels[y * FrameView::kWidth + x] & 0x00FFFFFFu;
            const uint32_t seen = static_cast<uint32_t>(shot.GetRed(x, y)) << 16
                | static_cast<uint32_t>(shot.GetGreen(x, y)) << 8 | shot.GetBlue(x, y);
            if (seen != want && ++differing <= 5)
                ADD_FAILURE() << "at " << x << "," << y << ": window " << std::hex << seen << ", memory DC "
                              << want;
        }
    EXPECT_EQ(differing, 0);
    // The shrunk frame really is there: not one colour everywhere.
    EXPECT_NE(pixels[0], pixels[FrameView::kWidth + 1]);
    DeleteObject(section);
}
