// The region overlay: its arithmetic, and drags that write a channel's parameters.
#include "VirtualBoards.h"
#include "XmlFixtures.h"

#include "model/ProjectSource.h"
#include "model/RoiOverlay.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZROI.h"
#include "model/UserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ModelTests;
using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;

// Tests the overlay that shows a channel's region on an image and lets the mouse change it.
// RoiOverlay converts between parameter and image coordinates by the image format, a drag tracker
// moves the region, and each step writes the four bound parameters to the driver and then stores
// them as one group in the project. The overlay answers hits and drags only while it is shown, has
// a region and its format has not changed since.
ImageFormat Format(int scale, bool flipH, bool flipV, int width = 640, int height = 480)
{
    ImageFormat format;
    format.colorFormat = "Y8";
    format.scale = scale;
    format.flipHorizontal = flipH;
    format.flipVertical = flipV;
    format.width = width;
    format.height = height;
    return format;
}

// One rectangle in both coordinate systems; the test converts it each way, so neither direction
// can be wrong unnoticed.
struct CoordinateCase {
    const char* what;
    ImageFormat format;
    RoiRect parameters;
    RoiRect image;
};

TEST(RoiOverlayArithmetic, CoordinatesConvertBothWays)
{
    // The scale divides x and width only, and a flip measures from the opposite edge. For scale 2,
    // mirrored: x is 100 / 2 = 50, width 200 / 2 = 100, and 640 - 50 - 100 gives 490. Upside down,
    // y is 480 - 50 - 100 = 330.
    const CoordinateCase cases[] = {
        { "unchanged", Format(1, false, false), { 100, 50, 200, 100 }, { 100, 50, 200, 100 } },
        { "scale 2", Format(2, false, false), { 100, 50, 200, 100 }, { 50, 50, 100, 100 } },
        { "scale 2, mirrored", Format(2, true, false), { 100, 50, 200, 100 }, { 490, 50, 100, 100 } },
        { "upside down", Format(1, false, true), { 100, 50, 200, 100 }, { 100, 330, 200, 100 } },
        { "both flips", Format(1, true, true), { 10, 20, 30, 40 }, { 600, 420, 30, 40 } },
    };
    for (const CoordinateCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RoiOverlay::ToImageCoordinates(c.parameters, c.format), c.image);
        EXPECT_EQ(RoiOverlay::ToParameterCoordinates(c.image, c.format), c.parameters);
    }
}

TEST(RoiOverlayArithmetic, CursorNames)
{
    // Code 1 is the inside, 2 to 9 are the handles, and opposite handles share a cursor; 0 and 10
    // lie outside that range and give an empty name.
    const char* names[] = { "", "Inside", "SizeNS", "SizeWE", "SizeNS", "SizeWE", "SizeNW-SE", "SizeNE-SW",
        "SizeNE-SW", "SizeNW-SE", "" };
    for (int32_t code = 0; code <= 10; ++code)
        EXPECT_STREQ(RoiOverlay::CursorNameForCode(code), names[code]) << code;
}

constexpr RoiParameters Unbound {};

