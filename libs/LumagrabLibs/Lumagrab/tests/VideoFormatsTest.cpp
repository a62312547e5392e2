// The video boards' output formats: each one's planes, pitches and buffer size at an odd
// size (whole pixel groups, rounded-up chroma rows), and a produced frame laid out so.
#include <string>

#include "LuTestSupport.h"

namespace lutest {
namespace {

constexpr int32_t kTavelBoard = 2; // of the default boards
// Custom size 330 x 242 on the 50 Hz standard.
constexpr int32_t kWidth = 330;
// Chosen with the width so that divisions leave a remainder: 330 / 4 = 82.5 gives 83 chroma bytes
// and 242 / 4 = 60.5 gives 61 chroma rows in YVU9.
constexpr int32_t kHeight = 242;

// One output format and the layout expected of it at 330 x 242. Formats with a single plane leave
// the other array entries out, and aggregate initialisation makes those 0.
struct FormatCase {
    int32_t code;
    const char* name;
    int32_t planes;
    // Bytes of a row that carry samples, in whole pixel groups. Y41P packs 8 pixels in 12 bytes,
    // so 330 pixels need 42 groups, or 504 bytes.
    int32_t rowBytes[3];
    // Distance from one row to the next. The luma or packed row is aligned to 4 bytes, as RGB24's
    // 990 becomes 992; a chroma pitch is only divided from the luma pitch, so YV12's 166 is not
    // aligned again.
    int32_t pitch[3];
    int32_t rows[3];
    // Sum of pitch times rows over the planes. For YVU9 that is 332 * 242 + 2 * (83 * 61) = 80344
    // + 10126 = 90470.
    int32_t buffer;
};

// GoogleTest finds this overload through the argument's namespace and prints the format's name for
// a failing case instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.name;
}

class OutputFormats : public DriverTest, public ::testing::WithParamInterface<FormatCase> { };

// Checks each format twice: first the layout the channel reports, then the bytes of a produced
// frame, walked with the expected layout and compared with the test pattern.
TEST_P(OutputFormats, GiveTheLayoutAndTheFrames)
{
    const FormatCase& c = GetParam();
    const LUHANDLE channel = NewChannel(kTavelBoard);
    // The custom size takes effect through mode 5, set last here.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_WIDTH, kWidth), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CUSTOM_HEIGHT, kHeight), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 5), LU_OK);
    // Written by its item name, read back as its code.
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_OUTPUT_FORMAT, c.name), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_OUTPUT_FORMAT), c.code);

    EXPECT_EQ(GetInt(channel, LU_PARAM_PLANE_COUNT), c.planes);
    // The plane index is added to the parameter number. Planes the format does not have must read
    // 0, not a pitch left from another format.
    for (uint32_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(
            GetInt(channel, LU_PARAM_LINE_PITCH + j), j < static_cast<uint32_t>(c.planes) ? c.pitch[j] : 0);
    }
    EXPECT_EQ(GetInt(channel, LU_PARAM_BUFFER_SIZE), c.buffer);

    Recorder recorder;
    recorder.Register(channel);
    EnableSignals(channel, { 1 });
    // The second frame, so that the frame number counts in the pattern.
    ASSERT_EQ(LuTestProduceFrames(channel, 2), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(2, LU_SIGNAL_SURFACE_FILLED));
    // Lets the driver come to rest before the last entry is read, so that back() is the second
    // frame's surface.
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    const LUHANDLE surface = recorder.Entries().back().info;
    const int32_t surfaceCode = LU_FORMAT_OF_OUTPUT(c.code);
    EXPECT_EQ(GetInt(surface, LU_PARAM_SURFACE_FORMAT), surfaceCode);
    EXPECT_EQ(GetInt(surface, LU_PARAM_FILLED_SIZE), c.buffer);
    EXPECT_EQ(GetInt(surface, LU_PARAM_PLANE_SIZE), c.buffer);
    const uint32_t frame = static_cast<uint32_t>(GetInt(surface, LU_PARAM_SURFACE_FRAME));
    // Frames are numbered from 0, so the second one carries 1.
    EXPECT_EQ(frame, 1u);
    void* address = nullptr;
    ASSERT_EQ(LuGetParamPtr(surface, LU_PARAM_PLANE_ADDRESS, &address), LU_OK);
    const auto* plane = static_cast<const uint8_t*>(address);
    // Mismatches are counted and checked once: a wrong pitch then gives one failure rather than
    // one for nearly every byte.
    size_t mismatches = 0;
    for (int32_t p = 0; p < c.planes; ++p) {
        // Only the bytes that carry samples are compared. In a YV12 luma row these are bytes 0 to
        // 329; the padding bytes 330 and 331 are skipped.
        for (int32_t y = 0; y < c.rows[p]; ++y)
            for (int32_t x = 0; x < c.rowBytes[p]; ++x)
                if (plane[static_cast<size_t>(y) * static_cast<size_t>(c.pitch[p]) + static_cast<size_t>(x)]
                    != LuTestExpectedSample(surfaceCode, 0, static_cast<uint32_t>(x),
                        static_cast<uint32_t>(y), frame, static_cast<uint32_t>(p)))
                    ++mismatches;
        // Planes lie one after the other without a gap, padding included: YV12's second plane
        // starts at 332 * 242 = 80344.
        plane += static_cast<size_t>(c.pitch[p]) * static_cast<size_t>(c.rows[p]);
    }
    EXPECT_EQ(mismatches, 0u);
    // Past the last plane there is no sample.
    EXPECT_EQ(LuTestExpectedSample(surfaceCode, 0, 0, 0, frame, static_cast<uint32_t>(c.planes)), 0u);
}

