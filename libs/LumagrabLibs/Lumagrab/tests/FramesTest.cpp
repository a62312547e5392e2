// Frames of the virtual cameras: timing under a virtual clock, the pixels of each
// format, held surfaces, dropped frames and the end of activity.
#include <win32/Clock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// Checks the frames that channels deliver while the tests move time by hand. SmallChannel prepares
// a channel, a Recorder collects its signals, and frames then come either from Activate followed
// by clock_.AdvanceBy, or on request from LuTestProduceFrames without the clock. Signals arrive
// asynchronously, so a test waits for those it expects, lets the signal thread go back to sleep
// where timed frames are involved, and calls LuTestWaitIdle before it asserts that nothing more
// came. The period here must agree with the rate set in SmallChannel.
constexpr int64_t kPeriodNs = 10 * 1000 * 1000; // 100 frames per second

// Puts the driver on a virtual clock, so that no frame falls due until a test advances the time,
// and gives the tests their common channel set-up.
class Frames : public DriverTest {
protected:
    // Installed before the driver opens, removed after it closed.
    win32::VirtualClock clock_;
    // Members are built in the order they are declared and destroyed in reverse. clock_ must
    // therefore stay above this one, which refers to it.
    win32::ScopedClock scoped_ { clock_ };

    // A 64 x 48 Y8 channel of board 0 at 100 frames per second with signals 1 and 12 on.
    LUHANDLE SmallChannel()
    {
        const LUHANDLE channel = NewChannel(0);
        // EXPECT is used here because an ASSERT returns without a value, which a function with a
        // result does not allow.
        EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 64), LU_OK);
        EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_HEIGHT, 48), LU_OK);
        // 100 frames per second is one every 10 ms, the value of kPeriodNs; change both together.
        EXPECT_EQ(LuSetParamFloat(channel, LU_PARAM_RATE, 100.0), LU_OK);
        EnableSignals(channel, { 1, 12 });
        return channel;
    }

    // Starts a free-running channel and returns once the signal thread is waiting on the clock.
    // Without that wait a test could advance the time while the thread was still working out when
    // its first frame is due.
    void Activate(LUHANDLE channel)
    {
        ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
        // The signal thread now sleeps until the first frame is due.
        clock_.WaitForTimedWaiters(1);
    }

    // Returns a copy, so that a test can compare a surface's content before and after later
    // frames. The size covers whole rows including their padding.
    static std::vector<uint8_t> Pixels(LUHANDLE surface)
    {
        void* plane = nullptr;
        EXPECT_EQ(LuGetParamPtr(surface, LU_PARAM_PLANE_ADDRESS, &plane), LU_OK);
        const int32_t size = GetInt(surface, LU_PARAM_PLANE_SIZE);
        const auto* bytes = static_cast<const uint8_t*>(plane);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
};

