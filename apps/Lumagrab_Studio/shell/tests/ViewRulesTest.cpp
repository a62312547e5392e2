// The source windows' arithmetic and choices, without a window.
#include <gtest/gtest.h>

#include "model/ColorFormats.h"
#include "model/ImageSource.h"
#include "shell/ViewRules.h"

using namespace ViewRules;

// Checks the functions that decide how a source window looks, with literal inputs and tables of
// expected results. Zoom levels, scroll starts, window rectangles, canvas arrangements, cursor
// names, status texts and save names are computed by direct calls and compared. The tests share no
// state, so they can run in any order. The table loops stream the row's name or input into the
// expectation, so a failure tells which row it came from.
TEST(ViewRules, ZoomStepsStopAtSixteenEitherWay)
{
    int exponent = 0;
    // Five steps from 0 would reach 5, so the expected 4 shows that the last step is held at the
    // upper limit.
    for (int i = 0; i < 5; ++i)
        exponent = NextZoomExponent(exponent, true);
    EXPECT_EQ(exponent, 4);
    EXPECT_EQ(ZoomText(exponent), "16:1");
    // The zoom is two to the power of the exponent: 2^4 is 16, and the text for -4 is therefore
    // 1:16.
    EXPECT_FLOAT_EQ(ZoomOf(exponent), 16.0f);
    // Twelve steps down from 4 would reach -8 without a limit, so this also covers repeated steps
    // at the lower end.
    for (int i = 0; i < 12; ++i)
        exponent = NextZoomExponent(exponent, false);
    EXPECT_EQ(exponent, -4);
    EXPECT_EQ(ZoomText(exponent), "1:16");

    const struct {
        int exponent;
        const char* text;
    } texts[] = { { 0, "1:1" }, { 1, "2:1" }, { -2, "1:4" }, { 3, "8:1" } };
    for (const auto& row : texts)
        EXPECT_EQ(ZoomText(row.exponent), row.text) << row.exponent;
}

TEST(ViewRules, AClickAtZoomOneStaysCentredAtZoomTwo)
{
    // A 640 x 480 image, a 300 x 200 canvas: the image point (400, 300) becomes (800, 600)
    // at zoom 2 and lands in the middle of the canvas.
    const int x = 400 * 2;
    const int y = 300 * 2;
    // The start is the point minus half the canvas: 800 - 150 = 650 and 600 - 100 = 500. Both lie
    // inside the scroll ranges, 1280 - 300 = 980 and 960 - 200 = 760, so neither is clamped.
    const int sx = ScrollStart(x, 300, 640 * 2);
    const int sy = ScrollStart(y, 200, 480 * 2);
    EXPECT_EQ(sx + 300 / 2, x);
    EXPECT_EQ(sy + 200 / 2, y);

    // In these rows centring would leave the range: 100 - 150 is negative and becomes 0, 1270 -
    // 150 = 1120 is cut to 1280 - 300 = 980, and an extent smaller than the canvas leaves no range
    // at all.
    const struct {
        int x, size, extent, start;
    } rows[] = {
        { 100, 300, 1280, 0 }, // near the left edge: no scroll
        { 1270, 300, 1280, 980 }, // near the right edge: as far as the range allows
        { 50, 300, 200, 0 }, // canvas wider than the image
    };
    for (const auto& row : rows)
        EXPECT_EQ(ScrollStart(row.x, row.size, row.extent), row.start) << row.x;
}