// Sets up a channel whose region is (100, 50) 200 x 100, an image of the size Format uses by
// default, and a project with nothing stored yet.
class RoiOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseBoards(nullptr);
        channel = std::make_unique<Channel>(*BoardCollection::GetInstance().GetBoard(0), "A");
        ref.Reset(channel.get(), false);
        image.SetSize(640, 480);
        DocumentPtr document
            = ParseXml("<usersettings><source><config/><parameters/></source></usersettings>");
        ASSERT_NE(document, nullptr);
        UserSettings::GetInstance()->AdoptDocument(document.release());
        source = FirstElement(UserSettings::GetInstance()->GetDocument(), "source");
        project = std::make_unique<ProjectSource>(source->getParentNode(), source);
        const uint32_t values[] = { 100, 50, 200, 100 };
        // Written before any overlay exists, so ReadParameters finds these values in the driver.
        for (int i = 0; i < 4; ++i)
            ref.SetParamInt(ids[i], static_cast<int32_t>(values[i]));
        binding = RoiParameters { &ref, ids[0], ids[1], ids[2], ids[3] };
    }
    // The project goes before the document it points into, and the reference before the channel.
    void TearDown() override
    {
        project.reset();
        UserSettings::DestroyInstance();
        ref.Release();
        channel.reset();
        LuTestReset();
    }

    std::vector<LuTestWrite> Writes()
    {
        // The first call, without a buffer, only returns the number of entries; the second fills a
        // vector of that size.
        std::vector<LuTestWrite> log(LuTestWriteLog(0, nullptr, 0));
        LuTestWriteLog(0, log.data(), static_cast<uint32_t>(log.size()));
        return log;
    }
    std::vector<std::string> StoredTexts()
    {
        std::vector<std::string> texts;
        XmlDocument xml(UserSettings::GetInstance()->GetDocument());
        xercesc::DOMElement* element = nullptr;
        for (int32_t i = 0;
             xml.FindChildElementByTag(FirstElement(source, "parameters"), element, "param", i); ++i) {
            std::string text;
            xml.GetElementText(element, text);
            texts.push_back(text);
        }
        return texts;
    }

    // The image-list placement of image 0: origin x, origin y, width, height.
    const uint32_t ids[4] = { LU_PARAM_IMAGE_LIST_X, LU_PARAM_IMAGE_LIST_Y, LU_PARAM_IMAGE_LIST_WIDTH,
        LU_PARAM_IMAGE_LIST_HEIGHT };
    std::unique_ptr<Channel> channel;
    LumagrabObjectRef ref;
    ZImageBW8 image;
    xercesc::DOMElement* source = nullptr;
    std::unique_ptr<ProjectSource> project;
    RoiParameters binding;
};

// Follows one drag through image coordinates, driver writes and stored texts, then repeats it with
// a write that the driver refuses.
TEST_F(RoiOverlayTest, ADragStepWritesTheFourParametersAndRewritesOneGroup)
{
    RoiOverlay overlay(binding, project.get());
    overlay.SetImage(&image);
    overlay.SetFormat(Format(2, true, false));
    overlay.Show();
    overlay.ReadParameters();
    ASSERT_EQ(overlay.GetRegionRect(), (RoiRect { 490, 50, 100, 100 }));

    // The press lies inside the region, which spans 490 to 590 across and 50 to 150 down, so the
    // drag moves it without resizing.
    std::unique_ptr<MouseDragTracker> tracker = overlay.BeginDrag(540, 100);
    ASSERT_NE(tracker, nullptr);
    LuTestReset();
    tracker->OnMotion(550, 110);
    const RoiRect moved = overlay.GetRegionRect();
    EXPECT_EQ(moved, (RoiRect { 500, 60, 100, 100 }));
    // Back in parameters the region at 500 gives x = (640 - 500 - 100) * 2 = 80: moving right on a
    // mirrored image lowers the origin.
    const RoiRect expected = RoiOverlay::ToParameterCoordinates(moved, Format(2, true, false));
    std::vector<LuTestWrite> log = Writes();
    ASSERT_EQ(log.size(), 4u);
    const int32_t values[] = { expected.x, expected.y, expected.width, expected.height };
    // The driver must see origin x, origin y, width, height in this order, each written once and
    // accepted.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log[static_cast<std::size_t>(i)].id, ids[i]);
        EXPECT_EQ(std::string(log[static_cast<std::size_t>(i)].value), std::to_string(values[i]));
        EXPECT_EQ(log[static_cast<std::size_t>(i)].status, LU_OK);
    }
    // Map order: Height, OrgX, OrgY, Width.
    EXPECT_EQ(StoredTexts(), (std::vector<std::string> { "100", "80", "60", "200" }));
    // The release counts as a last step, measured from the press: 20 to the right puts the region
    // at 510, so x becomes (640 - 510 - 100) * 2 = 60. There are still four texts, so the group
    // was rewritten.
    tracker->OnRelease(560, 110);
    EXPECT_EQ(StoredTexts(), (std::vector<std::string> { "100", "60", "60", "200" }));

    // A refusal snaps the region back to what the driver holds and stores nothing.
    LuTestFailCall("LuSetParamInt", LU_TEST_ANY, ids[1], LU_ERR_REFUSED, 1);
    const RoiRect before = overlay.GetRegionRect();
    tracker = overlay.BeginDrag(before.x + 50, before.y + 50);
    ASSERT_NE(tracker, nullptr);
    // Straight down by 40, which asks for y = 100; the driver refuses and keeps 60.
    tracker->OnMotion(before.x + 50, before.y + 90);
    int32_t x = 0;
    int32_t y = 0;
    ref.GetParamInt(ids[0], x);
    ref.GetParamInt(ids[1], y);
    EXPECT_EQ(y, 60);
    // Computed from what the driver now holds, so the region on screen cannot drift away from the
    // channel.
    EXPECT_EQ(
        overlay.GetRegionRect(), RoiOverlay::ToImageCoordinates({ x, y, 200, 100 }, Format(2, true, false)));
    EXPECT_EQ(StoredTexts(), (std::vector<std::string> { "100", "60", "60", "200" }));
}