TEST_F(Frames, EachPeriodOfTheClockGivesOneFilledSurface)
{
    const LUHANDLE channel = SmallChannel();
    Recorder recorder;
    recorder.Register(channel);
    Activate(channel);
    // A single step of 50 ms passes five due times, and each must still give its own frame.
    clock_.AdvanceBy(5 * kPeriodNs);
    ASSERT_TRUE(recorder.WaitFor(5, LU_SIGNAL_SURFACE_FILLED));
    // Back asleep until the sixth frame: nothing more came.
    clock_.WaitForTimedWaiters(1);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    // The wait above shows that at least five came; counting again once the driver is idle shows
    // that there are no more.
    EXPECT_EQ(recorder.Count(), 5u);
    EXPECT_EQ(GetInt(channel, LU_PARAM_FRAME_COUNT), 5);

    // Each record names a surface of the channel, stamped with its frame's time.
    std::set<uint32_t> surfaces;
    const auto entries = recorder.Entries();
    const auto& last = entries.back();
    for (const auto& e : entries) {
        EXPECT_EQ(e.signal, LU_SIGNAL_SURFACE_FILLED);
        // The top four bits of a handle tell what kind of object it names.
        EXPECT_EQ(e.info & 0xF0000000u, LU_SURFACE_HANDLE_BASE);
        surfaces.insert(e.info);
    }
    EXPECT_EQ(surfaces.size(), 4u) << "four surfaces by default, used in turn";
    // Frames are numbered from 0, so the fifth is number 4.
    EXPECT_EQ(GetInt(last.info, LU_PARAM_SURFACE_FRAME), 4);
    // Stamps are microseconds since the Unix epoch: today's date, plus the virtual time.
    const auto stamp = [](LUHANDLE surface) {
        // Each half is read as a signed integer and made unsigned at 32 bits before it is widened.
        // Otherwise a low half of 0x80000000 or more would extend its sign over the high half.
        return static_cast<uint64_t>(static_cast<uint32_t>(GetInt(surface, LU_PARAM_TIMESTAMP_HIGH))) << 32
            | static_cast<uint32_t>(GetInt(surface, LU_PARAM_TIMESTAMP_LOW));
    };
    // Frames 1 and 4 are three periods apart, 30000 microseconds. Frame 0 cannot serve here: with
    // four surfaces used in turn, the fifth frame has overwritten its surface and stamp.
    EXPECT_EQ(stamp(last.info) - stamp(entries[1].info), static_cast<uint64_t>(3 * kPeriodNs / 1000));
    const int64_t wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // The tolerance is 60 million microseconds, one minute, so a slow test run does not matter.
    EXPECT_NEAR(static_cast<double>(stamp(last.info)), static_cast<double>(wallUs), 60e6);

    clock_.AdvanceBy(kPeriodNs);
    ASSERT_TRUE(recorder.WaitFor(6, LU_SIGNAL_SURFACE_FILLED));
}

TEST_F(Frames, ARateChangedWhileActiveTakesEffectAtOnce)
{
    const LUHANDLE channel = SmallChannel();
    Recorder recorder;
    recorder.Register(channel);
    Activate(channel);
    clock_.AdvanceBy(2 * kPeriodNs);
    ASSERT_TRUE(recorder.WaitFor(2));
    clock_.WaitForTimedWaiters(1);
    ASSERT_EQ(LuSetParamFloat(channel, LU_PARAM_RATE, 50.0), LU_OK); // 20 ms from now on
    // At 10 ms after the change the old rate would have delivered a third frame.
    clock_.AdvanceBy(kPeriodNs);
    // The thread has to be asleep again before the count means anything; until then it might still
    // be about to deliver a frame.
    clock_.WaitForTimedWaiters(1);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(recorder.Count(), 2u) << "the old period no longer applies";
    clock_.AdvanceBy(kPeriodNs); // 20 ms after the change
    ASSERT_TRUE(recorder.WaitFor(3));
    clock_.WaitForTimedWaiters(1);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(recorder.Count(), 3u);
    // 40 ms more passes the due times at 40 and 60 ms after the change, which brings the total
    // from three to five.
    clock_.AdvanceBy(4 * kPeriodNs); // 60 ms after the change
    ASSERT_TRUE(recorder.WaitFor(5));
    clock_.WaitForTimedWaiters(1);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(recorder.Count(), 5u);
}

