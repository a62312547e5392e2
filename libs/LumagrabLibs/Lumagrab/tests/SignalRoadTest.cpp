// What the filter and the control rely on beyond callbacks: signal events and pending
// records, object values (a cluster of the caller's surfaces), the signals boards raise
// themselves, statuses, the by-name road, handles that stay stale, the write log, and
// the races of replacing a callback and closing while one runs.
#include <win32/HandleTable.h>
#include <win32/Sync.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "LuTestSupport.h"

namespace lutest {
namespace {

using SignalRoad = DriverTest;

// Polls the predicate until it holds or kPatience has passed, and returns whether it held. The
// call after the loop gives a last chance to a condition that came true while the thread was
// descheduled past the deadline. The predicate runs many times, so it must be cheap and free of
// side effects that matter.
template <typename Predicate> bool Eventually(Predicate predicate)
{
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < until;) {
        if (predicate())
            return true;
        std::this_thread::yield();
    }
    return predicate();
}

// Reads the event of one signal from the id LU_PARAM_SIGNAL_EVENT plus the signal number. The
// handle travels as a 32-bit integer and is widened back to a pointer-sized HANDLE. A failed read
// leaves 0, so the caller gets a null handle. A handle it does get is the caller's to close with
// CloseHandle.
HANDLE SignalEvent(LUHANDLE channel, int32_t signal)
{
    int32_t handle = 0;
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_SIGNAL_EVENT + static_cast<uint32_t>(signal), &handle), LU_OK);
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

TEST_F(SignalRoad, AWaitingThreadWakesOnTheEventAndTakesEachRecordOnce)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 1 });
    const HANDLE event = SignalEvent(channel, 1);
    const HANDLE second = SignalEvent(channel, 1);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(event, second) << "each read hands out a handle of its own";
    // A timeout of 0 only polls: before a frame was produced the event must be clear, or the wake
    // below would prove nothing.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    // WAIT_FAILED as the start value cannot be mistaken for the expected WAIT_OBJECT_0.
    std::atomic<DWORD> woke { WAIT_FAILED };
    // The frame may come before or after this thread starts to wait. Both orders work, because the
    // event stays set until the record is taken, and that happens only after the join.
    std::thread waiter([&] { woke = WaitForSingleObject(event, 20000); });
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    waiter.join();
    EXPECT_EQ(woke.load(), WAIT_OBJECT_0);

    LuSignalInfo record {};
    ASSERT_EQ(LuGetSignalInfo(channel, 1, &record), LU_OK);
    EXPECT_EQ(record.signal, 1);
    // For a filled surface the record's info is the surface handle; the mask leaves the bits that
    // tell the kind of object.
    EXPECT_EQ(record.info & LU_HANDLE_KIND_MASK, LU_SURFACE_HANDLE_BASE);
    EXPECT_EQ(LuGetSignalInfo(channel, 1, &record), LU_ERR_NO_SIGNAL);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "no record pending, the event is clear";
    // A reader of the events gives the surface back itself.
    EXPECT_EQ(GetInt(record.info, LU_PARAM_SURFACE_STATE), LU_SURFACE_FILLED);
    // The surface is still marked filled after its record was taken, so this write is what returns
    // it to the channel.
    EXPECT_EQ(LuSetParamInt(record.info, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE), LU_OK);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(second));
}

TEST_F(SignalRoad, RecordsWaitInOrderAndTheOldestGoesWhenTooManyWait)
{
    const LUHANDLE channel = NewChannel();
    // The infos count from 1 to 70, so that the records which survive show by their numbers which
    // ones were dropped.
    for (uint32_t i = 1; i <= 70; ++i)
        ASSERT_EQ(LuTestFireSignal(channel, 7, i), LU_OK);
    // Draining starts only when all signals have been delivered; a record taken earlier would make
    // room and change which ones are dropped.
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    std::vector<uint32_t> infos;
    for (LuSignalInfo record {}; LuGetSignalInfo(channel, 7, &record) == LU_OK;)
        infos.push_back(record.info);
    // At most 64 records wait for a signal. Of the 70 fired, the oldest 6 are gone, so the first
    // left is 7 and the last is 70.
    ASSERT_EQ(infos.size(), 64u);
    EXPECT_EQ(infos.front(), 7u);
    EXPECT_EQ(infos.back(), 70u);
}

