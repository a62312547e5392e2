// A source drawn as its view draws it: the plane of the image map, the white-balance
// overlay over it and the overlay's label.
#include "MemoryDC.h"
#include "SourceFixture.h"

#include "model/SourceController.h"
#include "shell/SourceDrawing.h"

#include <gtest/gtest.h>

namespace {

using namespace ModelTests;

class SourceDrawingTest : public SourceTest { };

constexpr uint32_t kMagenta = 0xFF00FF;
constexpr uint32_t kWhiteBalanceArea[]
    = { LU_PARAM_WBO_ORG_X, LU_PARAM_WBO_ORG_Y, LU_PARAM_WBO_WIDTH, LU_PARAM_WBO_HEIGHT };

// The request's plane of a gray frame drawn; how many pixels are magenta, a colour a
// gray image never has.
int MagentaPixels(SourceController& controller, DrawRequest& request, MemoryDC& dc, int width, int height)
{
    EXPECT_TRUE(DrawSource(controller, request));
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            count += dc.Pixel(x, y) == kMagenta ? 1 : 0;
    return count;
}

TEST_F(SourceDrawingTest, TheOverlayIsDrawnWhenShownAndAskedForItsHandlesWhenSelected)
{
    const std::string cam = folder.Path() + "/tall.cam";
    WriteFile(cam, "Width = 64\nHeight = 32\nRate = 0.001\n");
    SourceDescription description = Describe("CAM", "A");
    description.SetCamFile(cam);
    auto controller = Control(description); // gray
    ASSERT_NE(controller, nullptr);
    LumagrabObjectRef& channel = controller->GetSource()->GetChannelRef();
    const int32_t area[] = { 8, 4, 32, 20 };
    for (int i = 0; i < 4; ++i)
        channel.SetParamInt(kWhiteBalanceArea[i], area[i]);
    ASSERT_TRUE(controller->SetActive());
    ASSERT_EQ(LuTestProduceFrames(Handle(*controller->GetSource()), 1), LU_OK);
    Idle();
    controller->SetIdle();
    Idle();
    MemoryDC dc(64, 32);
    DrawRequest request;
    request.hdc = dc.Get();
    request.plane = 2;
    request.overlay = true;

    EXPECT_EQ(MagentaPixels(*controller, request, dc, 64, 32), 0) << "not shown before the first refresh";
    controller->RefreshOverlay();
    request.overlay = false;
    EXPECT_EQ(MagentaPixels(*controller, request, dc, 64, 32), 0) << "the request does not ask for it";
    request.overlay = true;
    const int plain = MagentaPixels(*controller, request, dc, 64, 32);
    EXPECT_GT(plain, 0);
    EXPECT_EQ(dc.Pixel(24, 4), kMagenta) << "top edge";
    EXPECT_NE(dc.Pixel(2, 28), kMagenta) << "outside";

    // The cursor names the handle under the point; a press inside starts a drag (a hit
    // test keeps the grab point, so the press comes last); selected, the overlay's
    // handles are drawn too.
    EXPECT_EQ(controller->GetCursorName(2, 28), "");
    EXPECT_EQ(controller->GetCursorName(24, 14), "Inside");
    std::unique_ptr<MouseDragTracker> tracker = controller->BeginOverlayDrag(24, 14);
    ASSERT_NE(tracker, nullptr);
    request.overlaySelected = true;
    EXPECT_GT(MagentaPixels(*controller, request, dc, 64, 32), plain);
    EXPECT_TRUE(request.overlaySelected) << "an idle source keeps the selection";
    request.overlaySelected = false;
    EXPECT_EQ(MagentaPixels(*controller, request, dc, 64, 32), plain);

    // A drag step writes the four parameters of the area, in order.
    const uint32_t logged = LuTestWriteLog(0, nullptr, 0);
    tracker->OnMotion(26, 15);
    std::vector<LuTestWrite> writes = Writes();
    writes.erase(writes.begin(), writes.begin() + logged);
    ASSERT_EQ(writes.size(), 4u);
    const int32_t moved[] = { 10, 5, 32, 20 };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].handle, Handle(*controller->GetSource()));
        EXPECT_EQ(writes[i].id, kWhiteBalanceArea[i]);
        EXPECT_EQ(std::string(writes[i].value), std::to_string(moved[i]));
        EXPECT_EQ(writes[i].status, LU_OK);
    }
    tracker.reset();
    MagentaPixels(*controller, request, dc, 64, 32);
    EXPECT_EQ(dc.Pixel(26, 5), kMagenta) << "drawn where the driver now has it";
    EXPECT_NE(dc.Pixel(24, 4), kMagenta);

    // While the source acquires, drawing deselects it.
    ASSERT_TRUE(controller->SetActive());
    ASSERT_EQ(LuTestProduceFrames(Handle(*controller->GetSource()), 1), LU_OK);
    Idle();
    request.overlaySelected = true;
    MagentaPixels(*controller, request, dc, 64, 32);
    EXPECT_FALSE(request.overlaySelected);
    controller->SetIdle();
    Idle();

    // A new size hides it until the view refreshes it with the next frame.
    channel.SetParamInt(LU_PARAM_WIDTH, 32);
    controller->OnSourceChanged(nullptr);
    ASSERT_TRUE(controller->SetActive());
    ASSERT_EQ(LuTestProduceFrames(Handle(*controller->GetSource()), 1), LU_OK);
    Idle();
    controller->SetIdle();
    Idle();
    EXPECT_EQ(MagentaPixels(*controller, request, dc, 32, 32), 0);
    EXPECT_EQ(controller->BeginOverlayDrag(12, 14), nullptr) << "hidden";
    controller->RefreshOverlay();
    EXPECT_GT(MagentaPixels(*controller, request, dc, 32, 32), 0);
}