TEST_F(Frames, StoppingAnActiveChannelEndsWithOneSignal12)
{
    const LUHANDLE channel = SmallChannel();
    Recorder recorder;
    recorder.Register(channel);
    Activate(channel);
    clock_.AdvanceBy(2 * kPeriodNs);
    ASSERT_TRUE(recorder.WaitFor(2, LU_SIGNAL_SURFACE_FILLED));
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    // Stopping a channel that is already idle succeeds but must not signal a second end of
    // activity.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_END_OF_ACTIVITY));
    // Ten periods would give ten frames if the channel were still running.
    clock_.AdvanceBy(10 * kPeriodNs);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    const auto entries = recorder.Entries();
    ASSERT_EQ(entries.size(), 3u) << "no frame after the stop, one end of activity";
    EXPECT_EQ(entries.back().signal, LU_SIGNAL_END_OF_ACTIVITY);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_IDLE);

    // LuStopAcq stops every active channel the same way.
    Activate(channel);
    ASSERT_EQ(LuStopAcq(), LU_OK);
    // The recorder counts over the whole test, so the end from the first stop is included in the
    // two.
    ASSERT_TRUE(recorder.WaitFor(2, LU_SIGNAL_END_OF_ACTIVITY));
}

TEST_F(Frames, EveryStateTransitionAndItsEndOfActivity)
{
    const int32_t states[] = { LU_CHANNEL_IDLE, LU_CHANNEL_ACTIVE, LU_CHANNEL_READY, LU_CHANNEL_SUSPENDED,
        LU_CHANNEL_NO_RESOURCES };
    // All 25 ordered pairs are tried, including a state followed by itself. Each pair gets a new
    // channel and recorder, so the counts start from zero.
    for (int32_t from : states) {
        for (int32_t to : states) {
            const LUHANDLE channel = SmallChannel();
            Recorder recorder;
            recorder.Register(channel);
            // The clock is never advanced in this test, so an active channel makes no timed frames
            // that could disturb the result.
            ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, from), LU_OK);
            ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, to), LU_OK) << from << " -> " << to;
            EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), to);
            // Leaving the active state for any of the other four ends activity, even for ready or
            // suspended. Setting active twice does not.
            const bool ends = from == LU_CHANNEL_ACTIVE && to != LU_CHANNEL_ACTIVE;
            // Whether the channel makes frames now shows in the parameters it refuses.
            EXPECT_EQ(
                LuSetParamInt(channel, LU_PARAM_WIDTH, 32), to == LU_CHANNEL_ACTIVE ? LU_ERR_BUSY : LU_OK)
                << from << " -> " << to;
            ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
            EXPECT_EQ(recorder.Count(LU_SIGNAL_END_OF_ACTIVITY), ends ? 1u : 0u) << from << " -> " << to;
            ASSERT_EQ(LuDelete(channel), LU_OK);
        }
    }
}

TEST_F(Frames, ATriggeredChannelMakesOneFramePerSoftwareTrigger)
{
    const LUHANDLE channel = SmallChannel();
    Recorder recorder;
    recorder.Register(channel);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_ERR_UNAVAILABLE) << "free run";
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_TRIGGER_MODE, "SOFTWARE"), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_ERR_UNAVAILABLE) << "idle";
    // Activate is not used, because it waits for a thread sleeping until a due time, and in this
    // mode no frame falls due by time.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_TRIGGER_MODE, LU_TRIGGER_FREE_RUN), LU_ERR_BUSY);
    // Five periods pass before the first trigger and five more after the second, so frames made by
    // time would raise the final count above two.
    clock_.AdvanceBy(5 * kPeriodNs);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(2, LU_SIGNAL_SURFACE_FILLED));
    clock_.AdvanceBy(5 * kPeriodNs);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(recorder.Count(LU_SIGNAL_SURFACE_FILLED), 2u) << "time alone makes no frame";
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_END_OF_ACTIVITY));
}

// One format with the numbers needed to decode its pixels without asking the driver's own table.
struct FormatCase {
    const char* format;
    // Set on the channel for BAYER8 alone; elsewhere it is 0.
    int32_t phase;
    int32_t code;
    // Two bytes mean one 16-bit sample, whereas three mean three samples of a byte each.
    uint32_t bytesPerPixel;
    // The largest value the bit depth can hold, such as 1023 for 10 bits.
    uint32_t maxSample;
};

