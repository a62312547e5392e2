// Bad input: every refusal answers its status, records a bounded message and changes
// nothing; camera files and boards files are checked before use.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// Gives each test two channels on different boards and a surface of its own. Two channels are
// needed because the boards differ in the formats they take, and because a call refused on one
// must not disturb the other.
class BadInput : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        channel_ = NewChannel(0);
        quarn_ = NewChannel(1);
        ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface_), LU_OK);
    }

    // The settings a refused call must leave alone.
    struct Snapshot {
        // The defaulted comparison covers every field, so a setting added here is compared without
        // further code. The rates are compared exactly, which is sound because both sides are read
        // back from the same setting and not computed.
        int32_t width, height, format, state, connector;
        std::string camFile;
        double rate;
        bool operator==(const Snapshot&) const = default;
    };
    // Reads everything through the public getters. The rate starts as 0.0 and is filled in
    // afterwards, since its getter writes through a pointer.
    Snapshot Take(LUHANDLE channel)
    {
        Snapshot s { GetInt(channel, LU_PARAM_WIDTH), GetInt(channel, LU_PARAM_HEIGHT),
            GetInt(channel, LU_PARAM_COLOR_FORMAT), GetInt(channel, LU_PARAM_CHANNEL_STATE),
            GetInt(channel, LU_PARAM_CONNECTOR), GetStr(channel, LU_PARAM_CAMERA_FILE), 0.0 };
        // EXPECT and not ASSERT: a fatal assertion can only be used in a function that returns
        // void.
        EXPECT_EQ(LuGetParamFloat(channel, LU_PARAM_RATE, &s.rate), LU_OK);
        return s;
    }

    LUHANDLE channel_ = 0;
    LUHANDLE quarn_ = 0;
    LUHANDLE surface_ = 0;
};

// One row of the refusal table. The call is given all three handles, so a row takes the object it
// needs and captures nothing; `what` is printed when a check on the row fails.
struct BadCall {
    const char* what;
    LUSTATUS expected;
    std::function<LUSTATUS(LUHANDLE channel, LUHANDLE quarn, LUHANDLE surface)> call;
};