// Rows of whole pixel groups aligned to 4 bytes; chroma planes at half (quarter) the luma
// pitch, their rows rounded up.
INSTANTIATE_TEST_SUITE_P(TenLayouts, OutputFormats,
    ::testing::Values(FormatCase { 1, "YUY2", 1, { 660 }, { 660 }, { 242 }, 159720 },
        FormatCase { 2, "YV12", 3, { 330, 165, 165 }, { 332, 166, 166 }, { 242, 121, 121 }, 120516 },
        FormatCase { 3, "Y41P", 1, { 504 }, { 504 }, { 242 }, 121968 },
        FormatCase { 4, "IYUV", 3, { 330, 165, 165 }, { 332, 166, 166 }, { 242, 121, 121 }, 120516 },
        FormatCase { 5, "YVU9", 3, { 330, 83, 83 }, { 332, 83, 83 }, { 242, 61, 61 }, 90470 },
        FormatCase { 6, "RGB24", 1, { 990 }, { 992 }, { 242 }, 240064 },
        FormatCase { 7, "RGB555", 1, { 660 }, { 660 }, { 242 }, 159720 },
        FormatCase { 8, "RGB565", 1, { 660 }, { 660 }, { 242 }, 159720 },
        FormatCase { 9, "RGB8", 1, { 330 }, { 332 }, { 242 }, 80344 },
        FormatCase { 10, "RGB32", 1, { 1320 }, { 1320 }, { 242 }, 319440 }),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Feeds in a caller's own frame instead of the pattern and expects the surface to hold the same
// bytes, plane after plane.
TEST_F(DriverTest, ATestsPlanarFrameIsCopiedPlaneByPlane)
{
    const LUHANDLE channel = NewChannel(kTavelBoard);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 3), LU_OK); // 192 x 144
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_OUTPUT_FORMAT, "YV12"), LU_OK);
    const int32_t buffer = GetInt(channel, LU_PARAM_BUFFER_SIZE);
    // The luma plane takes 192 * 144 = 27648 bytes and the two chroma planes 96 * 72 = 6912 each,
    // 41472 in all.
    ASSERT_EQ(buffer, 192 * 144 * 3 / 2);
    std::vector<uint8_t> pixels(static_cast<size_t>(buffer));
    // The cast keeps the low 8 bits. As 7 is odd, the values repeat only after 256 bytes, so a
    // plane shifted by one 192-byte row would not compare equal.
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<uint8_t>(k * 7);
    // A frame of another layout's size is refused.
    EXPECT_EQ(LuTestProduceFrameFrom(channel, pixels.data(), 192 * 144), LU_ERR_OUT_OF_RANGE);

    Recorder recorder;
    recorder.Register(channel);
    EnableSignals(channel, { 1 });
    ASSERT_EQ(LuTestProduceFrameFrom(channel, pixels.data(), pixels.size()), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_SURFACE_FILLED));
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    const LUHANDLE surface = recorder.Entries().back().info;
    void* address = nullptr;
    ASSERT_EQ(LuGetParamPtr(surface, LU_PARAM_PLANE_ADDRESS, &address), LU_OK);
    const auto* bytes = static_cast<const uint8_t*>(address);
    // The whole buffer can be compared in one go because 192 and 96 are multiples of 4 and the
    // rows have no padding.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + buffer), pixels);
    // The chroma planes' addresses follow the luma plane in the same memory.
    void* second = nullptr;
    ASSERT_EQ(LuGetParamPtr(surface, LU_PARAM_PLANE_ADDRESS + 1, &second), LU_OK);
    EXPECT_EQ(static_cast<const uint8_t*>(second), bytes + 192 * 144);
    EXPECT_EQ(GetInt(surface, LU_PARAM_PLANE_PITCH + 1), 96);
}