TEST_F(SourceDrawingTest, APlaneIsDrawnOnlyFromAnImageAndOnADevice)
{
    auto controller = Control(Describe("CAM", "A"));
    ASSERT_NE(controller, nullptr);
    MemoryDC dc(64, 8);
    DrawRequest request;
    request.hdc = dc.Get();
    request.plane = 2;
    EXPECT_FALSE(DrawSource(*controller, request)) << "no frame yet";
    ASSERT_TRUE(controller->SetActive());
    ASSERT_EQ(LuTestProduceFrames(Handle(*controller->GetSource()), 1), LU_OK);
    Idle();
    controller->SetIdle();
    Idle();
    EXPECT_TRUE(DrawSource(*controller, request));
    request.plane = DisplayPlane::Red;
    EXPECT_FALSE(DrawSource(*controller, request)) << "a gray format has no red plane";
    request.plane = 2;
    request.hdc = nullptr;
    EXPECT_FALSE(DrawSource(*controller, request));
    SourceController empty(nullptr);
    request.hdc = dc.Get();
    EXPECT_FALSE(DrawSource(empty, request));
}

TEST(OverlayLabel, TheLongLabelTheShortOneOrNone)
{
    // A measurer of fixed sizes: the long label 90 x 13, the short one 30 x 13.
    const OverlayLabel::TextMeasurer measure = [](const std::string& text, int32_t& w, int32_t& h) {
        w = text == "White Balance" ? 90 : 30;
        h = 13;
    };
    struct LabelCase {
        int32_t width, height;
        double zoom;
        const char* expected;
    };
    const LabelCase cases[] = {
        { 200, 40, 1.0, "White Balance" },
        { 60, 40, 1.0, "WB" },
        { 40, 40, 1.0, "" },
        { 200, 20, 1.0, "" },
        { 200, 60, 0.5, "WB" },
        { 200, 46, 0.5, "" },
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.zoom));
        EXPECT_EQ(
            OverlayLabel::Choose("White Balance", "WB", c.width, c.height, c.zoom, measure), c.expected);
    }
    EXPECT_EQ(OverlayLabel::Choose("", "WB", 500, 500, 1.0, measure), "");
    EXPECT_EQ(OverlayLabel::Position(100, 80, 0.5), wxPoint(52, 42));
    EXPECT_EQ(OverlayLabel::Position(100, 80, 1.0), wxPoint(105, 85));
}

} // namespace