// Takes the clock and helpers from Frames and the current case from the parameter interface, so
// each format runs with a new fixture.
class FrameFormats : public Frames, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(FrameFormats, SurfaceHoldsThePatternInTheFormatsLayout)
{
    const FormatCase& c = GetParam();
    const LUHANDLE channel = SmallChannel();
    ASSERT_EQ(LuSetParamStr(channel, LU_PARAM_COLOR_FORMAT, c.format), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 37), LU_OK); // odd: rows need padding
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_HEIGHT, 5), LU_OK);
    // Other formats refuse this parameter, as the test with several clients shows for a Y8
    // channel.
    if (c.code == LU_FORMAT_BAYER8) {
        ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_BAYER_PHASE, c.phase), LU_OK);
    }
    Recorder recorder;
    // Holding each surface inside its own callback keeps it from being refilled before the pixels
    // are examined. Three frames fit in the default four surfaces.
    recorder.onSignal
        = [](const LuSignalInfo& r) { LuSetParamInt(r.info, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD); };
    recorder.Register(channel);
    ASSERT_EQ(LuTestProduceFrames(channel, 3), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(3));
    const LUHANDLE surface = recorder.Entries().back().info;
    const uint32_t frame = static_cast<uint32_t>(GetInt(surface, LU_PARAM_SURFACE_FRAME));
    EXPECT_EQ(frame, 2u);
    EXPECT_EQ(GetInt(surface, LU_PARAM_SURFACE_FORMAT), c.code);
    EXPECT_EQ(GetInt(surface, LU_PARAM_SURFACE_WIDTH), 37);
    EXPECT_EQ(GetInt(surface, LU_PARAM_SURFACE_HEIGHT), 5);
    // A row of 37 pixels takes 37 bytes in Y8, 74 in Y10 and 111 in RGB24. None is a multiple of
    // four, so the pitch has to be larger than the row.
    const int32_t pitch = GetInt(surface, LU_PARAM_PLANE_PITCH);
    EXPECT_GE(pitch, static_cast<int32_t>(37 * c.bytesPerPixel));
    EXPECT_EQ(pitch % 4, 0);
    EXPECT_EQ(GetInt(surface, LU_PARAM_PLANE_SIZE), pitch * 5);

    const std::vector<uint8_t> pixels = Pixels(surface);
    uint32_t highest = 0;
    int mismatches = 0;
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 37; ++x) {
            // Rows are a pitch apart, not a width apart; stepping by the width would drift into
            // the padding from the second row on.
            const uint8_t* p = pixels.data() + y * static_cast<uint32_t>(pitch) + x * c.bytesPerPixel;
            const uint32_t samples = c.bytesPerPixel == 2 ? 1 : c.bytesPerPixel;
            for (uint32_t s = 0; s < samples; ++s) {
                uint32_t value = p[s];
                // Two-byte samples are stored low byte first: the bytes 0xFF and 0x03 give 1023.
                if (c.bytesPerPixel == 2)
                    value = static_cast<uint32_t>(p[0] | (p[1] << 8));
                // Mismatches are counted rather than asserted one by one, so a wrong layout gives
                // one failure instead of hundreds.
                if (value != LuTestExpectedSample(c.code, c.phase, x, y, frame, s))
                    ++mismatches;
                highest = std::max(highest, value);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_LE(highest, c.maxSample) << "samples stay in the low bits";
    // For Y10 the highest sample must exceed 511, so 8-bit values stored without scaling, at most
    // 255, would be caught.
    EXPECT_GT(highest, c.maxSample / 2) << "and use their range";
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FrameFormats,
    ::testing::Values(FormatCase { "Y8", 0, LU_FORMAT_Y8, 1, 255 },
        FormatCase { "Y10", 0, LU_FORMAT_Y10, 2, 1023 }, FormatCase { "Y12", 0, LU_FORMAT_Y12, 2, 4095 },
        FormatCase { "RGB24", 0, LU_FORMAT_RGB24, 3, 255 },
        FormatCase { "BAYER8", 0, LU_FORMAT_BAYER8, 1, 255 },
        FormatCase { "BAYER8", 1, LU_FORMAT_BAYER8, 1, 255 },
        FormatCase { "BAYER8", 2, LU_FORMAT_BAYER8, 1, 255 },
        FormatCase { "BAYER8", 3, LU_FORMAT_BAYER8, 1, 255 }),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        // Test names within a suite must be unique, and BAYER8 occurs four times, so the phase is
        // part of the name.
        return std::string(info.param.format) + "_phase" + std::to_string(info.param.phase);
    });