// A refused write must leave both the format and the buffer size derived from it as they were.
TEST_F(DriverTest, OutputFormatsOutsideTheTableAreRefusedAndTheLayoutStays)
{
    const LUHANDLE channel = NewChannel(kTavelBoard);
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_OUTPUT_FORMAT, "RGB32"), LU_OK);
    const int32_t buffer = GetInt(channel, LU_PARAM_BUFFER_SIZE);
    // The table's codes run from 1 to 10, so 0 and 11 are its nearest neighbours on either side;
    // -1 covers negative input.
    for (int32_t code : { 0, 11, 12, 15, -1 }) {
        SCOPED_TRACE(code);
        EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_OUTPUT_FORMAT, code), LU_ERR_OUT_OF_RANGE);
        // 10 is the code of RGB32, written above by name.
        EXPECT_EQ(GetInt(channel, LU_PARAM_OUTPUT_FORMAT), 10);
        EXPECT_EQ(GetInt(channel, LU_PARAM_BUFFER_SIZE), buffer);
    }
    // Past the table's codes no layout answers a sample.
    EXPECT_EQ(LuTestExpectedSample(LU_FORMAT_OF_OUTPUT(11), 0, 0, 0, 0, 0), 0u);
}

// The camera file brings a new size but no format, so the planes must be laid out again for YV12
// at 704 x 560.
TEST_F(DriverTest, ACameraFileWrittenLaterKeepsTheOutputFormatAtItsOwnSize)
{
    const LUHANDLE channel = NewChannel(kTavelBoard);
    // Gives the channel a size other than the file's first, so that the sizes below can only come
    // from the file.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_RESOLUTION_MODE, 2), LU_OK);
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_OUTPUT_FORMAT, "YV12"), LU_OK);
    const TempFile file("Width = 704\nHeight = 560\n");
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_CAMERA_FILE, file.Path().c_str()), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_PLANE_COUNT), 3);
    EXPECT_EQ(GetInt(channel, LU_PARAM_LINE_PITCH), 704);
    EXPECT_EQ(GetInt(channel, LU_PARAM_LINE_PITCH + 1), 352);
    // 704 is already a multiple of 4, so no padding enters: 394240 luma bytes and half as many for
    // chroma make 591360.
    EXPECT_EQ(GetInt(channel, LU_PARAM_BUFFER_SIZE), 704 * 560 * 3 / 2);
}

} // namespace
} // namespace lutest