TEST_F(SignalRoad, AClusterOfTheCallersSurfacesReceivesTheFramesUntilDetached)
{
    const LUHANDLE channel = NewChannel();
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 16), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_HEIGHT, 4), LU_OK);
    EnableSignals(channel, { 1 });
    Recorder recorder;
    recorder.Register(channel);
    // A frame of 16 by 4 samples in Y8, one byte each, takes 64 bytes. The 0xAA filling keeps
    // untouched memory from passing for zero samples. The surfaces only point at these vectors,
    // which therefore have to outlive them; both surfaces are deleted before the test ends.
    std::vector<uint8_t> memory[2] = { std::vector<uint8_t>(64, 0xAA), std::vector<uint8_t>(64, 0xAA) };
    LUHANDLE surfaces[2] = {};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surfaces[k]), LU_OK);
        ASSERT_EQ(LuSetParamPtr(surfaces[k], LU_PARAM_PLANE_ADDRESS, memory[k].data()), LU_OK);
        ASSERT_EQ(LuSetParamInt(surfaces[k], LU_PARAM_PLANE_SIZE, 64), LU_OK);
        ASSERT_EQ(
            LuSetParamInst(channel, LU_PARAM_CLUSTER_SURFACE + static_cast<uint32_t>(k), surfaces[k]), LU_OK);
    }
    ASSERT_EQ(LuTestProduceFrames(channel, 2), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(2, LU_SIGNAL_SURFACE_FILLED));
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    const auto entries = recorder.Entries();
    // Frames go to the surfaces in cluster order: the first frame to index 0, the second to index
    // 1.
    EXPECT_EQ(entries[0].info, surfaces[0]);
    EXPECT_EQ(entries[1].info, surfaces[1]);
    // Only the first row of 16 bytes is compared. The index k also selects the frame, so a surface
    // holding the other frame's samples is told apart.
    for (int k = 0; k < 2; ++k)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(memory[k][x], LuTestExpectedSample(LU_FORMAT_Y8, 0, x, 0, static_cast<uint32_t>(k), 0));
    LUHANDLE bound = 0;
    ASSERT_EQ(LuGetParamInst(channel, LU_PARAM_CLUSTER_SURFACE + 1, &bound), LU_OK);
    EXPECT_EQ(bound, surfaces[1]);

    // Handle 0 detaches: the channel fills its own surfaces again.
    for (uint32_t k = 0; k < 2; ++k)
        ASSERT_EQ(LuSetParamInst(channel, LU_PARAM_CLUSTER_SURFACE + k, 0), LU_OK);
    // Only signal 1 is enabled, so the third entry recorded belongs to this frame, the first one
    // after the detach.
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(3, LU_SIGNAL_SURFACE_FILLED));
    const uint32_t own = recorder.Entries()[2].info;
    EXPECT_NE(own, surfaces[0]);
    EXPECT_NE(own, surfaces[1]);
    // A deleted surface leaves the values that named it.
    ASSERT_EQ(LuSetParamInst(channel, LU_PARAM_INPUT_LUT, surfaces[0]), LU_OK);
    ASSERT_EQ(LuDelete(surfaces[0]), LU_OK);
    // The value reads back as 0 without a write of its own: the delete cleared it. Naming the
    // deleted handle again is then refused.
    ASSERT_EQ(LuGetParamInst(channel, LU_PARAM_INPUT_LUT, &bound), LU_OK);
    EXPECT_EQ(bound, 0u);
    EXPECT_EQ(LuSetParamInst(channel, LU_PARAM_INPUT_LUT, surfaces[0]), LU_ERR_INVALID_HANDLE);
    EXPECT_EQ(LuSetParamInst(channel, LU_PARAM_INPUT_LUT, own), LU_OK) << "its own surface is a surface";
    ASSERT_EQ(LuDelete(surfaces[1]), LU_OK);
}