TEST_F(BadInput, RefusalsAnswerTheirStatusAndChangeNothing)
{
    // Static, so that the lambdas below can use them without a capture.
    static int32_t intOut;
    static char text[64];
    // The rows run in this order on the same objects, so a row that has to change a setting on its
    // way must put it back. Neighbouring rows tell similar refusals apart: width has no elements,
    // so WIDTH + 1 is an unknown id, while an index beyond a real list is past its end. Limits are
    // tried one step outside: width 8193 is refused here, and 8192 is accepted in the row about
    // the image size.
    const BadCall calls[] = {
        { "unknown handle", LU_ERR_INVALID_HANDLE,
            [](LUHANDLE, LUHANDLE, LUHANDLE) {
                return LuGetParamInt(0x12345678u, LU_PARAM_WIDTH, &intOut);
            } },
        { "unknown id", LU_ERR_NOT_FOUND,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, 0x7FFC000u, 1); } },
        { "element of a plain parameter", LU_ERR_NOT_FOUND,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuGetParamInt(c, LU_PARAM_WIDTH + 1, &intOut); } },
        { "unknown name", LU_ERR_NOT_FOUND,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamNmInt(c, "Widht", 64); } },
        { "unknown model", LU_ERR_NOT_FOUND,
            [](LUHANDLE, LUHANDLE, LUHANDLE) {
                // Left unset, as the refused call is not expected to give a handle and nothing
                // reads it.
                LUHANDLE h;
                return LuCreate(0x12u, &h);
            } },
        { "image past the list", LU_ERR_PAST_END,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_IMAGE_LIST_X + 8, 0); } },
        { "signal enable past the signals", LU_ERR_PAST_END,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_SIGNAL_ENABLE + 32, 5); } },
        { "Bayer phase of a grey format", LU_ERR_UNAVAILABLE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_BAYER_PHASE, 1); } },
        { "colour format the board lacks", LU_ERR_UNAVAILABLE,
            [](LUHANDLE, LUHANDLE q, LUHANDLE) {
                // BAYER8 is a known item that the other channel accepts, so the answer is
                // "unavailable" and not the "unknown item" that Y9 gets.
                return LuSetParamStr(q, LU_PARAM_COLOR_FORMAT, "BAYER8");
            } },
        { "int to a text parameter", LU_ERR_WRONG_TYPE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_CAMERA_FILE, 3); } },
        { "width 0", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_WIDTH, 0); } },
        { "width past its maximum", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_WIDTH, 8193); } },
        { "state that is no item", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_CHANNEL_STATE, 9); } },
        { "board index past the boards", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamInt(c, LU_PARAM_INDEX, 3); } },
        { "unknown enumeration text", LU_ERR_UNKNOWN_ITEM,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamStr(c, LU_PARAM_COLOR_FORMAT, "Y9"); } },
        { "rate 0", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamFloat(c, LU_PARAM_RATE, 0.0); } },
        { "negative rate", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamFloat(c, LU_PARAM_RATE, -25.0); } },
        { "rate NaN", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamFloat(c, LU_PARAM_RATE, std::nan("")); } },
        { "infinite rate", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) {
                // Infinity passes a test that only asks for a rate above 0, and NaN makes every
                // ordered comparison false, so both need a check that accepts nothing but values
                // inside the range.
                return LuSetParamFloat(c, LU_PARAM_RATE, std::numeric_limits<double>::infinity());
            } },
        { "image too large for a surface", LU_ERR_TOO_LARGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) {
                // 8192 x 8192 colour pixels would need 192 MiB per surface.
                if (LUSTATUS s = LuSetParamStr(c, LU_PARAM_COLOR_FORMAT, "RGB24"); s != LU_OK)
                    return s;
                // The width alone is accepted: with the default height of 768 the image takes 8192
                // x 768 x 3 bytes, which is 18 MiB. Only the height that follows makes it too
                // large.
                if (LUSTATUS s = LuSetParamInt(c, LU_PARAM_WIDTH, 8192); s != LU_OK)
                    return s;
                // The status is kept while the settings are put back, since it is the answer the
                // row is about.
                const LUSTATUS s = LuSetParamInt(c, LU_PARAM_HEIGHT, 8192);
                // Width and format were changed by calls that succeeded, so they go back to their
                // starting values; otherwise the comparison after the row would blame the refusal
                // for them. The refused height needs no such step.
                LuSetParamInt(c, LU_PARAM_WIDTH, 1024);
                LuSetParamStr(c, LU_PARAM_COLOR_FORMAT, "Y8");
                return s;
            } },
        { "frame of the wrong size", LU_ERR_OUT_OF_RANGE,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuTestProduceFrameFrom(c, text, sizeof text); } },
        { "read-only parameter", LU_ERR_READ_ONLY,
            [](LUHANDLE, LUHANDLE, LUHANDLE) {
                return LuSetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, 9);
            } },
        { "null int out", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuGetParamInt(c, LU_PARAM_WIDTH, nullptr); } },
        { "null float out", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuGetParamFloat(c, LU_PARAM_RATE, nullptr); } },
        { "null pointer out", LU_ERR_NULL_POINTER,
            [](LUHANDLE, LUHANDLE, LUHANDLE s) {
                return LuGetParamPtr(s, LU_PARAM_SURFACE_CONTEXT, nullptr);
            } },
        { "null text value", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuSetParamStr(c, LU_PARAM_CAMERA_FILE, nullptr); } },
        { "null text buffer", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) {
                // The size is a usable 64, so that only the null pointer can be the reason for the
                // refusal.
                return LuGetParamStr(c, LU_PARAM_COLOR_FORMAT, nullptr, 64);
            } },
        { "null name", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuGetParamNmInt(c, nullptr, &intOut); } },
        { "null handle out", LU_ERR_NULL_POINTER,
            [](LUHANDLE, LUHANDLE, LUHANDLE) { return LuCreate(LU_CHANNEL_MODEL, nullptr); } },
        { "null model name", LU_ERR_NULL_POINTER,
            [](LUHANDLE, LUHANDLE, LUHANDLE) {
                LUHANDLE h;
                return LuCreateNm(nullptr, &h);
            } },
        { "null information record", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuGetParamInfo(c, LU_PARAM_WIDTH, nullptr); } },
        { "null enumeration callback", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuEnumerateParameters(c, nullptr, nullptr); } },
        { "null signal callback", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuRegisterCallback(c, nullptr, nullptr); } },
        { "null signal record", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuGetSignalInfo(c, 1, nullptr); } },
        { "null frame pixels", LU_ERR_NULL_POINTER,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuTestProduceFrameFrom(c, nullptr, 16); } },
        { "signal 0", LU_ERR_PAST_END,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) { return LuTestFireSignal(c, 0, 0); } },
        { "deleting a channel's surface", LU_ERR_BUSY,
            [](LUHANDLE c, LUHANDLE, LUHANDLE) {
                // Makes the channel deliver one frame to learn the handle of a surface it owns:
                // the record of signal 1 carries that handle in its info field.
                LuSetParamInt(c, LU_PARAM_SIGNAL_ENABLE + 1, LU_SIGNAL_ENABLED);
                LuTestProduceFrames(c, 1);
                // Records are added on the signal thread, so asking for one before the delivery is
                // over could find none pending and answer LU_ERR_NO_SIGNAL.
                LuTestWaitIdle(20000);
                LuSignalInfo r {};
                if (LUSTATUS s = LuGetSignalInfo(c, 1, &r); s != LU_OK)
                    return s;
                // The surface belongs to the channel, so the refusal is expected even after its
                // frame has been delivered.
                return LuDelete(r.info);
            } },
        { "float to a float-less object", LU_ERR_NOT_FOUND,
            [](LUHANDLE, LUHANDLE, LUHANDLE s) { return LuSetParamFloat(s, LU_PARAM_RATE, 1.0); } },
    };
    // Both snapshots are taken anew for each row, so a change is reported under the row that made
    // it and not under all that follow. The checks are not fatal, so one bad row does not hide the
    // rest.
    for (const BadCall& c : calls) {
        const Snapshot channel = Take(channel_), quarn = Take(quarn_);
        EXPECT_EQ(c.call(channel_, quarn_, surface_), c.expected) << c.what;
        EXPECT_TRUE(Take(channel_) == channel) << c.what;
        EXPECT_TRUE(Take(quarn_) == quarn) << c.what;
        // Also checks that each status a row expects has a text.
        EXPECT_NE(StatusText(c.expected), "<none>") << c.what;
    }
}

