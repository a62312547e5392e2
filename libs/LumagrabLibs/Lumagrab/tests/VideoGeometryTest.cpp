// The video boards' image size follows the standard, the resolution mode and the custom
// size, as the source filter sets them; a camera file written later takes over again.
#include <vector>

#include "LuTestSupport.h"

namespace lutest {
namespace {

constexpr int32_t kTavelBoard = 2; // of the default boards

// The first four fields are written to the channel; the last two are the size that must come out.
struct GeometryCase {
    // Sets the full frame: 768 x 576 for standard 1 and 640 x 480 for standard 2.
    int32_t standard;
    // Mode 1 takes the full frame, 2 half and 3 a quarter of it each way, 4 is 352 wide with 288
    // or 240 rows by standard, and 5 takes the custom size.
    int32_t mode;
    int32_t customWidth;
    int32_t customHeight;
    int32_t width;
    int32_t height;
};

class VideoGeometry : public DriverTest, public ::testing::WithParamInterface<GeometryCase> { };

// Writes the settings, then expects the same size from the channel's parameters, its buffer and a
// produced surface.
TEST_P(VideoGeometry, SizeReadBackAndFramesFollowTheSettings)
{
    const GeometryCase& c = GetParam();
    const LUHANDLE channel = NewChannel(kTavelBoard);
    // The custom size first: it counts only in mode 5.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_WIDTH, c.customWidth), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_HEIGHT, c.customHeight), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_VIDEO_STANDARD, c.standard), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, c.mode), LU_OK);
    // The custom size reads back as the size in force, not as written: with standard 1 and mode 1,
    // the 720 x 576 written above comes back as 768 x 576.
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_WIDTH), c.width);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_HEIGHT), c.height);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), c.width);
    EXPECT_EQ(GetInt(channel, LU_PARAM_HEIGHT), c.height);
    // Settings read back as written, whatever size they gave.
    EXPECT_EQ(GetInt(channel, LU_PARAM_VIDEO_STANDARD), c.standard);
    EXPECT_EQ(GetInt(channel, LU_PARAM_RESOLUTION_MODE), c.mode);

    const int32_t pitch = GetInt(channel, LU_PARAM_LINE_PITCH);
    // The pitch may exceed the width through padding or pixel size, so the exact buffer size is
    // checked from the pitch, not the width.
    EXPECT_GE(pitch, c.width);
    EXPECT_EQ(GetInt(channel, LU_PARAM_BUFFER_SIZE), pitch * c.height);

    Recorder recorder;
    recorder.Register(channel);
    EnableSignals(channel, { 1 });
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_SURFACE_FILLED));
    // One frame was produced, so the first entry is the one wanted.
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

// A new channel reports 720 x 576, which none of the modes 1 to 4 gives; the standard and the mode
// come into play with the first write.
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
    // 8 lies below the custom width's range, and the mode 6 above lies past the last mode, 5.
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_WIDTH, 8), LU_ERR_OUT_OF_RANGE);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 720);
    // Camera boards have no video settings.
    const LUHANDLE camera = NewChannel(0);
    int32_t value = 0;
    // Calls the driver directly because the status is the result under test, not the value.
    EXPECT_EQ(LuGetParamInt(camera, LU_PARAM_CUSTOM_WIDTH, &value), LU_ERR_NOT_FOUND);
}

// Whichever is written last, file or setting, decides the size.
TEST_F(DriverTest, ACameraFileWrittenAfterTheVideoSettingsRestoresItsGeometry)
{
    const LUHANDLE channel = NewChannel(kTavelBoard);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_VIDEO_STANDARD, 2), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 2), LU_OK);
    // Half of standard 2's 640; it differs from the file's 704, so the change below is visible.
    ASSERT_EQ(GetInt(channel, LU_PARAM_WIDTH), 320);

    const TempFile file("Width = 704\nHeight = 560\n");
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_CAMERA_FILE, file.Path().c_str()), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 704);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CUSTOM_HEIGHT), 560);
    // And a later setting takes over from the file.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 1), LU_OK);
    // 640 is the full width of standard 2, so the standard written before the file still holds
    // after it.
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 640);
}

// Stream settings and the frame types they must lead to.
struct StreamCase {
    int32_t format;
    int32_t gop;
    // Distance between key frames: with 4, frames 0 and 4 are key frames.
    int32_t interval;
    // 1 is a key frame, 2 a P frame and 3 the kind between them. With IBP and interval 4, frames 1
    // to 3 are 3, 2, 3, and frame 4 starts the pattern again.
    std::vector<int32_t> types; // of frames 0, 1, ...
};

class PlaceholderStreams : public DriverTest, public ::testing::WithParamInterface<StreamCase> { };

TEST_P(PlaceholderStreams, FrameTypesFollowTheGopAndSizesStayWithinTheBuffer)
{
    const StreamCase& c = GetParam();
    const LUHANDLE channel = NewChannel(kTavelBoard);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_OUTPUT_FORMAT, c.format), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_GOP_STRUCTURE, c.gop), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_KEY_FRAME_INTERVAL, c.interval), LU_OK);
    const int32_t buffer = GetInt(channel, LU_PARAM_BUFFER_SIZE);
    Recorder recorder;
    recorder.Register(channel);
    EnableSignals(channel, { 1 });
    // Frames are produced one at a time, so that back() below is frame k's surface and not a later
    // one.
    for (size_t k = 0; k < c.types.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
        // The recorder keeps the earlier entries, so the count to wait for grows with each frame.
        ASSERT_TRUE(recorder.WaitFor(k + 1, LU_SIGNAL_SURFACE_FILLED));
        ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
        const LUHANDLE surface = recorder.Entries().back().info;
        const int32_t type = GetInt(surface, LU_PARAM_FRAME_TYPE);
        EXPECT_EQ(type, c.types[k]);
        const int32_t filled = GetInt(surface, LU_PARAM_FILLED_SIZE);
        const bool mpeg4 = c.format == LU_OUTPUT_MPEG4_I || c.format == LU_OUTPUT_MPEG4_IP;
        // A stream frame fills a share of the buffer by its type: a quarter for a key frame, a
        // sixteenth for P and a thirty-second for the rest. Other formats fill the buffer whole.
        EXPECT_EQ(filled,
            !mpeg4 ? buffer
                   : buffer
                    / (type == LU_FRAME_KEY      ? 4
                            : type == LU_FRAME_P ? 16
                                                 : 32));
    }
}

INSTANTIATE_TEST_SUITE_P(GopsAndIntervals, PlaceholderStreams,
    ::testing::Values(StreamCase { LU_OUTPUT_MPEG4_IP, LU_GOP_IBP, 4, { 1, 3, 2, 3, 1, 3 } },
        StreamCase { LU_OUTPUT_MPEG4_I, LU_GOP_IP, 3, { 1, 2, 2, 1, 2 } },
        StreamCase { LU_OUTPUT_MPEG4_I, LU_GOP_I, 3, { 1, 1, 1, 1 } },
        // Not a stream: whole frames, every one a key frame.
        StreamCase { 1, LU_GOP_IBP, 2, { 1, 1, 1 } }));

// Slots are numbered from 0, so LU_CLUSTER_SIZE - 1 is the last one and LU_CLUSTER_SIZE the first
// refused. The last slot can be set while those before it are empty.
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
