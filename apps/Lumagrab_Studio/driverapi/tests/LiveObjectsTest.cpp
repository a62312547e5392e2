// Boards, channels and surfaces of the studio's build over the driver library.
#include "LiveLibrary.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "driverapi/EntryPoints.h"
#include "driverapi/Surface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Corvane::Lumagrab;
using namespace DriverApiTests;

// Drives real driver objects through the studio's wrappers and checks both sides: what the wrapper
// reports and what the driver holds afterwards, read with direct Lu calls. The fixture resets the
// library, loads it and takes board 0 from its own collection. Many tests then script a refusal,
// catch the exception and look at handles, contexts or call counts to see what was cleaned up.
// Signal tests wait for the library to go idle before they look at a result.
class DriverApiLive : public ::testing::Test {
protected:
    DriverApiLive()
    {
        LuTestReset();
        Internal::LoadDriverLibrary();
        board = boards.GetBoard(0);
    }
    // The body runs before the members are destroyed, so scripted failures are gone by the time
    // the collection is torn down.
    ~DriverApiLive() override { LuTestReset(); }

    BoardCollection boards;
    // Borrowed from the collection above and no longer usable once DeleteAll has run.
    Board* board = nullptr;
};

TEST_F(DriverApiLive, TheDefaultBoardsAnswerTheirIndexes)
{
    ASSERT_EQ(boards.GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(boards.GetBoard(i)->GetHandle(), LU_BOARD_HANDLE_BASE + static_cast<uint32_t>(i));
    Exception error = Caught([&] { boards.GetBoard(3); });
    EXPECT_EQ(error.GetCode(), -1);
    // The text is the driver's own, without a "Cannot ..." start as parameter errors have.
    EXPECT_EQ(std::string(error.What()), DriverText(-1));
}

TEST_F(DriverApiLive, AChannelKnowsItsBoardAndConnector)
{
    Channel channel(*boards.GetBoard(0), "B");
    int32_t boardIndex = -1;
    // The constructor wrote the board's index into the channel, so this reads back board 0.
    // Starting from -1 keeps an untouched variable from passing as that answer.
    channel.GetParamInt(LU_PARAM_INDEX, boardIndex);
    EXPECT_EQ(boardIndex, 0);
    char connector[32] = {};
    channel.GetParamStr(LU_PARAM_CONNECTOR, connector, sizeof connector);
    EXPECT_STREQ(connector, "B");
}

struct ConstructionStep {
    const char* what;
    const char* entryPoint;
    // True makes the call fail on the board's handle. False matches any handle, because the
    // channel's is unknown before its constructor creates it.
    bool onBoard;
    uint32_t id;
    const char* messageStart;
};

TEST_F(DriverApiLive, AChannelThatFailsAfterCreationIsDeletedInTheDriver)
{
    const ConstructionStep steps[] = {
        { "board index read", "LuGetParamInt", true, LU_PARAM_INDEX, "Cannot get param \"BoardIndex\": " },
        { "board index write", "LuSetParamInt", false, LU_PARAM_INDEX,
            "Cannot set param \"BoardIndex\" to value \"0\": " },
        { "connector write", "LuSetParamStr", false, LU_PARAM_CONNECTOR,
            "Cannot set param \"Connector\" to value \"A\": " },
    };
    for (const ConstructionStep& step : steps) {
        SCOPED_TRACE(step.what);
        // Resetting per step clears the call counts, so the single LuDelete expected below belongs
        // to this step alone.
        LuTestReset();
        LuTestFailCall(
            step.entryPoint, step.onBoard ? board->GetHandle() : LU_TEST_ANY, step.id, LU_ERR_UNAVAILABLE, 1);
        Exception error = Caught([&] { Channel channel(*board, "A"); });
        EXPECT_EQ(error.GetCode(), LU_ERR_UNAVAILABLE);
        EXPECT_EQ(std::string(error.What()), step.messageStart + DriverText(LU_ERR_UNAVAILABLE));
        // C++ runs no destructor for an object whose constructor threw, so this one deletion must
        // come from the constructor's own cleanup.
        EXPECT_EQ(LuTestCallCount("LuDelete"), 1u);
    }
}

TEST_F(DriverApiLive, AnUnknownConnectorIsRefusedWithTheDriversText)
{
    Exception error = Caught([&] { Channel channel(*board, "NoSuchConnector"); });
    EXPECT_EQ(error.GetCode(), LU_ERR_UNKNOWN_ITEM);
    EXPECT_EQ(std::string(error.What()),
        "Cannot set param \"Connector\" to value \"NoSuchConnector\": " + DriverText(LU_ERR_UNKNOWN_ITEM));
    EXPECT_EQ(LuTestCallCount("LuDelete"), 1u);
}

TEST_F(DriverApiLive, ARefusedCloseRaisesAndTheChannelStillGoesWithEverythingItHeld)
{
    LUHANDLE surface = 0;
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface), LU_OK);
    auto channel = std::make_unique<Channel>(*board, "A");
    uint32_t handle = channel->GetHandle();
    Surface* wrapper = channel->GetSurfaceByHandle(surface);
    EXPECT_FALSE(wrapper->IsOwned());
    // A second lookup of the same handle returns the existing wrapper instead of making another.
    EXPECT_EQ(channel->GetSurfaceByHandle(surface), wrapper);
    // Only one deletion is refused: Close uses up the failure, and the destructor's attempt then
    // succeeds.
    LuTestFailCall("LuDelete", handle, LU_TEST_ANY, LU_ERR_BUSY, 1);
    Exception error = Caught([&] { channel->Close(); });
    EXPECT_EQ(error.GetCode(), LU_ERR_BUSY);
    EXPECT_EQ(std::string(error.What()), "Cannot delete Channel: " + DriverText(LU_ERR_BUSY));
    channel.reset();
    // The destructor deleted the driver channel after all, and the borrowed
    // wrapper went with the channel, giving the surface's context back.
    int32_t value = 0;
    EXPECT_EQ(LuGetParamInt(handle, LU_PARAM_INDEX, &value), LU_ERR_INVALID_HANDLE);
    // Starting from a non-null pointer makes the null below proof that the driver wrote it.
    void* context = &value;
    ASSERT_EQ(LuGetParamPtr(surface, LU_PARAM_SURFACE_CONTEXT, &context), LU_OK);
    EXPECT_EQ(context, nullptr);
    // The channel only borrowed this surface, so the test has to delete it.
    EXPECT_EQ(LuDelete(surface), LU_OK);
}