TEST_F(SignalRoad, BoardsRaiseFailureTriggerAndReleaseSignalsThemselves)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 1, 2, 7, 10, 11, 12 });
    Recorder recorder;
    recorder.Register(channel);
    // With the software trigger an active channel acquires only when told to, which makes the
    // sequence of signals below predictable.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_TRIGGER_MODE, LU_TRIGGER_SOFTWARE), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_OK);
    // The second trigger wait means that the first acquisition is over and the board is ready
    // again. Only then is the next one told to fail, so the failure cannot hit the first frame.
    ASSERT_TRUE(recorder.WaitFor(2, LU_SIGNAL_TRIGGER_WAIT));
    ASSERT_EQ(LuTestFailAcquisitions(channel, 1), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(3, LU_SIGNAL_TRIGGER_WAIT));
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_END_OF_ACTIVITY));
    std::vector<int32_t> signals;
    for (const auto& e : recorder.Entries())
        signals.push_back(e.signal);
    // Activation gives 11. The good acquisition gives 1, 10 and then 11 as the board waits again.
    // The failed one gives 7 in place of 1, then 10 and 11. Going idle gives 12. Each wait above
    // ends on the last signal of its step, so the whole list is complete here.
    EXPECT_EQ(signals, (std::vector<int32_t> { 11, 1, 10, 11, 7, 10, 11, 12 }));
    // A held surface given back raises signal 2.
    const uint32_t surface = recorder.Entries()[1].info;
    ASSERT_EQ(LuSetParamInt(surface, LU_PARAM_SURFACE_STATE, LU_SURFACE_HELD), LU_OK);
    ASSERT_EQ(LuSetParamInt(surface, LU_PARAM_SURFACE_STATE, LU_SURFACE_FREE), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_SURFACE_RELEASED));
    EXPECT_EQ(recorder.Entries().back().info, surface);
}

TEST_F(SignalRoad, ATriggeredAcquisitionOfAShadingBoardEndsItsOwnActivity)
{
    // The boards file is read when the driver opens. The fixture has already opened it, so it must
    // be closed and opened again with the variable set.
    LuCloseDriver();
    const TempFile boards("ShadraCal\n");
    setenv("LUMAGRAB_BOARDS", boards.Path().c_str(), 1);
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
    // The variable is needed only during the open; left set, it would reach the opens of later
    // tests.
    unsetenv("LUMAGRAB_BOARDS");
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 1, 12 });
    Recorder recorder;
    recorder.Register(channel);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_TRIGGER_MODE, LU_TRIGGER_SOFTWARE), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_OK);
    // Nothing writes the idle state here, unlike in the test before. One trigger alone must bring
    // the end of activity, leave the channel idle and fill exactly one surface.
    ASSERT_TRUE(recorder.WaitFor(1, LU_SIGNAL_END_OF_ACTIVITY));
    EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_IDLE);
    EXPECT_EQ(recorder.Count(LU_SIGNAL_SURFACE_FILLED), 1u);
}

TEST_F(SignalRoad, StatusesAreTheOnesCallersTestFor)
{
    const LUHANDLE channel = NewChannel();
    LUHANDLE stale = 0;
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &stale), LU_OK);
    ASSERT_EQ(LuDelete(stale), LU_OK);
    int32_t value = 0;
    LuSignalInfo record {};
    // The calls run while the array is built, from top to bottom, and the loop afterwards only
    // compares. The by-name writes convert first and check the range second: 99999999999 and 1e20
    // do not fit an int32_t and overflow, while 9000.0 converts and is then out of range. The
    // by-id write does not convert, so a double for Width is a wrong type even at 64.0.
    struct Case {
        const char* what;
        LUSTATUS expected;
        LUSTATUS got;
    } cases[] = {
        { "unknown id", LU_ERR_NOT_FOUND, LuGetParamInt(channel, 0x7FFC000, &value) },
        { "id of another kind of board", LU_ERR_NOT_FOUND,
            LuGetParamInt(channel, LU_PARAM_VIDEO_STANDARD, &value) },
        { "Bayer id off Bayer", LU_ERR_UNAVAILABLE, LuGetParamInt(channel, LU_PARAM_BAYER_PHASE, &value) },
        { "image past the list", LU_ERR_PAST_END, LuSetParamInt(channel, LU_PARAM_IMAGE_LIST_X + 8, 0) },
        { "stale handle", LU_ERR_INVALID_HANDLE, LuGetParamInt(stale, LU_PARAM_SURFACE_STATE, &value) },
        { "wrong kind of object value", LU_ERR_INVALID_HANDLE,
            LuSetParamInst(channel, LU_PARAM_INPUT_LUT, channel) },
        { "no record pending", LU_ERR_NO_SIGNAL, LuGetSignalInfo(channel, 7, &record) },
        { "number text too large", LU_ERR_OVERFLOW, LuSetParamNmStr(channel, "Width", "99999999999") },
        { "double too large for an int", LU_ERR_OVERFLOW, LuSetParamNmFloat(channel, "Width", 1e20) },
        { "wrong type", LU_ERR_WRONG_TYPE, LuSetParamFloat(channel, LU_PARAM_WIDTH, 64.0) },
        { "out of range", LU_ERR_OUT_OF_RANGE, LuSetParamNmFloat(channel, "Width", 9000.0) },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
        EXPECT_NE(StatusText(c.expected), "<none>") << c.what;
    }
    EXPECT_EQ(StatusText(LU_ERR_OVERFLOW), "Overflow detected !");
    // With the driver closed, a handle that was valid gets "not open" rather than "invalid
    // handle". The open at the end leaves the driver open, as the test found it.
    ASSERT_EQ(LuCloseDriver(), LU_OK);
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_WIDTH, &value), LU_ERR_NOT_OPEN);
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
}