// Checks the functions that predict the pixels by themselves, with no channel and no fixture,
// since FrameFormats takes its expected values from them.
TEST(FramePattern, BayerPhasesAndColourOrderFollowTheImageLibrary)
{
    // First row, second row of each phase's 2x2 cell: 1 red, 2 green, 3 blue.
    const uint32_t cells[4][4] = { { 2, 1, 3, 2 }, { 2, 3, 1, 2 }, { 3, 2, 2, 1 }, { 1, 2, 2, 3 } };
    for (int32_t phase = 0; phase < 4; ++phase) {
        // The arguments are phase, x and y, so cells is read along the first row and then along
        // the second.
        EXPECT_EQ(LuTestBayerComponent(phase, 0, 0), cells[phase][0]) << phase;
        EXPECT_EQ(LuTestBayerComponent(phase, 1, 0), cells[phase][1]) << phase;
        EXPECT_EQ(LuTestBayerComponent(phase, 0, 1), cells[phase][2]) << phase;
        EXPECT_EQ(LuTestBayerComponent(phase, 1, 1), cells[phase][3]) << phase;
        // Place (2, 2) is one whole cell further in both directions and must match (0, 0).
        EXPECT_EQ(LuTestBayerComponent(phase, 2, 2), cells[phase][0]) << "the cell repeats";
    }
    // A Bayer sample is the pattern's colour at that place; RGB24 stores blue, green, red.
    EXPECT_EQ(LuTestExpectedSample(LU_FORMAT_BAYER8, 3, 0, 0, 7, 0), LuTestPatternValue(0, 0, 7, 1) >> 8u);
    // Sample 0 of an RGB24 pixel is component 3, blue, and sample 2 is component 1, red. An 8-bit
    // sample is the pattern value shifted down by eight bits.
    EXPECT_EQ(LuTestExpectedSample(LU_FORMAT_RGB24, 0, 5, 6, 7, 0), LuTestPatternValue(5, 6, 7, 3) >> 8u);
    EXPECT_EQ(LuTestExpectedSample(LU_FORMAT_RGB24, 0, 5, 6, 7, 2), LuTestPatternValue(5, 6, 7, 1) >> 8u);
    // The pattern moves from frame to frame.
    EXPECT_NE(LuTestPatternValue(10, 10, 0, 0), LuTestPatternValue(10, 10, 1, 0));
}