TEST(ViewRules, FitToImage)
{
    // The expected size is the image plus fixed margins: 640 + 125 + 14 = 779 wide and 480 + 61 =
    // 541 high. An image too big for the 1200 x 900 area takes the whole area and gives up its
    // requested position.
    const struct {
        const char* name;
        int width, height, x, y;
        Rect expected;
    } rows[] = {
        { "640 x 480 fits", 640, 480, 10, 10, { 10, 10, 779, 541 } },
        { "zero counts as 500", 0, 0, 0, 0, { 0, 0, 125 + 500 + 14, 500 + 61 } },
        { "too big goes to the origin", 4000, 3000, 50, 40, { 0, 0, 1200, 900 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ(
            FitWindow(row.width, row.height, kSidebarWidth, 1200, 900, 0, 0, row.x, row.y), row.expected)
            << row.name;
    // A client area below a toolbar clips the height to what lies below it.
    EXPECT_EQ(FitWindow(4000, 3000, kSidebarWidth, 1200, 900, 0, 30, 5, 5), (Rect { 0, 0, 1200, 870 }));
}

TEST(ViewRules, ArrangementsOfTheFiveDisplayTypes)
{
    // The planes run down the left column and then down the right one, which is why 4 comes before
    // 3. Types outside the five give None with an empty list.
    const struct {
        int32_t type;
        Arrangement kind;
        std::vector<int32_t> planes;
    } rows[] = {
        { DisplayType::Color, Arrangement::Single, { 1 } },
        { DisplayType::Luminance, Arrangement::Single, { 2 } },
        { DisplayType::ColorAndLuminance, Arrangement::Pair, { 1, 2 } },
        // Left column Color over Green, right column Red over Blue.
        { DisplayType::ColorAndPlanes, Arrangement::Quad, { 1, 4, 3, 5 } },
        { DisplayType::LuminanceAndPlanes, Arrangement::Quad, { 2, 4, 3, 5 } },
        { 0, Arrangement::None, {} },
        { 9, Arrangement::None, {} },
    };
    for (const auto& row : rows) {
        const CanvasArrangement arrangement = ArrangementOf(row.type);
        EXPECT_EQ(arrangement.kind, row.kind) << row.type;
        EXPECT_EQ(arrangement.planes, row.planes) << row.type;
    }
}

TEST(ViewRules, CursorPriority)
{
    // The rows fix the order of the checks: being outside wins over everything, then Busy, then
    // the zoom tool. Another controller cursor counts only for a selected window, and an empty
    // name falls back to Standard.
    const struct {
        bool outside;
        const char* controller;
        bool zoomTool;
        bool selected;
        const char* expected;
    } rows[] = {
        { true, "Busy", true, true, "Standard" },
        { false, "Busy", true, false, "Busy" },
        { false, "Busy", false, false, "Busy" },
        { false, "SizeNS", true, true, "Magnify" },
        { false, "", true, true, "Magnify" },
        { false, "SizeNS", false, true, "SizeNS" },
        { false, "SizeNS", false, false, "Standard" },
        { false, "", false, true, "Standard" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(ChooseCursor(row.outside, row.controller, row.zoomTool, row.selected), row.expected)
            << row.controller << " outside " << row.outside << " zoom " << row.zoomTool << " selected "
            << row.selected;
}

TEST(ViewRules, TheImageEdgeCountsAsInsideButThePointStaysOnTheImage)
{
    // The test for being inside accepts x equal to the width, but the last pixel column is 639, so
    // the point has to be clamped before it can index a pixel. A width of 0 must still give 0, not
    // -1.
    EXPECT_TRUE(IsOverImage(640, 480, 640, 480));
    EXPECT_TRUE(IsOverImage(0, 0, 640, 480));
    EXPECT_FALSE(IsOverImage(641, 10, 640, 480));
    EXPECT_FALSE(IsOverImage(-1, 10, 640, 480));
    EXPECT_EQ(ClampToImage(640, 640), 639);
    EXPECT_EQ(ClampToImage(-3, 640), 0);
    EXPECT_EQ(ClampToImage(17, 640), 17);
    EXPECT_EQ(ClampToImage(5, 0), 0);
}

TEST(ViewRules, StatusFields)
{
    const int32_t grabber = 3;
    const int32_t composite = 5;
    // An empty string and nullopt are different results here: the last row requires a detail
    // without a value, the others a present text. The rate is rounded to one decimal, 24.96 to
    // 25.0, and is empty when the source is inactive or not live.
    const struct {
        const char* name;
        StatusInput input;
        std::optional<std::string> rate;
        std::optional<std::string> detail;
    } rows[] = {
        { "live and active", { grabber, kStateLive, true, 24.96, "", "", true }, "25.0 acq/s", "" },
        { "live and idle", { grabber, kStateLive, false, 24.96, "", "", true }, "", "" },
        { "white balance failed", { grabber, kStateLive, false, 0, "", "", false }, "",
            "White balance correction failed!" },
        { "composite shows the image time", { composite, kStateLive, true, 25, "", "12:00:01.250", true },
            "25.0 acq/s", "12:00:01.250" },
        // State 4 has no banner title, only its detail in the status bar.
        { "no resources", { grabber, kStateNoResources, true, 25, "Grabber resources unavailable", "", true },
            "", "Grabber resources unavailable" },
        { "not a grabber, live", { kSourceShadingCalibration, kStateLive, true, 25, "x", "", true }, "", "" },
        { "not a grabber, idle", { kSourceShadingCalibration, kStateIdle, true, 25, "x", "", true }, "",
            std::nullopt },
    };
    for (const auto& row : rows) {
        const StatusFields fields = ComputeStatusFields(row.input);
        EXPECT_EQ(fields.rate, row.rate) << row.name;
        EXPECT_EQ(fields.detail, row.detail) << row.name;
    }
}

TEST(ViewRules, SaveNameAndExtension)
{
    std::tm time {};
    // std::tm counts years from 1900 and months from 0, so these values stand for 2 January 2024.
    // Single digits must come out padded with zeros to keep the name's fixed width.
    time.tm_year = 2024 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 2;
    time.tm_hour = 3;
    time.tm_min = 4;
    time.tm_sec = 5;
    EXPECT_EQ(DefaultSaveName("BRD-7", time), "BRD-7 - 20240102-030405");

    // An extension that suits the filter is kept as typed, whatever its case. One that belongs to
    // another filter is replaced, and an unknown one such as .png stays and gets the filter's
    // added. The dot in the folder v1.2 is no extension, and filter 7 falls back to .bmp.
    const struct {
        const char* path;
        int filter;
        const char* expected;
    } rows[] = {
        { "/tmp/a", 0, "/tmp/a.bmp" },
        { "/tmp/a", 1, "/tmp/a.jpg" },
        { "/tmp/a", 2, "/tmp/a.tif" },
        { "/tmp/a.JPG", 1, "/tmp/a.JPG" },
        { "/tmp/a.tiff", 2, "/tmp/a.tiff" },
        // The chooser's first extension left behind after another filter was picked.
        { "/tmp/a.bmp", 1, "/tmp/a.jpg" },
        { "/tmp/a.JPG", 0, "/tmp/a.bmp" },
        { "/tmp/a.jpeg", 2, "/tmp/a.tif" },
        { "/tmp/a.png", 0, "/tmp/a.png.bmp" },
        { "/tmp/BRD-7 - 20240102-030405", 1, "/tmp/BRD-7 - 20240102-030405.jpg" },
        { "/tmp/v1.2/a", 2, "/tmp/v1.2/a.tif" },
        { "/tmp/a", 7, "/tmp/a.bmp" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(WithFilterExtension(row.path, row.filter), row.expected) << row.path;
}