TEST_F(SignalRoad, TheByNameRoadReadsTextsAndConvertsNumbers)
{
    const LUHANDLE channel = NewChannel();
    // The reads rely on a new channel's defaults. Enumerations come back as item names, a whole
    // float without decimals, an unset text as empty and an unbound cluster entry as 0. The buffer
    // of 786432 bytes is 1024 times 768, at one byte per Y8 sample. A colon and a number pick one
    // member of an indexed parameter.
    struct Read {
        const char* name;
        const char* text;
    } reads[] = {
        { "Width", "1024" },
        { "FrameRate", "30" },
        { "ColorFormat", "Y8" },
        { "CamFile", "" },
        { "ChannelState", "IDLE" },
        { "SignalEnable:3", "DISABLE" },
        { "Cluster:0", "0" },
        { "BufferSize", "786432" },
    };
    for (const Read& r : reads) {
        char text[260];
        ASSERT_EQ(LuGetParamNmStr(channel, r.name, text, sizeof text), LU_OK) << r.name;
        EXPECT_STREQ(text, r.text) << r.name;
    }
    // The control's conversions: an integer to a float, a double to an integer, texts
    // as numbers or item names.
    EXPECT_EQ(LuSetParamNmInt(channel, "FrameRate", 25), LU_OK);
    double rate = 0.0;
    ASSERT_EQ(LuGetParamNmFloat(channel, "FrameRate", &rate), LU_OK);
    EXPECT_EQ(rate, 25.0);
    // The by-name write turns the double into an integer, and 640.4 is stored as 640.
    EXPECT_EQ(LuSetParamNmFloat(channel, "Width", 640.4), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 640);
    EXPECT_EQ(LuSetParamNmStr(channel, "Height", "480"), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_HEIGHT), 480);
    EXPECT_EQ(LuSetParamNmStr(channel, "TriggerMode", "software"), LU_OK);
    // A text that is no number for an integer parameter is a wrong type, not an overflow or a
    // range error.
    EXPECT_EQ(LuSetParamNmStr(channel, "Height", "tall"), LU_ERR_WRONG_TYPE);
    EXPECT_EQ(LuSetParamNmInt(channel, "NoSuchName", 1), LU_ERR_NOT_FOUND);

    // A model name may be in lower case and may carry a suffix after a colon or a space. An
    // unknown or an empty name creates nothing, so the loop deletes only after a success.
    struct Model {
        const char* name;
        LUSTATUS expected;
        uint32_t kind;
    } models[] = {
        { "Channel", LU_OK, LU_CHANNEL_HANDLE_BASE },
        { "channel:2", LU_OK, LU_CHANNEL_HANDLE_BASE },
        { "Camera VID1", LU_OK, LU_CHANNEL_HANDLE_BASE },
        { "surface", LU_OK, LU_SURFACE_HANDLE_BASE },
        { "Board", LU_ERR_NOT_FOUND, 0 },
        { "", LU_ERR_NOT_FOUND, 0 },
    };
    for (const Model& m : models) {
        LUHANDLE handle = 0;
        EXPECT_EQ(LuCreateNm(m.name, &handle), m.expected) << m.name;
        if (m.expected == LU_OK) {
            EXPECT_EQ(handle & LU_HANDLE_KIND_MASK, m.kind) << m.name;
            EXPECT_EQ(LuDelete(handle), LU_OK);
        }
    }
}

