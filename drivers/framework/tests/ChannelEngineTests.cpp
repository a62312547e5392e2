// The channel event engine on a test double of the board, in deterministic mode:
// event scripts to the signals posted, the surface table's consumer rules, selects,
// the channel requests' refusals and the lifetime of listed programs.
#include "ChannelEngineFixture.h"

#include <kernel/Scheduler.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace framework::test {
namespace {

// The virtual clock counts nanoseconds.
constexpr std::int64_t kMillisecond = 1'000'000;
// This is -1 as a ULONG: the value a completion of the fallback posts, and in the delivery table
// the mark for a state to leave alone.
constexpr ULONG kNone = 0xFFFFFFFF;
using Signal = std::pair<ULONG, ULONG>; // signal, value

// Everything runs on the test's own thread: Event and Drop hand bits to the engine and then call
// its DPC directly, so the results are there when they return. Surface and Buffers wrap the two
// request calls and always pass a buffer for the answer.
class Engine : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The engine goes first because it uses the board and may still hold program references.
        // With both gone the count must be 0, which makes every test of this fixture a leak test
        // as well.
        engine.reset();
        board.reset();
        EXPECT_EQ(g_programsAlive.load(), 0);
    }

    // Channel 0 on source 0, `surfaces` surface programs (surfaces 10, 11, ...) and a
    // discard fallback, armed at position 0.
    NTSTATUS ArmWith(ULONG surfaces, ULONG bufferFlags = 0, LONG timeOut = -1)
    {
        // On a fresh board the surface programs get table indexes 0, 1, ... and the fallback the
        // next one. Later tests rely on this when they list programs 0 and 1 again by hand.
        SetupIn in;
        for (ULONG i = 0; i < surfaces; ++i)
            in.list[i] = board->AddProgram(0, static_cast<LONG>(10 + i), 1000);
        in.count = surfaces;
        in.fallback = board->AddProgram(0, -1);
        in.bufferFlags = bufferFlags;
        in.timeOut = timeOut;
        // Connected before arming, so the armed channel receives events from its first one on.
        Connect(0, 0);
        // The 5 is the owner that Teardown later has to name. The status is returned unchecked,
        // because some tests expect arming to fail.
        return engine->ChannelSetup(5, &in, in.Length());
    }
    void Connect(ULONG channel, ULONG source)
    {
        SetupIn in;
        in.operation = 2;
        in.channel = channel;
        in.source = source;
        ASSERT_EQ(engine->ChannelSetup(5, &in, in.Length()), STATUS_SUCCESS);
    }
    void Event(ULONG bits, ULONG status = 0)
    {
        // Set before the DPC runs, which reads the status register while it handles the event.
        board->status[0] = status;
        engine->AddSourceEvents(bits);
        engine->ChannelDpc();
    }
    void Drop(ULONG channel = 0)
    {
        // Channel 0's run drop is bit 8 and channel 1's is bit 18.
        engine->AddRunDrops(1u << (8 + 10 * channel));
        engine->ChannelDpc();
    }
    // Empties the board's list as it reads, so a second call shows just the signals posted in
    // between.
    std::vector<Signal> Signals()
    {
        std::vector<Signal> signals;
        for (const PostRecord& post : board->TakePosts())
            signals.emplace_back(post.signal, post.value);
        return signals;
    }
    // The commands used here are 0 to reset the record to a state, 1 to set the state, 2 to read
    // it, 3 to read the counter and 5 the sequence number. The answer is a single 32-bit word, too
    // small for a stamp.
    NTSTATUS Surface(ULONG command, ULONG index, ULONG value, ULONG* out = nullptr)
    {
        const lumaproto::SurfaceStatusIn in { .command = command, .surface = index, .value = value };
        ULONG word = 0;
        const NTSTATUS status = engine->SurfaceStatus(&in, sizeof in, &word, sizeof word);
        if (out != nullptr)
            *out = word;
        return status;
    }
    // The states are 0 free, 1 running, 2 filled and 3 held by consumer 1.
    ULONG StateOf(ULONG index)
    {
        ULONG state = kNone;
        EXPECT_EQ(Surface(2, index, 0, &state), STATUS_SUCCESS);
        return state;
    }
    NTSTATUS Buffers(const std::vector<uint8_t>& in, LONGLONG* stamp = nullptr, LONG* position = nullptr,
        ULONG* flag = nullptr)
    {
        // Zeroed, so a refused request gives stamp, position and flag of 0. Check the status
        // before trusting a position of 0.
        lumaproto::ChannelBuffersOut out {};
        const NTSTATUS status
            = engine->ChannelBuffers(in.data(), static_cast<ULONG>(in.size()), &out, sizeof out);
        if (stamp != nullptr)
            *stamp = out.stamp;
        if (position != nullptr)
            *position = out.position;
        if (flag != nullptr)
            *flag = out.last;
        return status;
    }

    // Declared ahead of the board and the engine so that the virtual clock is in place before they
    // are built and goes away after them.
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    std::unique_ptr<TestChannelBoard> board = std::make_unique<TestChannelBoard>();
    std::unique_ptr<CChannelEngine> engine = std::make_unique<CChannelEngine>(*board);
};

// ---------------------------------------------------------------- event scripts

enum StepKind { kEvent, kRunDrop, kWaitMs, kStatusA, kStatusB };
// One step of a script. Which fields count depends on kind: status matters for kEvent, and
// kRunDrop uses neither number.
struct Step {
    StepKind kind;
    ULONG bits = 0; // event bits, milliseconds, or the status word
    ULONG status = 0; // channel status register at the event
};
struct Script {
    const char* name;
    ULONG surfaces;
    ULONG bufferFlags;
    LONG timeOut;
    std::vector<Step> steps;
    std::vector<Signal> expected;
    size_t starts; // programs started in all, the arming one included
};