TEST_F(Frames, HeldSurfacesAreNeverWrittenAndFullQueuesDropFrames)
{
    const LUHANDLE channel = SmallChannel();
    // With two surfaces, holding one leaves a single surface for all later frames.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SURFACE_COUNT, 2), LU_OK);
    Recorder recorder;
    recorder.Register(channel);
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1));
    const LUHANDLE first = recorder.Entries()[0].info;
    ASSERT_EQ(LuSetParamInt(first, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD), LU_OK);
    // A copy taken now is the reference for two later comparisons.
    const std::vector<uint8_t> held = Pixels(first);

    ASSERT_EQ(LuTestProduceFrames(channel, 4), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(5));
    const auto entries = recorder.Entries();
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_NE(entries[i].info, first);
    EXPECT_EQ(Pixels(first), held);
    EXPECT_EQ(GetInt(first, LU_PARAM_SURFACE_FRAME), 0);
    // The other surface was filled four times without being held. Refilling such a surface does
    // not count as a drop.
    EXPECT_EQ(GetInt(channel, LU_PARAM_FRAMES_DROPPED), 0);

    // With both surfaces held every frame is dropped, counted and signals nothing.
    const LUHANDLE second = entries[4].info;
    ASSERT_EQ(LuSetParamInt(second, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD), LU_OK);
    Activate(channel);
    // Three frames fall due by time and two are requested below, which makes the five drops
    // expected. Both ways of making frames have to count them.
    clock_.AdvanceBy(3 * kPeriodNs);
    clock_.WaitForTimedWaiters(1);
    ASSERT_EQ(LuTestProduceFrames(channel, 2), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    clock_.WaitForTimedWaiters(1);
    // These five are the ones from before both surfaces were held.
    EXPECT_EQ(recorder.Count(LU_SIGNAL_SURFACE_FILLED), 5u);
    EXPECT_EQ(GetInt(channel, LU_PARAM_FRAMES_DROPPED), 5);
    EXPECT_EQ(Pixels(first), held);

    // Given back, a surface is filled again.
    ASSERT_EQ(LuSetParamInt(first, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE), LU_OK);
    clock_.AdvanceBy(kPeriodNs);
    ASSERT_TRUE(recorder.WaitFor(6, LU_SIGNAL_SURFACE_FILLED));
    // The second surface is still held, so the one given back is the only possible target.
    EXPECT_EQ(recorder.Entries().back().info, first);
}

TEST_F(Frames, AFewerSurfacesSettingGivesUpOnlyFreeSurfaces)
{
    const LUHANDLE channel = SmallChannel();
    Recorder recorder;
    recorder.Register(channel);
    ASSERT_EQ(LuTestProduceFrames(channel, 4), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(4));
    const auto entries = recorder.Entries();
    // The second frame's surface, neither the oldest nor the newest, so a rule based on age alone
    // would give up the wrong one.
    const LUHANDLE held = entries[1].info;
    ASSERT_EQ(LuSetParamInt(held, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD), LU_OK);

    // The three surfaces that are not held go at once, and the held one remains as the single
    // surface allowed.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SURFACE_COUNT, 1), LU_OK);
    ASSERT_EQ(LuTestProduceFrames(channel, 2), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(recorder.Count(), 4u) << "the one surface left is held";
    EXPECT_EQ(GetInt(channel, LU_PARAM_FRAMES_DROPPED), 2);
    int32_t state = 0;
    for (const auto& e : entries) {
        if (e.info != held) {
            EXPECT_EQ(LuGetParamInt(e.info, LU_PARAM_SURFACE_STATE, &state), LU_ERR_INVALID_HANDLE);
        }
    }
    // The held surface still carries its own frame, number 1, after two frames were dropped.
    EXPECT_EQ(GetInt(held, LU_PARAM_SURFACE_FRAME), 1);

    ASSERT_EQ(LuSetParamInt(held, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE), LU_OK);
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(5));
    EXPECT_EQ(recorder.Entries().back().info, held);
}