TEST_F(BadInput, SettingsOfAnActiveChannelWaitForIdle)
{
    ASSERT_EQ(LuSetParamInt(channel_, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    // The same width is accepted at the end of the test, once the channel is idle, which shows
    // that the refusal came from the state and not from the value.
    EXPECT_EQ(LuSetParamInt(channel_, LU_PARAM_WIDTH, 640), LU_ERR_BUSY);
    EXPECT_EQ(LuSetParamStr(channel_, LU_PARAM_COLOR_FORMAT, "Y10"), LU_ERR_BUSY);
    EXPECT_EQ(LuSetParamFloat(channel_, LU_PARAM_RATE, 50.0), LU_OK) << "the rate may change live";
    EXPECT_EQ(LuSetParamInt(channel_, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel_, LU_PARAM_WIDTH, 640), LU_OK);
}

TEST_F(BadInput, ATooSmallTextBufferIsLeftUntouched)
{
    const TempFile file("Width = 64\n");
    ASSERT_EQ(LuSetParamStr(channel_, LU_PARAM_CAMERA_FILE, file.Path().c_str()), LU_OK);
    char buffer[64];
    // A known byte everywhere lets the test see any write, even one of a lone NUL.
    std::memset(buffer, 0x5A, sizeof buffer);
    // A path of 20 characters needs 21 bytes, so a size of 20 is the largest that must still be
    // refused.
    const uint32_t exact = static_cast<uint32_t>(file.Path().size()); // one short of the NUL
    EXPECT_EQ(LuGetParamStr(channel_, LU_PARAM_CAMERA_FILE, buffer, exact), LU_ERR_BUFFER_TOO_SMALL);
    // The same parameter by name, with room for nothing but a NUL: an empty or cut text would be a
    // wrong answer here too.
    EXPECT_EQ(LuGetParamNmStr(channel_, "CamFile", buffer, 1), LU_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(LuGetParamStr(channel_, LU_PARAM_CAMERA_FILE, buffer, 0), LU_ERR_BUFFER_TOO_SMALL);
    // One pass covers the three refusals above, since none of them may write.
    for (char c : buffer)
        ASSERT_EQ(c, 0x5A);
    ASSERT_EQ(LuGetParamStr(channel_, LU_PARAM_CAMERA_FILE, buffer, exact + 1), LU_OK);
    EXPECT_EQ(std::string(buffer), file.Path());
    // The NUL lands at buffer[exact], so this is the first byte beyond it. The path must have at
    // most 62 characters for the index to stay inside the buffer.
    EXPECT_EQ(buffer[exact + 1], 0x5A) << "nothing written past the text";
}

TEST_F(BadInput, MessagesAreBoundedAndNameTheRefusedValue)
{
    // Far longer than the 1023 characters a message may have, so quoting the whole value would
    // break the bound.
    const std::string huge(5000, 'x');
    EXPECT_EQ(LuSetParamStr(channel_, LU_PARAM_CAMERA_FILE, huge.c_str()), LU_ERR_TOO_LARGE);
    const std::string message = LastError();
    EXPECT_LE(message.size(), 1023u);
    // A search backwards from position 0 can only match at the very start, so this checks how the
    // message begins. Only 80 characters are printed on failure.
    EXPECT_EQ(message.rfind("Size too large: CamFile value \"xxxx", 0), 0u) << message.substr(0, 80);
    // Status texts have a tighter limit than messages, 255 against 1023.
    EXPECT_LE(StatusText(LU_ERR_TOO_LARGE).size(), 255u);

    EXPECT_EQ(LuSetParamStr(channel_, LU_PARAM_COLOR_FORMAT, "Y9"), LU_ERR_UNKNOWN_ITEM);
    EXPECT_NE(LastError().find("\"Y9\""), std::string::npos);
}

TEST_F(BadInput, ALogFileThatCannotBeAppendedToIsRefusedNamingIt)
{
    const testsupport::TempFolder folder;
    const std::string good = folder.Path() + "/Lumagrab.log";
    // A good path is set first, so that the refusals below have an earlier value to preserve.
    ASSERT_EQ(LuSetParamStr(LU_CONFIGURATION_HANDLE, LU_PARAM_LOG_FILE, good.c_str()), LU_OK) << LastError();
    EXPECT_EQ(GetStr(LU_CONFIGURATION_HANDLE, LU_PARAM_LOG_FILE), good);

    // Opening for appending creates a missing file but not a missing folder, and a folder itself
    // cannot be opened for writing.
    const std::string refused[] = { folder.Path() + "/missing/Lumagrab.log", folder.Path() };
    for (const std::string& path : refused) {
        EXPECT_EQ(
            LuSetParamStr(LU_CONFIGURATION_HANDLE, LU_PARAM_LOG_FILE, path.c_str()), LU_ERR_OUT_OF_RANGE)
            << path;
        const std::string message = LastError();
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("cannot be opened for appending"), std::string::npos) << message;
        EXPECT_EQ(GetStr(LU_CONFIGURATION_HANDLE, LU_PARAM_LOG_FILE), good) << "the old path stays";
    }
}

TEST_F(BadInput, CameraFileSetsWhatItNamesAndTheBoardDefaultsTheRest)
{
    // Mixes what the format allows: both comment marks, a blank line, a key in lower case, an
    // equals sign without spaces, an item text in lower case and a key that is not known.
    const TempFile full("# a camera\n; another comment\n\nWidth = 100\nheight=50\nColorFormat = bayer8\n"
                        "Rate = 12.5\nVendorKey = ignored\n");
    ASSERT_EQ(LuSetParamStr(channel_, LU_PARAM_CAMERA_FILE, full.Path().c_str()), LU_OK);
    EXPECT_EQ(GetInt(channel_, LU_PARAM_WIDTH), 100);
    EXPECT_EQ(GetInt(channel_, LU_PARAM_HEIGHT), 50);
    // The item reads back in its own spelling, not in that of the file.
    EXPECT_EQ(GetStr(channel_, LU_PARAM_COLOR_FORMAT), "BAYER8");
    double rate = 0;
    ASSERT_EQ(LuGetParamFloat(channel_, LU_PARAM_RATE, &rate), LU_OK);
    EXPECT_DOUBLE_EQ(rate, 12.5);
    EXPECT_EQ(GetStr(channel_, LU_PARAM_CAMERA_FILE), full.Path());

    // Names the width only. The height 50, BAYER8 and 12.5 of the first file must give way to the
    // board's 768, Y8 and 30, so nothing carries over from one camera file to the next.
    const TempFile partial("Width=320\n");
    ASSERT_EQ(LuSetParamStr(channel_, LU_PARAM_CAMERA_FILE, partial.Path().c_str()), LU_OK);
    EXPECT_EQ(GetInt(channel_, LU_PARAM_WIDTH), 320);
    EXPECT_EQ(GetInt(channel_, LU_PARAM_HEIGHT), 768);
    EXPECT_EQ(GetStr(channel_, LU_PARAM_COLOR_FORMAT), "Y8");
    ASSERT_EQ(LuGetParamFloat(channel_, LU_PARAM_RATE, &rate), LU_OK);
    EXPECT_DOUBLE_EQ(rate, 30.0);
}

TEST_F(BadInput, BadCameraFilesAreRefusedWithTheirReasonAndKeepTheFormat)
{
    // Settings that differ from the defaults and from the files below, so that a refused file
    // shows up whether it was partly applied or reset the channel first.
    ASSERT_EQ(LuSetParamStr(channel_, LU_PARAM_COLOR_FORMAT, "Y12"), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel_, LU_PARAM_WIDTH, 200), LU_OK);
    const TempFile badWidth("Width = 64\nHeight = many\n");
    const TempFile badFormat("ColorFormat = RGB24\n"); // fine for a Ferrox, not for a Quarn
    const TempFile noEquals("Width 64\n");
    // No single line is wrong here. The values are too large only together, so the reason expected
    // below names the size and not a line.
    const TempFile tooLarge("Width = 8192\nHeight = 8192\nColorFormat = RGB24\n");
    // A rate whose period rounds to nothing, and one whose period overflows 64 bits.
    const TempFile tinyRate("Width = 64\nRate = 1e-300\n");
    // One second is 1e9 nanoseconds, and 1e9 divided by this rate is about 9.22e18, or 2^63, just
    // beyond the largest signed 64-bit number. The rate above overshoots by far; this one tries
    // the edge.
    const TempFile overflowRate("Rate = 1.0842021724855044e-10\n");
    // Asks for a period just under one microsecond.
    const TempFile fastRate("Rate = 1000001\n");
    // A key with a NUL inside is not the key it starts with.
    const TempFile nulKey(std::string("Width\0junk = 64\n", 17));
    // The hex escape ends before the t, which is no hex digit, so the key holds the single byte
    // 0x01.
    const TempFile controlKey("Wid\x01th = 64\n");
    // A pipe nobody writes to: opening it for reading the usual way waits for ever.
    const TempFile fifo("");
    // TempFile has already made a plain file at this path, and mkfifo fails when the path exists.
    std::remove(fifo.Path().c_str());
    ASSERT_EQ(mkfifo(fifo.Path().c_str(), 0600), 0);
    // Each case names its channel, because badFormat is wrong only for quarn_. The reason is a
    // piece of text that the refusal must contain.
    struct Case {
        LUHANDLE channel;
        std::string path;
        const char* reason;
    } cases[] = {
        { channel_, "/nonexistent/folder/camera.txt", "/nonexistent/folder/camera.txt" },
        { channel_, badWidth.Path(), "line 2" },
        { quarn_, badFormat.Path(), "line 1" },
        { channel_, noEquals.Path(), "line 1" },
        { channel_, tooLarge.Path(), "too large" },
        { channel_, tinyRate.Path(), "line 2" },
        { channel_, overflowRate.Path(), "line 1" },
        { channel_, fastRate.Path(), "line 1" },
        { channel_, nulKey.Path(), "\\x00" },
        { channel_, controlKey.Path(), "\\x01" },
        // Not files at all: a folder reads as empty, a device never ends.
        { channel_, "/tmp", "not a regular file" },
        { channel_, "/dev/zero", "not a regular file" },
        { channel_, fifo.Path(), "not a regular file" },
    };
    for (const Case& c : cases) {
        const Snapshot before = Take(c.channel);
        EXPECT_EQ(LuSetParamStr(c.channel, LU_PARAM_CAMERA_FILE, c.path.c_str()), LU_ERR_CAMERA_FILE)
            << c.path;
        EXPECT_TRUE(Take(c.channel) == before) << c.path;
        // The text of this status carries the reason of the refusal, and must still do so after
        // the successful reads in Take.
        const std::string text = StatusText(LU_ERR_CAMERA_FILE);
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_LE(text.size(), 255u);
        // The cast matters where char is signed: a byte from 0x80 up would count as negative and
        // fail the comparison.
        for (char ch : text)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << "no raw control character: " << text;
    }
    // After all the refusals the format set at the start is still in place.
    EXPECT_EQ(GetStr(channel_, LU_PARAM_COLOR_FORMAT), "Y12");
}

// Boards files are read by LuOpenDriver, so these tests open the driver themselves.
class BoardsFile : public ::testing::Test {
protected:
    void SetUp() override { LuTestReset(); }
    void TearDown() override { LuCloseDriver(); }

    // Lives from before SetUp until after TearDown, so a boards setting in the environment of the
    // test run does not reach these tests. A test that wants a file sets its own on top.
    testsupport::ScopedEnv noBoardsFile_ { "LUMAGRAB_BOARDS", nullptr };
};

TEST_F(BoardsFile, ReplacesTheDefaultBoards)
{
    // Two boards among a comment, a blank line, extra spaces and a kind in lower case.
    const TempFile file("# two boards\nQuarn\n\n  ferrox   LAB-7\n");
    const testsupport::ScopedEnv boards("LUMAGRAB_BOARDS", file.Path().c_str());
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
    ASSERT_EQ(GetInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT), 2);
    EXPECT_EQ(GetStr(LU_BOARD_HANDLE_BASE, LU_PARAM_BOARD_FAMILY), "Quarn");
    // Handles follow the order of the boards in the file, and lines without a board take no
    // number. The family reads back as "Ferrox" although the file says "ferrox".
    EXPECT_EQ(GetStr(LU_BOARD_HANDLE_BASE + 1, LU_PARAM_BOARD_FAMILY), "Ferrox");
    EXPECT_EQ(GetStr(LU_BOARD_HANDLE_BASE + 1, LU_PARAM_BOARD_IDENTIFIER), "LAB-7");
    EXPECT_EQ(GetInt(LU_BOARD_HANDLE_BASE + 1, LU_PARAM_INDEX), 1);
}