TEST_F(SignalRoad, AHandleStaysStaleWhileThousandsOfObjectsComeAndGo)
{
    LUHANDLE first = 0;
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &first), LU_OK);
    ASSERT_EQ(LuDelete(first), LU_OK);
    // More than a 16-bit count of handles: none comes back.
    std::set<LUHANDLE> seen { first };
    // 70000 is more than the 65536 values of 16 bits, so a counter of that width would have
    // wrapped. Each surface is deleted before the next is created, which gives the driver every
    // occasion to use a freed handle again.
    for (int i = 0; i < 70000; ++i) {
        LUHANDLE surface = 0;
        ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface), LU_OK);
        ASSERT_TRUE(seen.insert(surface).second) << std::hex << surface << " came back";
        ASSERT_EQ(LuDelete(surface), LU_OK);
    }
    int32_t value = 0;
    EXPECT_EQ(LuGetParamInt(first, LU_PARAM_SURFACE_STATE, &value), LU_ERR_INVALID_HANDLE);
    EXPECT_EQ(LuDelete(first), LU_ERR_INVALID_HANDLE);
}

TEST_F(SignalRoad, TheWriteLogKeepsEveryWriteInOrderWithItsStatus)
{
    const LUHANDLE channel = NewChannel();
    // The reset empties the log of writes made while the channel was set up, so that the records
    // count from 0. The channel itself stays usable.
    LuTestReset();
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 320), LU_OK);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 0), LU_ERR_OUT_OF_RANGE);
    // A write by name is logged under the parameter's id, with the item name as its value, just
    // like a write by id.
    ASSERT_EQ(LuSetParamNmStr(channel, "ColorFormat", "Y10"), LU_OK);
    ASSERT_EQ(LuSetParamFloat(channel, LU_PARAM_RATE, 12.5), LU_OK);
    LuTestWrite log[8] = {};
    // The refused write counts too, which makes four records. The buffer has room for eight, so
    // nothing is cut off.
    ASSERT_EQ(LuTestWriteLog(0, log, 8), 4u);
    const LuTestWrite expected[] = {
        { channel, LU_PARAM_WIDTH, LU_OK, "320" },
        { channel, LU_PARAM_WIDTH, LU_ERR_OUT_OF_RANGE, "0" },
        { channel, LU_PARAM_COLOR_FORMAT, LU_OK, "Y10" },
        { channel, LU_PARAM_RATE, LU_OK, "12.5" },
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].handle, expected[i].handle) << i;
        EXPECT_EQ(log[i].id, expected[i].id) << i;
        EXPECT_EQ(log[i].status, expected[i].status) << i;
        EXPECT_STREQ(log[i].value, expected[i].value) << i;
    }
    // The result is the number of records in the log, not the number copied: from record 3 on only
    // one is left to copy, yet the answer is 4.
    EXPECT_EQ(LuTestWriteLog(3, log, 8), 4u);
    EXPECT_STREQ(log[0].value, "12.5") << "from record 3 on";
    LuTestReset();
    // A null buffer with room for 0 records just asks for the count.
    EXPECT_EQ(LuTestWriteLog(0, nullptr, 0), 0u);
}

TEST_F(SignalRoad, APinnedChannelStaysOutOfResourcesUntilMadeReady)
{
    const LUHANDLE channel = NewChannel();
    ASSERT_EQ(LuTestPinNoResources(channel), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_NO_RESOURCES);
    // The write reports success although the state does not change. Only reading the state back
    // shows that the channel is still held; writing READY ends that.
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_NO_RESOURCES);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_READY), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_READY);
}

TEST_F(SignalRoad, APinnedChannelCanLoseItsFirstReadyWrites)
{
    const LUHANDLE channel = NewChannel();
    // The loss can be set up only on a channel that is already pinned, which fixes the order of
    // the next two calls.
    EXPECT_EQ(LuTestLoseReadyWrites(channel, 1), LU_ERR_NOT_SUPPORTED) << "not held";
    ASSERT_EQ(LuTestPinNoResources(channel), LU_OK);
    ASSERT_EQ(LuTestLoseReadyWrites(channel, 2), LU_OK);
    // A lost write also returns LU_OK, so a caller has to read the state back and write again.
    // With two losses set up, the third write is the first to take effect.
    for (int lost = 0; lost < 2; ++lost) {
        EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_READY), LU_OK);
        EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_NO_RESOURCES);
    }
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_READY), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_READY);
}