// Counts the signals that reach it.
struct SignalCounter {
    void OnSignal(LumagrabObjectWithSignaling&, SignalInfo&) { ++signals; }
    // Raised on the library's signal thread without a lock, so read it only after LuTestWaitIdle
    // has returned LU_OK.
    int signals = 0;
};

TEST_F(DriverApiLive, AWrapperThatGoesWhileItsDriverObjectStaysIsNoLongerCalledBack)
{
    SignalCounter counter;
    // A board stays in the driver when its wrapper goes.
    board->RegisterCallback(&counter, &SignalCounter::OnSignal, 7);
    boards.DeleteAll();
    // The signal is fired at the raw handle, because the wrapper and the board pointer of the
    // fixture are gone.
    ASSERT_EQ(LuTestFireSignal(LU_BOARD_HANDLE_BASE, 7, 0), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(30000), LU_OK);
    // A channel whose driver object could not be deleted.
    auto channel = std::make_unique<Channel>(*boards.GetBoard(0), "A");
    uint32_t handle = channel->GetHandle();
    channel->RegisterCallback(&counter, &SignalCounter::OnSignal, 7);
    // The signal is enabled so that the zero count further down cannot be put down to a masked
    // signal.
    channel->SetParamInt(LU_PARAM_SIGNAL_ENABLE + 7, LU_SIGNAL_ENABLED);
    // The refusal has to last, or the destructor would delete the driver channel and leave nothing
    // to fire at.
    LuTestFailCall("LuDelete", handle, LU_TEST_ANY, LU_ERR_BUSY, LU_TEST_ALWAYS);
    channel.reset();
    ASSERT_EQ(LuTestFireSignal(handle, 7, 0), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(30000), LU_OK);
    EXPECT_EQ(counter.signals, 0);
    // Resetting lifts the lasting refusal but keeps the channel, which can now be deleted for
    // real.
    LuTestReset();
    EXPECT_EQ(LuDelete(handle), LU_OK);
    // A new wrapper of the board registers afresh.
    boards.GetBoard(0)->RegisterCallback(&counter, &SignalCounter::OnSignal, 7);
    ASSERT_EQ(LuTestFireSignal(LU_BOARD_HANDLE_BASE, 7, 0), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(30000), LU_OK);
    // Exactly one signal arrives. This also shows that the counter works, so the zero above meant
    // silence from the dropped wrappers.
    EXPECT_EQ(counter.signals, 1);
}