TEST_F(Frames, AFrameFromGivenPixelsLandsInTheSurface)
{
    const LUHANDLE channel = SmallChannel();
    // Eight Y8 pixels fill a row that is already a multiple of four, so there is no padding and
    // the plane equals the 16 given bytes exactly.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 8), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_HEIGHT, 2), LU_OK);
    Recorder recorder;
    recorder.Register(channel);
    std::vector<uint8_t> pixels(16);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(200 + i);
    // One byte short of 8 x 2 is refused. No frame may come of it, as the first recorded surface
    // must hold the pixels of the next call.
    EXPECT_EQ(LuTestProduceFrameFrom(channel, pixels.data(), 15), LU_ERR_OUT_OF_RANGE);
    ASSERT_EQ(LuTestProduceFrameFrom(channel, pixels.data(), pixels.size()), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(Pixels(recorder.Entries()[0].info), pixels);
}

TEST_F(Frames, ClientsOnSeveralThreadsShareTheDriver)
{
    // Each client thread owns a channel whose callback holds the newest surface and gives
    // the previous one back, as the studio's sources do, while the thread keeps reading
    // and writing parameters and asking for frames.
    constexpr int kClients = 4;
    constexpr uint32_t kFrames = 50;
    // The address of each client serves as its callback's context, so the array must stay in place
    // while the channels exist. The atomics are shared between the callback and the test.
    struct Client {
        LUHANDLE channel = 0;
        // 0 stands for no surface held yet.
        std::atomic<uint32_t> held { 0 };
        std::atomic<uint32_t> filled { 0 };
    };
    Client clients[kClients];
    for (Client& client : clients) {
        client.channel = SmallChannel();
        ASSERT_EQ(LuRegisterCallback(
                      client.channel,
                      [](const LuSignalInfo* record) {
                          auto* self = static_cast<Client*>(record->context);
                          if (record->signal != LU_SIGNAL_SURFACE_FILLED)
                              return;
                          // The exchange stores the new handle and returns the old one in a single
                          // step, so the surface to give back is always the one this callback held
                          // last.
                          const uint32_t previous = self->held.exchange(record->info);
                          if (previous != 0)
                              LuSetParamInt(previous, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE);
                          LuSetParamInt(record->info, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD);
                          self->filled.fetch_add(1);
                      },
                      &client),
            LU_OK);
    }
    std::vector<std::thread> threads;
    for (Client& client : clients) {
        threads.emplace_back([&client] {
            for (uint32_t i = 0; i < kFrames; ++i) {
                EXPECT_EQ(LuTestProduceFrames(client.channel, 1), LU_OK);
                int32_t value = 0;
                EXPECT_EQ(LuGetParamInt(client.channel, LU_PARAM_FRAME_COUNT, &value), LU_OK);
                // The channel is Y8, which has no Bayer phase, so this write has to fail each
                // time, whatever the other threads do.
                EXPECT_EQ(LuSetParamInt(client.channel, LU_PARAM_BAYER_PHASE, 1), LU_ERR_UNAVAILABLE);
                // The rate runs from 50 to 99, so each write changes it while frames are being
                // made.
                EXPECT_EQ(LuSetParamFloat(client.channel, LU_PARAM_RATE, 50.0 + i), LU_OK);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The joins show that all frames were requested, not that their signals have arrived, so the
    // counts are read after this wait.
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    for (Client& client : clients) {
        EXPECT_EQ(client.filled.load(), kFrames) << "one surface held at a time leaves three to fill";
        EXPECT_EQ(GetInt(client.channel, LU_PARAM_FRAMES_DROPPED), 0);
        EXPECT_EQ(GetInt(client.held.load(), LU_PARAM_SURFACE_STATE), LU_SURFACE_HELD);
        ASSERT_EQ(LuDelete(client.channel), LU_OK);
    }
}

TEST_F(Frames, DeletingAnActiveChannelStopsItsFrames)
{
    const LUHANDLE channel = SmallChannel();
    Recorder recorder;
    recorder.Register(channel);
    Activate(channel);
    clock_.AdvanceBy(kPeriodNs);
    ASSERT_TRUE(recorder.WaitFor(1));
    const LUHANDLE surface = recorder.Entries()[0].info;
    ASSERT_EQ(LuDelete(channel), LU_OK);
    clock_.AdvanceBy(5 * kPeriodNs);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    // The one signal is the filled surface. Signal 12 is enabled as well, so deleting an active
    // channel ends it without an end of activity.
    EXPECT_EQ(recorder.Count(), 1u);
    int32_t state = 0;
    EXPECT_EQ(LuGetParamInt(surface, LU_PARAM_SURFACE_STATE, &state), LU_ERR_INVALID_HANDLE)
        << "the channel's surfaces go with it";
}

} // namespace
} // namespace lutest
