// The video boards' image size follows the standard, the resolution mode and the custom
// size, as the source filter sets them; a camera file written later takes over again.
#include "LuTestSupport.h"

namespace lutest {
namespace {

constexpr int32_t kTavelBoard = 2; // of the default boards

struct GeometryCase {
    int32_t standard;
    int32_t mode;
    int32_t customWidth;
    int32_t customHeight;
    int32_t width;
    int32_t height;
};

class VideoGeometry : public DriverTest, public ::testing::WithParamInterface<GeometryCase> { };

TEST_P(VideoGeometry, SizeReadBackAndFramesFollowTheSettings)
{
    const GeometryCase& c = GetParam();
    const LUHANDLE channel = NewChannel(kTavelBoard);
    // The custom size first: it counts only in mode 5.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_WIDTH, c.customWidth), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_HEIGHT, c.customHeight), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_VIDEO_STANDARD, c.standard), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, c.mode), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_WIDTH), c.width);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_HEIGHT), c.height);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), c.width);
    EXPECT_EQ(GetInt(channel, LU_PARAM_HEIGHT), c.height);
    // Settings read back as written, whatever size they gave.
    EXPECT_EQ(GetInt(channel, LU_PARAM_VIDEO_STANDARD), c.standard);
    EXPECT_EQ(GetInt(channel, LU_PARAM_RESOLUTION_MODE), c.mode);

    const int32_t pitch = GetInt(channel, LU_PARAM_LINE_PITCH);
    EXPECT_GE(pitch, c.width);
    EXPECT_EQ(GetInt(channel, LU_PARAM_BUFFER_SIZE), pitch * c.height);

    Recorder recorder;
    recorder.Register(channel);
    EnableSignals(channel, { 1 });
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_SURFACE_FILLED));
    const LUHANDLE surface = recorder.Entries().front().info;
    EXPECT_EQ(GetInt(surface, LU_PARAM_SURFACE_WIDTH), c.width);
    EXPECT_EQ(GetInt(surface, LU_PARAM_SURFACE_HEIGHT), c.height);
    EXPECT_EQ(GetInt(surface, LU_PARAM_FILLED_SIZE), pitch * c.height);
}

INSTANTIATE_TEST_SUITE_P(StandardsAndModes, VideoGeometry,
    ::testing::Values(GeometryCase { 1, 1, 720, 576, 768, 576 }, GeometryCase { 2, 1, 720, 576, 640, 480 },
        GeometryCase { 1, 2, 720, 576, 384, 288 }, GeometryCase { 2, 3, 720, 576, 160, 120 },
        GeometryCase { 1, 4, 720, 576, 352, 288 }, GeometryCase { 2, 4, 720, 576, 352, 240 },
        GeometryCase { 1, 5, 320, 200, 320, 200 },
        // A custom size larger than the standard's frame is cut to it.
        GeometryCase { 2, 5, 720, 576, 640, 480 }));

TEST_F(DriverTest, VideoSizeIsTheBoardsOwnUntilASettingIsWritten)
{
    const LUHANDLE channel = NewChannel(kTavelBoard);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_WIDTH), 720);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_HEIGHT), 576);
    // The qualifiers keep their catalogue values.
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_WIDTH + LU_QUALIFIER_MAXIMUM), 768);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_HEIGHT + LU_QUALIFIER_DEFAULT), 576);
    // Refused values change nothing.
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 6), LU_ERR_OUT_OF_RANGE);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_WIDTH, 8), LU_ERR_OUT_OF_RANGE);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 720);
    // Camera boards have no video settings.
    const LUHANDLE camera = NewChannel(0);
    int32_t value = 0;
    EXPECT_EQ(LuGetParamInt(camera, LU_PARAM_CUSTOM_WIDTH, &value), LU_ERR_NOT_FOUND);
}

TEST_F(DriverTest, ACameraFileWrittenAfterTheVideoSettingsRestoresItsGeometry)
{
    const LUHANDLE channel = NewChannel(kTavelBoard);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_VIDEO_STANDARD, 2), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 2), LU_OK);
    ASSERT_EQ(GetInt(channel, LU_PARAM_WIDTH), 320);

    const TempFile file("Width = 704\nHeight = 560\n");
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_CAMERA_FILE, file.Path().c_str()), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 704);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_HEIGHT), 560);
    // And a later setting takes over from the file.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 1), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 640);
}

TEST_F(DriverTest, TheClusterHoldsItsNamedNumberOfSurfaces)
{
    const LUHANDLE channel = NewChannel(0);
    LUHANDLE surface = 0;
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface), LU_OK);
    EXPECT_EQ(LuSetParamInst(channel, LU_PARAM_CLUSTER_SURFACE + LU_CLUSTER_SIZE - 1, surface), LU_OK);
    EXPECT_EQ(LuSetParamInst(channel, LU_PARAM_CLUSTER_SURFACE + LU_CLUSTER_SIZE, surface), LU_ERR_PAST_END);
}

} // namespace
} // namespace lutest