TEST_F(DriverApiLive, SurfaceWrappersPointTheDriverAtThemselves)
{
    LUHANDLE borrowed = 0;
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &borrowed), LU_OK);
    // Declared outside the block so that the handle can still be queried after its wrapper is
    // gone.
    LUHANDLE owned = 0;
    {
        Surface own;
        owned = own.GetHandle();
        Surface wrapper(borrowed);
        void* context = nullptr;
        ASSERT_EQ(LuGetParamPtr(owned, LU_PARAM_SURFACE_CONTEXT, &context), LU_OK);
        // The context is the address of the C++ object, which lets a driver handle be traced back
        // to its wrapper.
        EXPECT_EQ(context, &own);
        ASSERT_EQ(LuGetParamPtr(borrowed, LU_PARAM_SURFACE_CONTEXT, &context), LU_OK);
        EXPECT_EQ(context, &wrapper);
        own.Reserve();
        int32_t state = 0;
        own.GetParamInt(LU_PARAM_SURFACE_STATE, state);
        EXPECT_EQ(state, LU_SURFACE_HELD);
    }
    // The owned surface is gone; the borrowed one lives on with context 0.
    int32_t state = 0;
    EXPECT_EQ(LuGetParamInt(owned, LU_PARAM_SURFACE_STATE, &state), LU_ERR_INVALID_HANDLE);
    void* context = &state;
    ASSERT_EQ(LuGetParamPtr(borrowed, LU_PARAM_SURFACE_CONTEXT, &context), LU_OK);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(LuDelete(borrowed), LU_OK);
}

TEST_F(DriverApiLive, AnObjectValueTakesASurfaceAndLetsItGo)
{
    Channel channel(*board, "A");
    Surface table;
    channel.SetParamInst(LU_PARAM_INPUT_LUT, table);
    LUHANDLE bound = 0;
    ASSERT_EQ(LuGetParamInst(channel.GetHandle(), LU_PARAM_INPUT_LUT, &bound), LU_OK);
    EXPECT_EQ(bound, table.GetHandle());
    // Unbinding leaves handle 0 in the parameter, which the next read confirms.
    channel.SetParamNoInst(LU_PARAM_INPUT_LUT);
    ASSERT_EQ(LuGetParamInst(channel.GetHandle(), LU_PARAM_INPUT_LUT, &bound), LU_OK);
    EXPECT_EQ(bound, 0u);
    // A channel is no surface: the refusal carries the driver's status.
    Exception error = Caught([&] { channel.SetParamInst(LU_PARAM_INPUT_LUT, channel); });
    EXPECT_EQ(error.GetCode(), LU_ERR_INVALID_HANDLE);
}

TEST_F(DriverApiLive, TheStateHelpersMoveARealChannel)
{
    Channel channel(*board, "A");
    int32_t state = 0;
    channel.SetReadyUnlessActive();
    channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state);
    EXPECT_EQ(state, LU_CHANNEL_READY);
    channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE);
    // This call must change nothing: an active channel is left active, and only SetIdleIfActive
    // below moves it on.
    channel.SetReadyUnlessActive();
    channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state);
    EXPECT_EQ(state, LU_CHANNEL_ACTIVE);
    channel.SetIdleIfActive();
    channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state);
    EXPECT_EQ(state, LU_CHANNEL_IDLE);
}

TEST_F(DriverApiLive, EnumerationRunsBeforeReturningAndItsRefusalHasItsOwnText)
{
    Channel channel(*board, "A");
    int calls = 0;
    // A lambda without captures converts to the plain function pointer needed here, so the counter
    // travels through the context argument.
    channel.EnumerateParameters(
        [](int32_t, const ParamInfo* info, void* context) {
            if (info && info->name)
                ++*static_cast<int*>(context);
        },
        &calls);
    // No wait is needed, because the callbacks have run by the time the call returns.
    EXPECT_GT(calls, 0);

    ParamInfo info {};
    channel.GetParamInfo(LU_PARAM_CONNECTOR, info);
    EXPECT_STREQ(info.name, "Connector");

    LuTestFailCall("LuEnumerateParameters", channel.GetHandle(), LU_TEST_ANY, LU_ERR_UNAVAILABLE, 1);
    Exception error
        = Caught([&] { channel.EnumerateParameters([](int32_t, const ParamInfo*, void*) {}, nullptr); });
    EXPECT_EQ(error.GetCode(), LU_ERR_UNAVAILABLE);
    // This message is fixed and carries no driver text, so the status is found only in the code.
    EXPECT_STREQ(error.What(), "LuEnumerateParameters failed");
}

} // namespace