// Event bits map to signals: bit 0 posts 15, bit 2 posts 6, bit 3 posts 0, bit 5 posts 16 and 8,
// bit 6 posts 14, bit 7 posts 12, and a run drop posts 1 with the position. In the first row, bit
// 2 leaves a frame pending, so of the next events just the trigger's 8 goes out at once; 15, 16
// and 12 wait until the drop has posted 1. Signal 10 is the time-out, whose value is the state it
// found: 1 triggered, 2 acquiring.
const Script kScripts[] = {
    { "EventsHeldWhileAFrameIsPendingComeAfterItsCompletion", 2, 0, -1,
        { { kEvent, 1u << 2 }, { kEvent, (1u << 0) | (1u << 5) | (1u << 7) }, { kRunDrop } },
        { { 6, 0 }, { 8, 0 }, { 1, 0 }, { 15, 0 }, { 16, 0 }, { 12, 0 } }, 2 },
    { "TwoTriggersWithoutEventZeroPostSixteenOnce", 2, 0, -1, { { kEvent, 1u << 5 }, { kEvent, 1u << 5 } },
        { { 16, 0 }, { 8, 0 } }, 1 },
    { "ATriggerAfterEventZeroPostsSixteenAgain", 2, 0, -1,
        { { kEvent, 1u << 5 }, { kEvent, 1u << 0 }, { kEvent, 1u << 5 } },
        { { 16, 0 }, { 8, 0 }, { 15, 0 }, { 16, 0 } }, 1 },
    { "AStartOfFrameWithoutEndTimesOutWithStateTwo", 2, 0, 50, { { kEvent, 1u << 3 }, { kWaitMs, 50 } },
        { { 0, 0 }, { 10, 2 } }, 1 },
    { "ATriggerWithoutFrameTimesOutWithStateOne", 2, 0, 50, { { kEvent, 1u << 5 }, { kWaitMs, 50 } },
        { { 16, 0 }, { 8, 0 }, { 10, 1 } }, 1 },
    { "AnEndOfFrameInTimeCancelsTheTimeOut", 2, 0, 50,
        { { kEvent, 1u << 3 }, { kWaitMs, 20 }, { kEvent, 1u << 2 }, { kWaitMs, 100 } },
        { { 0, 0 }, { 6, 0 } }, 1 },
    { "NoFreeSurfaceRunsTheFallbackWhoseCompletionIsMinusOne", 1, 0, -1, { { kRunDrop }, { kRunDrop } },
        { { 1, 0 }, { 1, kNone } }, 3 },
    { "OverwriteReusesTheOnlyFilledSurface", 1, 0x10, -1, { { kRunDrop }, { kRunDrop } },
        { { 1, 0 }, { 1, 0 } }, 3 },
    { "OverwriteNeedingTwoFilledRunsTheFallbackOverOne", 1, 0x30, -1, { { kRunDrop }, { kRunDrop } },
        { { 1, 0 }, { 1, kNone } }, 3 },
    { "AnErroredFrameDiscardedPostsNoCompletion", 2, 0x40, -1,
        { { kEvent, 1u << 2, 1u << 12 }, { kRunDrop } }, { { 6, 0 } }, 2 },
    { "FrameErrorBitOneStartsNothing", 2, 0, -1, { { kEvent, 1u << 2, 1u << 13 }, { kRunDrop } },
        { { 6, 0 }, { 1, 0 } }, 1 },
    { "ACounterReportPostsFourWithTheCounter", 2, 0, -1, { { kEvent, 1u << 2, 1u << 14 }, { kRunDrop } },
        { { 6, 0 }, { 4, 5000 }, { 1, 0 } }, 2 },
    { "TheLastFrameEndsTheSequenceWithTwo", 2, 0, -1, { { kEvent, 1u << 2, 1u << 15 }, { kRunDrop } },
        { { 6, 0 }, { 2, 0 }, { 1, 0 } }, 1 },
    { "EventsSixAndSeven", 2, 0, -1, { { kEvent, 1u << 6 }, { kEvent, 1u << 7 } }, { { 14, 0 }, { 12, 0 } },
        1 },
    { "StatusWordsReachTheArmedChannel", 2, 0, -1, { { kStatusA, 5 }, { kStatusB, 9 } },
        { { 18, 5 }, { 19, 9 } }, 1 },
    // As a trigger and an end in two interrupts: ready again, the time-out cancelled.
    { "ATriggerAndAnEndInOneInterruptLeaveTheChannelReady", 2, 0, 50,
        { { kEvent, (1u << 5) | (1u << 2) }, { kWaitMs, 100 } }, { { 6, 0 }, { 16, 0 }, { 8, 0 } }, 1 },
    { "ATriggerAndAnEndInTwoInterrupts", 2, 0, 50,
        { { kEvent, 1u << 5 }, { kEvent, 1u << 2 }, { kWaitMs, 100 } }, { { 16, 0 }, { 8, 0 }, { 6, 0 } },
        1 },
};

class Scripts : public Engine, public ::testing::WithParamInterface<Script> { };

TEST_P(Scripts, PostTheirSignals)
{
    const Script& script = GetParam();
    // Set ahead of the steps for the counter report row, whose signal 4 must carry this 5000. The
    // other rows ignore it.
    board->counter[0] = 5000;
    ASSERT_EQ(ArmWith(script.surfaces, script.bufferFlags, script.timeOut), STATUS_SUCCESS);
    for (const Step& step : script.steps) {
        switch (step.kind) {
        case kEvent:
            Event(step.bits, step.status);
            break;
        case kRunDrop:
            Drop();
            break;
        case kWaitMs:
            // A time-out that falls due within this span fires before the call returns, so its
            // signal keeps its place between the steps.
            kernel::AdvanceBy(step.bits * kMillisecond);
            break;
        case kStatusA:
            engine->AddStatusA(step.bits);
            engine->StatusADpc();
            break;
        case kStatusB:
            engine->AddStatusB(step.bits);
            engine->StatusBDpc();
            break;
        }
    }
    // Takes the raw records where Signals() would drop the queue, which is checked as well. Queue
    // 3 is SetupIn's default.
    const std::vector<PostRecord> posts = board->TakePosts();
    std::vector<Signal> signals;
    for (const PostRecord& post : posts) {
        signals.emplace_back(post.signal, post.value);
        EXPECT_EQ(post.queue, 3u) << "every signal goes to the channel's queue";
    }
    EXPECT_EQ(signals, script.expected);
    EXPECT_EQ(board->starts.size(), script.starts);
}