TEST_F(RoiOverlayTest, HandlesGiveCursorsAndAPressBesideStartsNoDrag)
{
    RoiOverlay overlay(binding, project.get());
    overlay.SetImage(&image);
    overlay.SetFormat(Format(1, false, false));
    overlay.Show();
    overlay.ReadParameters(); // (100, 50) 200 x 100
    // A handle reaches beyond its exact point: this is 3 pixels right of the corner at (100, 50),
    // and the next position is 3 above the middle of the top edge.
    EXPECT_EQ(overlay.GetCursorName(103, 50), "SizeNW-SE");
    EXPECT_EQ(overlay.GetCursorName(200, 47), "SizeNS");
    EXPECT_EQ(overlay.GetCursorName(150, 90), "Inside");
    EXPECT_EQ(overlay.GetCursorName(5, 5), "");
    EXPECT_NE(overlay.BeginDrag(103, 50), nullptr);
    EXPECT_EQ(overlay.BeginDrag(5, 5), nullptr);
    // A format change hides it until it is shown again.
    overlay.SetFormat(Format(2, false, false));
    EXPECT_EQ(overlay.GetCursorName(150, 90), "");
    EXPECT_EQ(overlay.BeginDrag(150, 90), nullptr);
}

// Takes away one condition at a time, and checks that a hidden overlay neither reacts to the mouse
// nor writes.
TEST_F(RoiOverlayTest, StaleOrWithoutRegionItIsHidden)
{
    RoiOverlay overlay(binding, project.get());
    EXPECT_TRUE(overlay.IsHidden()); // stale, no region
    overlay.Show();
    EXPECT_TRUE(overlay.IsHidden()); // no region
    EXPECT_EQ(overlay.HitTest(150, 90), 0);
    EXPECT_EQ(overlay.BeginDrag(150, 90), nullptr);
    LuTestReset();
    // Called directly, as no drag can start; both must leave the driver alone while there is no
    // region.
    overlay.WriteParameters();
    overlay.DragTo(1, 1, 1);
    EXPECT_EQ(Writes().size(), 0u);

    overlay.SetImage(&image);
    overlay.SetFormat(Format(1, false, false));
    overlay.Show();
    overlay.ReadParameters();
    EXPECT_EQ(overlay.HitTest(150, 90), 1);
    overlay.SetFormat(Format(1, false, false));
    EXPECT_EQ(overlay.HitTest(150, 90), 1); // the same format keeps it shown
    // Only the width differs, and that is enough to hide it until the next Show.
    overlay.SetFormat(Format(1, false, false, 320));
    EXPECT_EQ(overlay.HitTest(150, 90), 0);
    EXPECT_EQ(overlay.BeginDrag(150, 90), nullptr);
    overlay.Show();
    EXPECT_EQ(overlay.HitTest(150, 90), 1);

    ImageFormat list = Format(1, false, false);
    list.imageList = true;
    overlay.SetFormat(list);
    overlay.Show();
    EXPECT_TRUE(overlay.IsHidden()); // an image list keeps it hidden

    ZImage<ZBW32> other;
    other.SetSize(64, 64);
    overlay.SetFormat(Format(1, false, false));
    overlay.Show();
    // The format is no longer an image list and Show has been called, so the image type is the
    // reason left for hiding.
    overlay.SetImage(&other);
    EXPECT_TRUE(overlay.IsHidden()); // no region on a type it does not show
}

} // namespace