// The callback reads its context after the caller replaced it: the replacement must
// wait for the callback, or the caller frees the context under it.
TEST_F(SignalRoad, ReplacingACallbackWaitsUntilTheOldOneReturned)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 7 });
    struct Context {
        std::atomic<bool> entered { false };
        std::atomic<bool> replacing { false };
        int touched = 0;
    };
    auto* context = new Context;
    // A lambda without captures converts to the plain function pointer the driver takes, so its
    // state has to come through the record's context.
    const LuSignalCallback slow = [](const LuSignalInfo* record) {
        auto* self = static_cast<Context*>(record->context);
        self->entered = true;
        // Holds the callback open until the main thread is about to replace it. The sleep that
        // follows gives the replacement time to return too early, in which case touched would
        // still be 0 at the check.
        Eventually([&] { return self->replacing.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        self->touched++;
    };
    ASSERT_EQ(LuRegisterCallback(channel, slow, context), LU_OK);
    ASSERT_EQ(LuTestFireSignal(channel, 7, 0), LU_OK);
    // The replacement may start only once the old callback is running; before that there would be
    // nothing to wait for.
    ASSERT_TRUE(Eventually([&] { return context->entered.load(); }));
    context->replacing = true;
    ASSERT_EQ(LuRegisterCallback(
                  channel, [](const LuSignalInfo*) {}, nullptr),
        LU_OK);
    // touched is a plain int: reading it here, and deleting the context after it, is sound only if
    // the old callback has ended by now.
    EXPECT_EQ(context->touched, 1) << "the old callback ended before the replacement returned";
    delete context;
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
}

// While a close joins the signal thread, a callback may run: a delete must not answer
// "not open" before that callback ended, nor may an open from it wait for the close.
TEST_F(SignalRoad, CallsDuringACloseNeitherReturnEarlyNorDeadlock)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 7 });
    // A shared counter puts the two endings in order: the one that comes first gets 1, the other
    // 2.
    std::atomic<int> sequence { 0 };
    std::atomic<int> callbackEnded { 0 }, deleteReturned { 0 };
    std::atomic<bool> entered { false }, release { false };
    std::atomic<LUSTATUS> openFromCallback { 1 };
    // The callback cannot capture, so this passes it pointers to the test's locals. They stay
    // valid because both threads are joined before the test returns.
    struct Shared {
        std::atomic<bool>* entered;
        std::atomic<bool>* release;
        std::atomic<int>* sequence;
        std::atomic<int>* callbackEnded;
        std::atomic<LUSTATUS>* openFromCallback;
    } shared { &entered, &release, &sequence, &callbackEnded, &openFromCallback };
    ASSERT_EQ(LuRegisterCallback(
                  channel,
                  [](const LuSignalInfo* record) {
                      auto* s = static_cast<Shared*>(record->context);
                      *s->entered = true;
                      // Keeps the callback, and with it the close that waits for it, going until
                      // the main thread has started the delete.
                      Eventually([&] { return s->release->load(); });
                      *s->openFromCallback = LuOpenDriver(nullptr);
                      *s->callbackEnded = ++*s->sequence;
                  },
                  &shared),
        LU_OK);
    ASSERT_EQ(LuTestFireSignal(channel, 7, 0), LU_OK);
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    // The close needs a thread of its own: it blocks until the callback ends, and the callback
    // waits for the release that this thread gives.
    std::thread closer([] { EXPECT_EQ(LuCloseDriver(), LU_OK); });
    // The close has begun once the configuration answers "not open".
    ASSERT_TRUE(Eventually([] {
        int32_t count = 0;
        return LuGetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count) == LU_ERR_NOT_OPEN;
    }));
    // The status of the delete is not checked, because only the moment of its return matters here.
    std::thread deleter([&] {
        LuDelete(channel);
        deleteReturned = ++sequence;
    });
    // Gives the delete time to return too early. If it did, deleteReturned would be 1 and
    // callbackEnded 2, and the comparison below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    // After both joins the counters are final and no thread uses the locals any more.
    closer.join();
    deleter.join();
    EXPECT_LT(callbackEnded.load(), deleteReturned.load()) << "the delete waited for the callback";
    EXPECT_EQ(openFromCallback.load(), LU_ERR_BUSY)
        << "an open from the closing thread is refused, not stuck";
    // The refused open left the driver closed, so it is opened here for whatever runs after the
    // test body.
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
}

} // namespace
} // namespace lutest