TEST_F(BoardsFile, AnEmptyFileGivesNoBoards)
{
    const TempFile file("# nothing installed\n");
    const testsupport::ScopedEnv boards("LUMAGRAB_BOARDS", file.Path().c_str());
    // A readable file without boards is a valid setting and opens the driver, unlike a path that
    // cannot be read, which refuses the open.
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
    EXPECT_EQ(GetInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT), 0);
    LUHANDLE channel = 0;
    // A channel needs a board, so with none there is nothing to create it on.
    EXPECT_EQ(LuCreate(LU_CHANNEL_MODEL, &channel), LU_ERR_NO_RESOURCES);
}

TEST_F(BoardsFile, AMalformedFileRefusesTheOpenNamingFileAndLine)
{
    const TempFile unknownKind("Ferrox\nFerox\n");
    // Identifiers must differ between all boards, even boards of different kinds, so the second
    // line is the one at fault.
    const TempFile duplicate("Ferrox A1\nQuarn A1\n");
    const TempFile badIdentifier("Tavel one two\n");
    // Two identifiers that would read alike, "A", once cut at their NUL.
    const TempFile nulIdentifier(std::string("Ferrox A\0one\nQuarn A\0two\n", 26));
    const TempFile controlKind("Fer\x1brox\n");
    // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it. The
    // message is expected to escape the first byte only and keep the bracket as it is.
    const TempFile invalidUtf8("\xC3\x28\n");
    const TempFile unknownType("Ferrox\nQuarn\nVeska7\n");
    struct Case {
        std::string path;
        const char* line;
    } cases[] = {
        { unknownKind.Path(), "line 2" },
        { duplicate.Path(), "line 2" },
        { badIdentifier.Path(), "line 1" },
        { nulIdentifier.Path(), "line 1" },
        { controlKind.Path(), "\\x1B" },
        { invalidUtf8.Path(), "\\xC3(" },
        { unknownType.Path(), "line 3" },
        { "/nonexistent/boards.txt", "cannot read" },
    };
    for (const Case& c : cases) {
        // Set for one pass only: the destructor puts the earlier setting back before the next
        // case.
        const testsupport::ScopedEnv boards("LUMAGRAB_BOARDS", c.path.c_str());
        EXPECT_EQ(LuOpenDriver(nullptr), LU_ERR_BOARDS_FILE) << c.path;
        const std::string text = StatusText(LU_ERR_BOARDS_FILE);
        EXPECT_NE(text.find(c.path), std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        for (char ch : text)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << "no raw control character: " << text;
        // A refused open must leave the driver closed, so even the board count cannot be read.
        int32_t count = 0;
        EXPECT_EQ(LuGetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), LU_ERR_NOT_OPEN);
    }
    // The last case's setting is gone by now, so this open finds no boards file and gives the
    // three default boards. It also shows that the refusals left nothing behind that blocks a
    // later open.
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK) << "a good setting opens again";
    EXPECT_EQ(GetInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT), 3);
}

} // namespace
} // namespace lutest