// gtest builds the test names from the row names, so these must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Engine, Scripts, ::testing::ValuesIn(kScripts),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

// Three drops complete positions 0, 1 and 2 in list order, each giving its surface the stamp and
// counter of that moment. The third leaves no free surface, so the fourth start, counting the
// arming one, is the fallback.
TEST_F(Engine, CompletionsFillTheSurfaceAndRotateThroughTheList)
{
    board->counter[0] = 4000;
    ASSERT_EQ(ArmWith(3), STATUS_SUCCESS);
    for (LONGLONG stamp : { 100, 200, 300 }) {
        board->stamp = stamp;
        Drop();
    }
    EXPECT_EQ(Signals(), (std::vector<Signal> { { 1, 0 }, { 1, 1 }, { 1, 2 } }));
    ULONG sequence = 0, counter = 0;
    EXPECT_EQ(Surface(5, 12, 0, &sequence), STATUS_SUCCESS);
    EXPECT_EQ(Surface(3, 12, 0, &counter), STATUS_SUCCESS);
    // The sequence number counts from 0, so the third frame has 2.
    EXPECT_EQ(sequence, 2u);
    EXPECT_EQ(counter, 4000u);
    // Every surface filled, no overwrite: the fallback runs.
    ASSERT_EQ(board->starts.size(), 4u);
    EXPECT_EQ(board->starts[3].surface, -1);
    EXPECT_FALSE(board->starts[3].wait) << "the DPC's restarts do not wait";
    EXPECT_TRUE(board->starts[0].wait) << "arming waits for a queued start";
    // The mask is built from the request's eventBit, which SetupIn sets to 2.
    EXPECT_EQ(board->starts[0].mask, 1u << 2);

    lumaproto::ChannelCounterOut lines {};
    lumaproto::ChannelStatisticsOut statistics {};
    const lumaproto::ChannelCounterIn channel { .channel = 0 };
    EXPECT_EQ(engine->ChannelCounter(&channel, sizeof channel, &lines, sizeof lines), STATUS_SUCCESS);
    EXPECT_EQ(lines.lines, 4u) << "4000 bytes of 1000-byte lines";
    EXPECT_EQ(
        engine->ChannelStatistics(&channel, sizeof(lumaproto::ChannelIn), &statistics, sizeof statistics),
        STATUS_SUCCESS);
    // OnFrameEnd writes channel * 100 + i + 1, which for channel 0 and i = 2 is 3.
    EXPECT_EQ(statistics.values[2], 3u) << "the end-of-frame hook's words";
    // The engine has channels 0 and 1, so 2 is the first number out of range.
    const lumaproto::ChannelCounterIn channel2 { .channel = 2 };
    EXPECT_EQ(engine->ChannelCounter(&channel2, sizeof channel2, &lines, sizeof lines), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(
        engine->ChannelStatistics(&channel2, sizeof(lumaproto::ChannelIn), &statistics, sizeof statistics),
        STATUS_UNSUCCESSFUL);
}

// The fallback may name a surface, here 50, but it is not run as one: the surface is started
// although it is filled, and it stays filled. The completion still posts -1, not a position.
TEST_F(Engine, AFallbackWithASurfaceRunsWithoutTouchingItsRecord)
{
    SetupIn in;
    in.count = 1;
    in.list[0] = board->AddProgram(0, 10);
    in.fallback = board->AddProgram(0, 50);
    ASSERT_EQ(Surface(1, 50, 2), STATUS_SUCCESS); // filled, waiting for a consumer
    ASSERT_EQ(engine->ChannelSetup(5, &in, in.Length()), STATUS_SUCCESS);
    // The first drop completes surface 10 and starts the fallback; the second completes the
    // fallback and starts it again. That makes three starts with the arming one.
    Drop();
    Drop();
    ASSERT_EQ(board->starts.size(), 3u);
    EXPECT_EQ(board->starts[1].surface, 50);
    EXPECT_EQ(StateOf(50), 2u);
    EXPECT_EQ(Signals(), (std::vector<Signal> { { 1, 0 }, { 1, kNone } }));
}

TEST_F(Engine, EventsOfAnUnconnectedSourceOrADisarmedChannelAreDropped)
{
    ASSERT_EQ(ArmWith(2), STATUS_SUCCESS);
    engine->AddSourceEvents((1u << 2) << 8); // source 1: no channel
    engine->ChannelDpc();
    EXPECT_TRUE(Signals().empty());
    Drop(1); // channel 1 never armed
    EXPECT_TRUE(Signals().empty());
    // Stopping turns surface 10, running since the channel was armed, back to free. Events and
    // drops that come afterwards find no armed channel and post nothing.
    SetupIn stop;
    stop.operation = 1;
    ASSERT_EQ(engine->ChannelSetup(5, &stop, stop.Length()), STATUS_SUCCESS);
    Event(1u << 2);
    Drop();
    EXPECT_TRUE(Signals().empty());
    EXPECT_EQ(StateOf(10), 0u) << "the stopped program's surface is free";
}

// The queue can be set by itself while the channel is disarmed. Arming replaces it with the queue
// of its own request, and from then on a change is refused.
TEST_F(Engine, TheSignalQueueIsSetWhileDisarmedAndADisconnectedSourceIsDropped)
{
    SetupIn queue;
    queue.operation = 6;
    queue.queue = 9;
    ASSERT_EQ(engine->ChannelSetup(5, &queue, queue.Length()), STATUS_SUCCESS);
    EXPECT_EQ(engine->SignalQueueOf(0), 9);
    ASSERT_EQ(ArmWith(2), STATUS_SUCCESS);
    EXPECT_EQ(engine->SignalQueueOf(0), 3) << "arming sets it";
    queue.queue = 4;
    EXPECT_EQ(engine->ChannelSetup(5, &queue, queue.Length()), STATUS_UNSUCCESSFUL) << "armed";
    EXPECT_EQ(engine->SignalQueueOf(0), 3);

    SetupIn disconnect;
    disconnect.operation = 3;
    ASSERT_EQ(engine->ChannelSetup(5, &disconnect, disconnect.Length()), STATUS_SUCCESS);
    // 0 is the connect made by ArmWith and 0x100 the disconnect of the same source.
    EXPECT_EQ(board->connects, (std::vector<ULONG> { 0, 0x100 }));
    Event(1u << 3);
    EXPECT_TRUE(Signals().empty());
}

// ---------------------------------------------------------------- surfaces

struct DeliveredRow {
    // Each row fills four surfaces, adjusts their states, then asks for one delivery. after is the
    // stamp sent with that request, winner the position expected (-1 for none) and flag the
    // answer's last word.
    const char* name;
    LONGLONG stamps[4]; // completion stamps of positions 0..3
    ULONG states[4]; // set afterwards; kNone keeps the filled state, 9 resets the record
    ULONG bufferFlags;
    ULONG operation;
    ULONG consumer;
    LONGLONG after;
    LONG winner;
    ULONG flag;
    ULONG statesAfter[4];
};

// Operation 4 picks the oldest stamp above after, operation 3 the newest. With stamps 40, 10, 30,
// 20, asking for the next after 0 gives position 1 (stamp 10) and flag 0, as newer ones remain;
// after 30 it gives position 0 and flag 1. Bit 0x8 frees what is older than consumer 1's delivery.
// With 0xC the smaller delivery of both consumers is the limit, and consumer 2 has had none, so
// nothing is freed.
const DeliveredRow kDelivered[] = {
    { "NextFromZeroIsTheOldest", { 40, 10, 30, 20 }, { kNone, kNone, kNone, kNone }, 0, 4, 1, 0, 1, 0,
        { 2, 3, 2, 2 } },
    { "NextWithOneNewerSetsTheFlag", { 40, 10, 30, 20 }, { kNone, kNone, kNone, kNone }, 0, 4, 1, 30, 0, 1,
        { 3, 2, 2, 2 } },
    { "NewestAlwaysSetsTheFlag", { 40, 10, 30, 20 }, { kNone, kNone, kNone, kNone }, 0, 3, 1, 0, 0, 1,
        { 3, 2, 2, 2 } },
    { "EqualStampsGoToTheFirstInList", { 20, 20, 10, 10 }, { kNone, kNone, kNone, kNone }, 0, 3, 1, 0, 0, 1,
        { 3, 2, 2, 2 } },
    { "ConsumerOneSkipsFreeSurfaces", { 40, 10, 30, 20 }, { kNone, 0, kNone, kNone }, 0, 4, 1, 0, 3, 0,
        { 2, 0, 2, 3 } },
    { "ConsumerTwoTakesAnyStateAndOnlyMarks", { 40, 10, 30, 20 }, { kNone, 0, kNone, kNone }, 0, 4, 2, 0, 1,
        0, { 2, 0, 2, 2 } },
    { "ConsumerOneWithBitThreeRecyclesOlderSurfaces", { 40, 10, 30, 20 }, { kNone, kNone, kNone, kNone }, 0x8,
        3, 1, 0, 0, 1, { 3, 0, 0, 0 } },
    { "BitTwoAloneDoesNotRecycleForConsumerOne", { 40, 10, 30, 20 }, { kNone, kNone, kNone, kNone }, 0x4, 3,
        1, 0, 0, 1, { 3, 2, 2, 2 } },
    { "BothBitsRecycleBelowTheSmallerDelivery", { 40, 10, 30, 20 }, { kNone, kNone, kNone, kNone }, 0xC, 3, 1,
        0, 0, 1, { 3, 2, 2, 2 } },
    { "NothingNewerFindsNone", { 40, 10, 30, 20 }, { kNone, kNone, kNone, kNone }, 0, 4, 1, 100, -1, 1,
        { 2, 2, 2, 2 } },
    { "AnotherTagIsNoCandidate", { 40, 10, 30, 20 }, { 9, kNone, kNone, kNone }, 0, 3, 1, 0, 2, 1,
        { 2, 2, 3, 2 } },
};

// Runs each row on an engine and board of its own.
class Delivered : public Engine, public ::testing::WithParamInterface<DeliveredRow> { };

TEST_P(Delivered, PicksTheWinnerAndRecycles)
{
    const DeliveredRow& row = GetParam();
    ASSERT_EQ(ArmWith(4), STATUS_SUCCESS);
    // Positions complete in list order, so row.stamps[i] lands on surface 10 + i. After the fourth
    // drop the fallback is running and all four surfaces are filled, which lets the loop below set
    // their states: on a running surface that would fail.
    for (LONGLONG stamp : row.stamps) {
        board->stamp = stamp;
        Drop();
    }
    for (ULONG i = 0; i < 4; ++i) {
        if (row.states[i] == 9) {
            // A reset with value 2 leaves the surface filled but wipes the rest of its record, the
            // channel's tag included. It is then no candidate, although its state alone would make
            // it one.
            ASSERT_EQ(Surface(0, 10 + i, 2), STATUS_SUCCESS);
        } else if (row.states[i] != kNone) {
            ASSERT_EQ(Surface(1, 10 + i, row.states[i]), STATUS_SUCCESS);
        }
    }
    // The flags are set after the filling, so the drops above ran without overwrite or recycling
    // and each row starts from the same state.
    ASSERT_EQ(Buffers(BuffersIn(6, 0, 0, 1, 0, row.bufferFlags)), STATUS_SUCCESS);
    LONGLONG stamp = -1;
    LONG position = -2;
    ULONG flag = 7;
    ASSERT_EQ(Buffers(BuffersIn(row.operation, 0, 0, row.consumer, row.after), &stamp, &position, &flag),
        STATUS_SUCCESS);
    EXPECT_EQ(position, row.winner);
    EXPECT_EQ(flag, row.flag);
    // Without a winner the stamp comes back as 0.
    EXPECT_EQ(stamp, row.winner >= 0 ? row.stamps[row.winner] : 0);
    for (ULONG i = 0; i < 4; ++i)
        EXPECT_EQ(StateOf(10 + i), row.statesAfter[i]) << "position " << i;
}

INSTANTIATE_TEST_SUITE_P(Engine, Delivered, ::testing::ValuesIn(kDelivered),
    [](const ::testing::TestParamInfo<DeliveredRow>& info) { return std::string(info.param.name); });

// releases lists the calls in order. The bool says whether a call passes the stamp the surface was
// filled with or a wrong one.
struct ReleaseRow {
    const char* name;
    ULONG bufferFlags;
    std::vector<std::pair<ULONG, bool>> releases; // consumer, stamp matches
    ULONG stateAfter;
};

// Bit 0 asks for consumer 2's release and bit 1 for consumer 1's; the surface is freed once each
// one asked for has come, in either order. Consumer 1's release ends the hold, so with flags 0x1
// the state goes from 3 to 2 and becomes 0 when consumer 2 follows. With no bits set it stays at
// 2.
const ReleaseRow kReleases[] = {
    { "NoReleaseBitsKeepItFilled", 0, { { 1, true } }, 2 },
    { "BitOneFreesOnConsumerOne", 0x2, { { 1, true } }, 0 },
    { "BitZeroWaitsForConsumerTwo", 0x1, { { 1, true } }, 2 },
    { "BitZeroFreesOnConsumerTwo", 0x1, { { 1, true }, { 2, true } }, 0 },
    { "BothBitsNeedBoth", 0x3, { { 1, true } }, 2 },
    { "BothBitsFreeOnBoth", 0x3, { { 2, true }, { 1, true } }, 0 },
    { "AStaleStampChangesNothing", 0x2, { { 1, false } }, 3 },
    { "ConsumerTwoCannotFreeAHeldSurface", 0x1, { { 2, true } }, 3 },
};

class Releases : public Engine, public ::testing::WithParamInterface<ReleaseRow> { };

// Brings surface 10 to state 3 in two steps, a completion at stamp 40 and a delivery to consumer
// 1, and then plays the row's releases against it.
TEST_P(Releases, FollowTheBufferFlags)
{
    const ReleaseRow& row = GetParam();
    ASSERT_EQ(ArmWith(2), STATUS_SUCCESS);
    board->stamp = 40;
    Drop(); // position 0 filled at 40
    ASSERT_EQ(Buffers(BuffersIn(6, 0, 0, 1, 0, row.bufferFlags)), STATUS_SUCCESS);
    LONG position = -1;
    ASSERT_EQ(Buffers(BuffersIn(4, 0, 0, 1, 0), nullptr, &position), STATUS_SUCCESS);
    ASSERT_EQ(position, 0);
    ASSERT_EQ(StateOf(10), 3u);
    for (const auto& [consumer, matches] : row.releases)
        EXPECT_EQ(Buffers(BuffersIn(5, 0, 0, consumer, matches ? 40 : 41)), STATUS_SUCCESS);
    EXPECT_EQ(StateOf(10), row.stateAfter);
}

INSTANTIATE_TEST_SUITE_P(Engine, Releases, ::testing::ValuesIn(kReleases),
    [](const ::testing::TestParamInfo<ReleaseRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the state table

struct TransitionRow {
    // One cell of the engine's table as expected here. When accepted is false, to repeats from and
    // actions is empty.
    fw::ChannelState from;
    fw::ChannelEvent event;
    bool accepted;
    fw::ChannelState to;
    UCHAR actions;
};

// Three states times six events make 18 rows. A time-out or an arm leads to ready from any state,
// a select is accepted in ready alone, and a second trigger is refused until the frame ends or
// times out. The frame's end cancels the time-out from both busy states.
constexpr TransitionRow kTransitionRows[] = {
    { fw::kChannelReady, fw::kEventFrameStart, true, fw::kChannelAcquiring, fw::kActionNone },
    { fw::kChannelReady, fw::kEventTrigger, true, fw::kChannelTriggered,
        fw::kActionArmTimeOut | fw::kActionPostTriggered },
    { fw::kChannelReady, fw::kEventFrameEnd, false, fw::kChannelReady, fw::kActionNone },
    { fw::kChannelReady, fw::kEventTimeOut, true, fw::kChannelReady, fw::kActionNone },
    { fw::kChannelReady, fw::kEventArm, true, fw::kChannelReady, fw::kActionNone },
    { fw::kChannelReady, fw::kEventSelect, true, fw::kChannelReady, fw::kActionStartNow },
    { fw::kChannelTriggered, fw::kEventFrameStart, true, fw::kChannelAcquiring, fw::kActionNone },
    { fw::kChannelTriggered, fw::kEventTrigger, false, fw::kChannelTriggered, fw::kActionNone },
    { fw::kChannelTriggered, fw::kEventFrameEnd, true, fw::kChannelReady, fw::kActionCancelTimeOut },
    { fw::kChannelTriggered, fw::kEventTimeOut, true, fw::kChannelReady, fw::kActionNone },
    { fw::kChannelTriggered, fw::kEventArm, true, fw::kChannelReady, fw::kActionNone },
    { fw::kChannelTriggered, fw::kEventSelect, false, fw::kChannelTriggered, fw::kActionNone },
    { fw::kChannelAcquiring, fw::kEventFrameStart, false, fw::kChannelAcquiring, fw::kActionNone },
    { fw::kChannelAcquiring, fw::kEventTrigger, false, fw::kChannelAcquiring, fw::kActionNone },
    { fw::kChannelAcquiring, fw::kEventFrameEnd, true, fw::kChannelReady, fw::kActionCancelTimeOut },
    { fw::kChannelAcquiring, fw::kEventTimeOut, true, fw::kChannelReady, fw::kActionNone },
    { fw::kChannelAcquiring, fw::kEventArm, true, fw::kChannelReady, fw::kActionNone },
    { fw::kChannelAcquiring, fw::kEventSelect, false, fw::kChannelAcquiring, fw::kActionNone },
};

TEST(ChannelStates, EveryStateAndEventHasItsTransition)
{
    // Sized by the enum counts, so a state or event added to the engine leaves a false cell and
    // fails the test until it has a row above.
    bool seen[fw::kChannelStateCount][fw::kChannelEventCount] = {};
    for (const TransitionRow& row : kTransitionRows) {
        const fw::ChannelTransition& t = fw::ChannelStep(row.from, row.event);
        const std::string where
            = "state " + std::to_string(row.from) + ", event " + std::to_string(row.event);
        EXPECT_EQ(t.accepted, row.accepted) << where;
        EXPECT_EQ(t.to, row.to) << where;
        EXPECT_EQ(t.actions, row.actions) << where;
        seen[row.from][row.event] = true;
    }
    for (const auto& events : seen)
        for (bool covered : events)
            EXPECT_TRUE(covered) << "a pair of the table without its row here";
}

// The table as the engine runs it: a select between frames restarts at once, one
// during a frame or after a trigger is only queued, and the frame's end makes the
// channel ready again.
TEST_F(Engine, ASelectStartsOnlyWhenTheTableSaysReady)
{
    ASSERT_EQ(ArmWith(3), STATUS_SUCCESS);
    // The rows run on one channel and depend on each other: each starts from the state its
    // predecessor left, and startsAfter is a running total that includes the arming start.
    const struct {
        ULONG bits; // the interrupt before the select, 0 for none
        size_t startsAfter;
    } rows[] = {
        { 0, 2 }, // ready: started
        { 1u << 5, 2 }, // triggered: queued
        { 1u << 2, 3 }, // the end: ready, started
        { 1u << 3, 3 }, // acquiring: queued
        { (1u << 3) | (1u << 2), 4 }, // a whole frame in one interrupt: ready, started
    };
    for (const auto& row : rows) {
        if (row.bits != 0)
            Event(row.bits);
        // Operation 0 selects position 1, which is surface 11.
        ASSERT_EQ(Buffers(BuffersIn(0, 0, 1)), STATUS_SUCCESS);
        EXPECT_EQ(board->starts.size(), row.startsAfter) << "after the events " << row.bits;
        // Free the surface the select claimed, so the next row can select it again.
        ASSERT_EQ(Surface(0, 11, 0), STATUS_SUCCESS);
    }
}

// A select on a ready channel replaces the running program: surface 10 is stopped and freed, and
// 12 starts in its place. While a frame is being acquired, the select just decides what runs after
// the next drop.
TEST_F(Engine, SelectRestartsAnIdleChannelAndQueuesOnARunningOne)
{
    ASSERT_EQ(ArmWith(3), STATUS_SUCCESS);
    ASSERT_EQ(Buffers(BuffersIn(0, 0, 2)), STATUS_SUCCESS);
    ASSERT_EQ(board->starts.size(), 2u);
    EXPECT_EQ(board->starts[1].surface, 12);
    // This start comes from a request, which can wait for its turn. Starts made in the DPC do not.
    EXPECT_TRUE(board->starts[1].wait);
    EXPECT_EQ(board->stops.size(), 1u) << "the running program is stopped first";
    EXPECT_EQ(StateOf(10), 0u);
    EXPECT_EQ(StateOf(12), 1u);
    EXPECT_TRUE(engine->Armed(0));

    // From here on a select is no longer carried out at once, so the three refusals below are for
    // the positions they name and not for the channel's state.
    Event(1u << 3); // acquiring
    ASSERT_EQ(Buffers(BuffersIn(0, 0, 0)), STATUS_SUCCESS);
    EXPECT_EQ(board->starts.size(), 2u) << "a running channel is not restarted";
    EXPECT_EQ(Buffers(BuffersIn(0, 0, -1)), STATUS_UNSUCCESSFUL) << "the fallback names no next position";
    EXPECT_EQ(Buffers(BuffersIn(0, 0, 2)), STATUS_UNSUCCESSFUL) << "a running surface";
    EXPECT_EQ(Buffers(BuffersIn(0, 0, 3)), STATUS_UNSUCCESSFUL) << "beyond the list";
    Event(1u << 2);
    Drop();
    ASSERT_EQ(board->starts.size(), 3u);
    EXPECT_EQ(board->starts[2].surface, 10) << "the selected position runs next";
    // The frame that ends is the one on position 2, so the completion carries 2 although position
    // 0 is already running.
    EXPECT_EQ(Signals().back(), Signal(1, 2));
}

// One surface and no fallback: each frame leaves the channel idle with nothing on the
// board, and a select that comes mid-frame has no program's end to start it. The
// moment the channel is ready again must.
TEST_F(Engine, ASelectQueuedOnAnIdleChannelStartsWhenTheChannelIsReady)
{
    const struct {
        const char* name;
        ULONG midFrame; // the interrupt before the select
        ULONG ready; // the interrupt after it, 0 for the time-out
    } rows[] = {
        { "a frame's start, then its end", 1u << 3, 1u << 2 },
        { "a trigger, then the frame's end", 1u << 5, 1u << 2 },
        { "a trigger, then the time-out", 1u << 5, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a fresh channel, since the one before ended with a program running. The
        // engine is dropped before the board it uses is replaced.
        engine.reset();
        board = std::make_unique<TestChannelBoard>();
        engine = std::make_unique<CChannelEngine>(*board);
        // No fallback is named, so SetupIn's -1 stands. That is what lets the channel go idle once
        // its one surface is filled.
        SetupIn in;
        in.list[0] = board->AddProgram(0, 10, 1000);
        in.count = 1;
        in.timeOut = 50;
        Connect(0, 0);
        ASSERT_EQ(engine->ChannelSetup(5, &in, in.Length()), STATUS_SUCCESS);
        // A whole frame in one interrupt makes the channel ready again, and the drop then fills
        // surface 10. Nothing is left to run, yet the channel stays armed.
        Event((1u << 3) | (1u << 2));
        Drop();
        ASSERT_EQ(board->starts.size(), 1u) << "the filled surface leaves nothing to run";
        // The surface has to be free again, or the select below would be refused.
        ASSERT_EQ(Surface(0, 10, 0), STATUS_SUCCESS);

        Event(row.midFrame);
        ASSERT_EQ(Buffers(BuffersIn(0, 0, 0)), STATUS_SUCCESS);
        EXPECT_EQ(board->starts.size(), 1u) << "mid-frame, the select only queues";
        if (row.ready != 0)
            Event(row.ready);
        else
            kernel::AdvanceBy(60 * kMillisecond);
        // With no program on the board no run drop will come, so the step back to ready is the one
        // place the queued select can start from. That holds for the frame's end and for the
        // time-out, which falls due 50 ms into the 60.
        ASSERT_EQ(board->starts.size(), 2u) << "the ready channel runs the selected surface";
        EXPECT_EQ(board->starts[1].surface, 10);
        EXPECT_FALSE(board->starts[1].wait) << "started from the DPC";
        EXPECT_EQ(StateOf(10), 1u);

        // Its frame ends as any other, and a select on the ready channel starts at once.
        Event((1u << 3) | (1u << 2));
        Drop();
        EXPECT_EQ(StateOf(10), 2u);
        ASSERT_EQ(Surface(0, 10, 0), STATUS_SUCCESS);
        ASSERT_EQ(Buffers(BuffersIn(0, 0, 0)), STATUS_SUCCESS);
        // Started by the request itself this time, because the channel was ready when the select
        // came.
        EXPECT_EQ(board->starts.size(), 3u);
        EXPECT_TRUE(engine->Armed(0));
    }
}

// A queued select whose surface the client took back before the channel was ready
// starts nothing: the channel idles on until the next select.
TEST_F(Engine, AQueuedSelectWhoseSurfaceWasTakenBackStartsNothing)
{
    SetupIn in;
    in.list[0] = board->AddProgram(0, 10, 1000);
    in.count = 1;
    Connect(0, 0);
    ASSERT_EQ(engine->ChannelSetup(5, &in, in.Length()), STATUS_SUCCESS);
    Event((1u << 3) | (1u << 2));
    Drop();
    ASSERT_EQ(Surface(0, 10, 0), STATUS_SUCCESS);
    Event(1u << 3);
    ASSERT_EQ(Buffers(BuffersIn(0, 0, 0)), STATUS_SUCCESS);
    ASSERT_EQ(Surface(1, 10, 2), STATUS_SUCCESS); // set filled by the client
    Event(1u << 2);
    EXPECT_EQ(board->starts.size(), 1u);
    EXPECT_EQ(StateOf(10), 2u);
    ASSERT_EQ(Surface(0, 10, 0), STATUS_SUCCESS);
    ASSERT_EQ(Buffers(BuffersIn(0, 0, 0)), STATUS_SUCCESS);
    // The dropped select leaves nothing behind that blocks the channel: once the surface is free
    // again, a new select starts it directly.
    EXPECT_EQ(board->starts.size(), 2u) << "a select on the ready channel still starts it";
}

// Command 1 is refused while a program is running into the surface, and the state stays 1. Command
// 0 overrides even that, so it suits clean-up and not normal use.
TEST_F(Engine, SettingTheStateOfARunningSurfaceFails)
{
    ASSERT_EQ(ArmWith(2), STATUS_SUCCESS);
    EXPECT_EQ(Surface(1, 10, 2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StateOf(10), 1u);
    EXPECT_EQ(Surface(1, 11, 2), STATUS_SUCCESS);
    EXPECT_EQ(StateOf(11), 2u);
    EXPECT_EQ(Surface(0, 10, 0), STATUS_SUCCESS) << "a reset takes any state";
    EXPECT_EQ(StateOf(10), 0u);
    ULONG word = 0;
    EXPECT_EQ(Surface(2, 4096, 0, &word), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Surface(4, 10, 0, &word), STATUS_UNSUCCESSFUL);
    const lumaproto::SurfaceStatusIn in { .command = lumaproto::kSurfaceReadStamp, .surface = 10 };
    EXPECT_EQ(engine->SurfaceStatus(&in, sizeof in, &word, 4), STATUS_UNSUCCESSFUL)
        << "a stamp needs 8 bytes";
}

// ---------------------------------------------------------------- refusals

struct RefusalRow {
    // mutate gets a request that would arm and spoils one thing in it, so a refusal can come from
    // that alone. The lambdas capture nothing, which lets them convert to plain function pointers.
    const char* name;
    void (*mutate)(SetupIn& in, const LONG* programs);
};

// programs: 0, 1 surfaces of channel 0; 2 a surface of channel 1; 3 the fallback.
const RefusalRow kRefusals[] = {
    { "ChannelTwo", [](SetupIn& in, const LONG*) { in.channel = 2; } },
    { "NoPrograms", [](SetupIn& in, const LONG*) { in.count = 0; } },
    { "StartBeyondTheList", [](SetupIn& in, const LONG*) { in.start = 2; } },
    { "EventBitEight", [](SetupIn& in, const LONG*) { in.eventBit = 8; } },
    { "QueueSixtyFive", [](SetupIn& in, const LONG*) { in.queue = 65; } },
    { "AnIndexNamingNone", [](SetupIn& in, const LONG*) { in.list[1] = 99; } },
    { "ANegativeIndex", [](SetupIn& in, const LONG*) { in.list[0] = -1; } },
    { "AProgramOfTheOtherChannel", [](SetupIn& in, const LONG* p) { in.list[1] = p[2]; } },
    { "AProgramWithoutSurfaceListed", [](SetupIn& in, const LONG* p) { in.list[1] = p[3]; } },
    { "AFallbackNamingNone", [](SetupIn& in, const LONG*) { in.fallback = 99; } },
    { "AFallbackOfTheOtherChannel", [](SetupIn& in, const LONG* p) { in.fallback = p[2]; } },
    { "OperationSeven", [](SetupIn& in, const LONG*) { in.operation = 7; } },
    { "ConnectingSourceTwo",
        [](SetupIn& in, const LONG*) {
            in.operation = 2;
            in.source = 2;
        } },
    { "DisconnectingSourceThree",
        [](SetupIn& in, const LONG*) {
            in.operation = 3;
            in.source = 3;
        } },
    { "SettingQueueSixtyFive",
        [](SetupIn& in, const LONG*) {
            in.operation = 6;
            in.queue = 65;
        } },
};

class Refusals : public Engine, public ::testing::WithParamInterface<RefusalRow> { };

// A refused request must leave no trace: no start, no register write, no claimed surface, no queue
// and no program reference kept.
TEST_P(Refusals, ChangeNothing)
{
    const LONG programs[4] = { board->AddProgram(0, 10), board->AddProgram(0, 11), board->AddProgram(1, 12),
        board->AddProgram(0, -1) };
    SetupIn in;
    in.count = 2;
    in.list[0] = programs[0];
    in.list[1] = programs[1];
    in.fallback = programs[3];
    GetParam().mutate(in, programs);
    // The length is worked out after the change, so it fits the new count and the refusal is not
    // about the buffer's size.
    EXPECT_EQ(engine->ChannelSetup(5, &in, in.Length()), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(board->starts.empty());
    EXPECT_EQ(board->RegisterWrites(), 0u);
    EXPECT_FALSE(engine->Armed(0));
    EXPECT_EQ(StateOf(10), 0u);
    // -1 is what a channel has before a queue is set, so the queue named in the refused request
    // was not stored.
    EXPECT_EQ(engine->SignalQueueOf(0), -1) << "still without a queue";
    // Nothing was kept: the table's references are the only ones.
    board.reset();
    // The board went first this time, while the engine still existed. Had the refused request kept
    // a reference, its program would still be counted.
    EXPECT_EQ(g_programsAlive.load(), 0);
    // TearDown and the fixture expect a live pair, so both are built again, the board first
    // because the engine takes it.
    board = std::make_unique<TestChannelBoard>();
    engine = std::make_unique<CChannelEngine>(*board);
}

INSTANTIATE_TEST_SUITE_P(Engine, Refusals, ::testing::ValuesIn(kRefusals),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

// Two ways arming can fail with a well-formed request: the channel is armed already, or none of
// its surfaces is free. The second leaves the channel disarmed.
TEST_F(Engine, ArmingAnArmedChannelOrWithEverySurfaceBusyFails)
{
    ASSERT_EQ(ArmWith(1), STATUS_SUCCESS);
    SetupIn again;
    again.count = 1;
    // Table index 0 is the surface program ArmWith added. No fallback is named, so a busy surface
    // leaves nothing to start with.
    again.list[0] = 0;
    EXPECT_EQ(engine->ChannelSetup(5, &again, again.Length()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(board->starts.size(), 1u);
    SetupIn stop;
    stop.operation = 1;
    ASSERT_EQ(engine->ChannelSetup(5, &stop, stop.Length()), STATUS_SUCCESS);
    ASSERT_EQ(Surface(1, 10, 2), STATUS_SUCCESS);
    EXPECT_EQ(engine->ChannelSetup(5, &again, again.Length()), STATUS_UNSUCCESSFUL)
        << "its only surface is filled";
    EXPECT_FALSE(engine->Armed(0));
}

// ---------------------------------------------------------------- lifetime and failures

TEST_F(Engine, AListedProgramOutlivesItsTableSlotUntilTheChannelLetsGo)
{
    ASSERT_EQ(ArmWith(2), STATUS_SUCCESS);
    // Three programs: two with surfaces and the fallback.
    const int alive = g_programsAlive.load();
    board->RemoveProgram(0);
    board->RemoveProgram(1);
    EXPECT_EQ(g_programsAlive.load(), alive) << "the channel still lists them";
    // The removed programs still run to their ends and complete as positions 0 and 1, because the
    // channel works from its own list and does not look them up in the table again.
    Drop();
    Drop();
    EXPECT_EQ(Signals(), (std::vector<Signal> { { 1, 0 }, { 1, 1 } }));
    engine->Teardown(5);
    // Teardown gives back the channel's references. The two removed programs had no other and go
    // away; the fallback survives in its table slot.
    EXPECT_EQ(g_programsAlive.load(), alive - 2);
    EXPECT_FALSE(engine->Armed(0));
    EXPECT_EQ(board->connects.back(), 0x100u) << "the source is disconnected";
}

TEST_F(Engine, TeardownLeavesOtherOwnersChannels)
{
    ASSERT_EQ(ArmWith(2), STATUS_SUCCESS);
    // ArmWith armed the channel as owner 5, so the close of owner 6 must not touch it.
    engine->Teardown(6);
    EXPECT_TRUE(engine->Armed(0));
}

TEST_F(Engine, AFailedStartDisarmsAndFreesTheSurface)
{
    board->startStatus = STATUS_INSUFFICIENT_RESOURCES;
    // A failed first start is returned to the caller and undone: the channel is disarmed and the
    // surface it had claimed is free.
    EXPECT_EQ(ArmWith(2), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(engine->Armed(0));
    EXPECT_EQ(StateOf(10), 0u);
    board->startStatus = STATUS_SUCCESS;
    // Built by hand with the programs already in the table; ArmWith would add new ones and connect
    // the source a second time.
    SetupIn in;
    in.count = 2;
    in.list[0] = 0;
    in.list[1] = 1;
    ASSERT_EQ(engine->ChannelSetup(5, &in, in.Length()), STATUS_SUCCESS);
    board->startStatus = STATUS_INSUFFICIENT_RESOURCES;
    // The drop completes surface 10 before the restart is tried. So 10 stays filled with its
    // frame, and 11, claimed for the start that failed, is freed.
    Drop(); // the DPC's restart fails
    EXPECT_FALSE(engine->Armed(0));
    EXPECT_EQ(StateOf(11), 0u);
    EXPECT_EQ(StateOf(10), 2u);
}

// Once the board is gone its registers must not be touched, but the engine's own records still
// have to be put in order.
TEST_F(Engine, AGoneBoardDisarmsWithoutRegisterWritesAndStartsNothing)
{
    ASSERT_EQ(ArmWith(2), STATUS_SUCCESS);
    const size_t writes = board->RegisterWrites();
    board->gone = true;
    // Owner 0 did not arm this channel; with the second argument true it is torn down all the
    // same.
    engine->Teardown(0, true);
    // Neither a stop nor a disconnect was added, where an ordinary teardown disconnects the
    // source.
    EXPECT_EQ(board->RegisterWrites(), writes);
    EXPECT_FALSE(engine->Armed(0));
    EXPECT_EQ(StateOf(10), 0u);
    SetupIn in;
    in.count = 2;
    in.list[0] = 0;
    in.list[1] = 1;
    // Arming is refused with its own status and not the general failure, and the surface stays
    // free. The one start on record is the first arming, before the board went.
    EXPECT_EQ(engine->ChannelSetup(5, &in, in.Length()), STATUS_NO_SUCH_DEVICE);
    EXPECT_FALSE(engine->Armed(0));
    EXPECT_EQ(StateOf(10), 0u);
    EXPECT_EQ(board->starts.size(), 1u);
}

} // namespace
} // namespace framework::test
