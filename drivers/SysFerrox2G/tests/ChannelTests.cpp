// The channel engine on a simulated fxb2 board, driven as user mode drives it: the
// sim's causes (event bytes, run drops, status words) become the signals popped
// through 0x805; 0xC03's refusals; channels torn down at close and on removal.
#include "ChannelFixture.h"

#include <kernel/Verifier.h>

namespace fxb2::test {
namespace {

using namespace lumaproto;

class Channels : public ChannelFixture { };

// Status words carry no channel number, so arming alone decides who hears them. The word raised
// before arming must also not be kept: the queue after Arm holds exactly two signals, 18 for word
// A and 19 for word B, each with the raised word as its value.
TEST_F(Channels, StatusWordsReachArmedChannelsOnly)
{
    kernel::FaultRecorder recorder;
    sim->RaiseStatusA(0x40);
    kernel::Pump();
    EXPECT_TRUE(PopAll().empty()) << "no channel is armed";

    Arm(1, { 5 });
    // A and B are pumped one at a time, which fixes their order in the queue for the comparison
    // below.
    sim->RaiseStatusA(0x40);
    kernel::Pump();
    sim->RaiseStatusB(0x80);
    kernel::Pump();
    EXPECT_EQ(PopAll(), (std::vector<Signal> { { 18, 0x40, 0 }, { 19, 0x80, 0 } }));
    EXPECT_TRUE(recorder.Faults().empty());
}

// Walks channel 0 through one frame and beyond. The steps share one armed channel, so their order
// matters: each relies on the state the one before it left.
TEST_F(Channels, SourceEventsAndRunDropsBecomeTheEnginesSignals)
{
    kernel::FaultRecorder recorder;
    // Lines of 1000 bytes make the counter easy to follow: a channel status of 3000 is three whole
    // lines.
    Arm(0, { 3, 4 }, 1000);
    // Channel 0 owns the low ten bits of the register, channel 1 the same layout ten bits higher.
    // The default event bit 2 gives 0x100 | 0x4 = 0x104 here.
    EXPECT_EQ(RunEnable() & 0x3FF, 0x100u | 1u << 2) << "run bit and the event enable of bit 2";
    Connect(0, 0);
    EXPECT_EQ(sim->RegisterWindow().Value(fx2g::FX2G_REG_EVENT_SOURCE2), 0x4555u);

    struct Step {
        const char* what;
        void (*cause)(simfx2g::Ferrox2gBoard&);
        std::vector<Signal> signals;
    };
    const Step steps[] = {
        { "start of frame", [](simfx2g::Ferrox2gBoard& b) { b.RaiseSourceEvents(0, 1u << 3); },
            { { 0, 0, 0 } } },
        { "end of frame with a counter report",
            [](simfx2g::Ferrox2gBoard& b) {
                // The status is set before the event is raised, so the report flag and the count
                // are in place whenever the interrupt gets handled. Signal 4 carries the raw 3000,
                // not lines.
                b.SetChannelStatus(0, fx2g::FX2G_CHANNEL_COUNTER_REPORT, 3000);
                b.RaiseSourceEvents(0, 1u << 2);
            },
            { { 6, 0, 0 }, { 4, 3000, 0 } } },
        { "event bit 0 while the frame is pending is held",
            [](simfx2g::Ferrox2gBoard& b) { b.RaiseSourceEvents(0, 1u << 0); }, {} },
        { "the run drop completes position 0, then the held 15",
            [](simfx2g::Ferrox2gBoard& b) {
                // The report flag is gone now, so no signal 4 is due. The completion gives
                // position 0 and 3000 / 1000 = 3 lines, and the 15 held since the previous step
                // must come after it.
                b.SetChannelStatus(0, 0, 3000);
                b.StopProgram(0);
            },
            { { 1, 0, 3 }, { 15, 0, 0 } } },
        { "a trigger", [](simfx2g::Ferrox2gBoard& b) { b.RaiseSourceEvents(0, 1u << 5); },
            { { 16, 0, 0 }, { 8, 0, 0 } } },
        { "a second trigger posts no 16", [](simfx2g::Ferrox2gBoard& b) { b.RaiseSourceEvents(0, 1u << 5); },
            {} },
        { "events of an unconnected source are dropped",
            [](simfx2g::Ferrox2gBoard& b) { b.RaiseSourceEvents(1, 0xFF); }, {} },
    };
    // Popping until the queue is empty after each step keeps a surplus signal from being blamed on
    // a later one.
    for (const Step& step : steps) {
        step.cause(*sim);
        kernel::Pump();
        EXPECT_EQ(PopAll(), step.signals) << step.what;
    }
    // Stopping the program cleared its run; the bit is set again because the list has a second
    // program, for surface 4, to go on with.
    EXPECT_NE(RunEnable() & 0x100, 0u) << "the completion started the next program";
    EXPECT_TRUE(recorder.Faults().empty());
}

TEST_F(Channels, AFrameThatDoesNotEndInTimeGivesTheTimeOut)
{
    // The request is built by hand because Arm leaves the time-out at its default of -1. The
    // channel stays 0, the one that Connect names below.
    SetupIn in;
    in.queue = queue;
    in.timeOut = 5;
    in.list[0] = AddProgram(0, 2);
    ASSERT_EQ(Setup(in), ERROR_SUCCESS);
    Connect(0, 0);
    sim->RaiseSourceEvents(0, 1u << 3);
    kernel::Pump();
    EXPECT_EQ(PopAll(), (std::vector<Signal> { { 0, 0, 0 } }));
    // The clock counts nanoseconds: 4 ms pass without a signal, and the next 2 ms bring the total
    // to 6, past the time-out of 5.
    clock.AdvanceBy(4'000'000);
    kernel::Pump();
    EXPECT_TRUE(PopAll().empty()) << "4 ms of 5";
    clock.AdvanceBy(2'000'000);
    kernel::Pump();
    EXPECT_EQ(PopAll(), (std::vector<Signal> { { 10, 2, 0 } })) << "acquiring when the time ran out";
}

TEST_F(Channels, AStartOnOneChannelLeavesTheOtherRunning)
{
    // Both channels post to the same queue, so a completion wrongly given to channel 0 would show
    // up as a second signal.
    Arm(0, { 1 });
    Arm(1, { 2 });
    EXPECT_EQ(RunEnable() & (0x100u | 0x100u << 10), 0x100u | 0x100u << 10);
    sim->StopProgram(1);
    kernel::Pump();
    std::vector<Signal> popped = PopAll();
    ASSERT_EQ(popped.size(), 1u);
    EXPECT_EQ(popped[0][0], 1u) << "only channel 1 completed";
}

TEST_F(Channels, CounterRequestsReadTheChannelsRegisters)
{
    Arm(1, { 6 }, 1000);
    // 4500 bytes at 1000 a line round down to 4. Channel 0 gets a different count, so that reading
    // the wrong channel's register would show, and without a line length it must answer 0 instead
    // of dividing.
    sim->SetChannelStatus(1, 0, 4500);
    sim->SetChannelStatus(0, 0, 9000);
    std::vector<std::uint8_t> out(4);
    ASSERT_EQ(Call(device, Code(kChannelCounter), Words({ 1, 0, 0 }), out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), 4u) << "whole lines of channel 1's counter";
    ASSERT_EQ(Call(device, Code(kChannelCounter), Words({ 0, 0, 0 }), out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), 0u) << "channel 0 has no program: no line length";
    EXPECT_EQ(Call(device, Code(kChannelCounter), Words({ 2, 0, 0 }), out), ErrorOf(STATUS_UNSUCCESSFUL));

    // Filled with 0xEE first, so the zeros expected below must have been written by the request.
    std::vector<std::uint8_t> statistics(12, 0xEE);
    ASSERT_EQ(Call(device, Code(kChannelStatistics), Words({ 1 }), statistics), ERROR_SUCCESS);
    EXPECT_EQ(statistics, std::vector<std::uint8_t>(12, 0)) << "fxb2 measures nothing at frame end";
    EXPECT_EQ(Call(device, Code(kChannelStatistics), Words({ 2 }), statistics), ErrorOf(STATUS_UNSUCCESSFUL));
}

TEST_F(Channels, RefusedSetupsChangeNothing)
{
    const int own = AddProgram(0, 9);
    const int other = AddProgram(1, 10);
    const int none = AddProgram(0, -1);
    struct Case {
        const char* what;
        SetupIn in;
    };
    // Starts from a request that could arm channel 0 and changes it for one case, so a refusal can
    // be traced to that change. For the empty list, Bytes still sends one entry, which leaves the
    // count as the reason and not a short buffer.
    auto with = [&](auto change) {
        SetupIn in;
        in.queue = queue;
        in.list[0] = own;
        change(in);
        return in;
    };
    const Case cases[] = {
        { "channel 2", with([](SetupIn& in) { in.channel = 2; }) },
        { "queue 65", with([](SetupIn& in) { in.queue = 65; }) },
        { "event bit 8", with([](SetupIn& in) { in.eventBit = 8; }) },
        { "empty list", with([](SetupIn& in) { in.count = 0; }) },
        { "start past the list", with([](SetupIn& in) { in.start = 1; }) },
        { "an index naming no program", with([](SetupIn& in) { in.list[0] = 4000; }) },
        { "a program of the other channel", with([&](SetupIn& in) { in.list[0] = other; }) },
        { "a program without a surface listed", with([&](SetupIn& in) { in.list[0] = none; }) },
        { "a fallback naming no program", with([](SetupIn& in) { in.fallback = 4000; }) },
        { "connect source 2", with([](SetupIn& in) {
             in.operation = 2;
             in.source = 2;
         }) },
        { "operation 7", with([](SetupIn& in) { in.operation = 7; }) },
    };
    sim->RegisterWindow().EnableLog(true);
    for (const Case& c : cases) {
        // Cleared for each case so that a write is reported under its own name. The log is read
        // after both Armed calls, so it covers their requests too.
        sim->RegisterWindow().ClearLog();
        EXPECT_EQ(Setup(c.in), ErrorOf(STATUS_UNSUCCESSFUL)) << c.what;
        EXPECT_FALSE(Armed(0)) << c.what;
        EXPECT_FALSE(Armed(1)) << c.what;
        for (const simpci::Access& access : sim->RegisterWindow().Log())
            EXPECT_NE(access.kind, simpci::Access::Kind::Write)
                << c.what << " wrote 0x" << std::hex << access.offset;
    }
    // The indexes still name their programs: no refused request used one up or released it.
    EXPECT_EQ(ReleaseProgram(own), ERROR_SUCCESS);
    EXPECT_EQ(ReleaseProgram(other), ERROR_SUCCESS);
    EXPECT_EQ(ReleaseProgram(none), ERROR_SUCCESS);
}

// A channel that was never given a queue has none: a post to it (0x80F operation 0)
// reaches every queue as {signal, 2, channel}, not queue 0 with the caller's words.
TEST_F(Channels, APostToChannelsWithoutAQueueReachesEveryQueue)
{
    HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    RegisterEventIn registration { reinterpret_cast<std::uint64_t>(second) };
    std::vector<std::uint8_t> in(sizeof registration), out(4);
    std::memcpy(in.data(), &registration, sizeof registration);
    ASSERT_EQ(Call(device, Code(kRegisterEvent), in, out), ERROR_SUCCESS);
    std::uint32_t other = WordOf(out);
    ASSERT_NE(other, queue);

    // Signal 9 with the words 7, 5 and 3, none of which may arrive. Neither channel has a queue,
    // so each queue gets one entry for channel 0 and one for channel 1.
    const PostSignalIn post { 0, 9, 7, 5, 3 };
    in.resize(sizeof post);
    std::memcpy(in.data(), &post, sizeof post);
    std::vector<std::uint8_t> none;
    ASSERT_EQ(Call(device, Code(kPostSignal), in, none), ERROR_SUCCESS);

    const std::vector<Signal> expected { { 9, 2, 0 }, { 9, 2, 1 } };
    EXPECT_EQ(PopAll(), expected) << "queue " << queue;
    // PopAll reads the queue named by the member, so the swap points it at the second queue and
    // the next one restores it.
    std::swap(queue, other);
    EXPECT_EQ(PopAll(), expected) << "queue " << queue;
    std::swap(queue, other);
    CloseHandle(second);
}

TEST_F(Channels, CloseStopsTheOwnersChannelAndDisconnectsItsSource)
{
    Arm(0, { 1 });
    Connect(0, 1);
    Close(device);
    // Armed and TearDown work through this member, so it must hold an open handle again.
    device = Open(0);
    EXPECT_FALSE(Armed(0));
    EXPECT_EQ(RunEnable() & 0x100, 0u) << "the stop bit ended the program";
    EXPECT_EQ(sim->RegisterWindow().Value(fx2g::FX2G_REG_EVENT_SOURCE2), 0x8AAAu << 16);
    sim->StopProgram(0);
    kernel::Pump(); // a late drop of a disarmed channel completes nothing
}

TEST_F(Channels, SurpriseRemovalDisarmsWithoutRegisterWrites)
{
    kernel::FaultRecorder recorder;
    Arm(0, { 1, 2 });
    Arm(1, { 3 });
    Connect(0, 0);
    // Logging starts after the arming, whose own register writes are expected and would only
    // clutter the log.
    sim->RegisterWindow().EnableLog(true);
    sim->RegisterWindow().ClearLog();
    // The board leaves the bus before the host tells the driver, so register accesses made during
    // the removal would be logged as dropped.
    sim->SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    for (const simpci::Access& access : sim->RegisterWindow().Log())
        EXPECT_NE(access.kind, simpci::Access::Kind::Dropped) << "0x" << std::hex << access.offset;
    std::vector<std::uint8_t> out;
    // The handle is still open, but requests now fail with the status of a missing device, not the
    // STATUS_UNSUCCESSFUL that a bad request gets.
    SetupIn in;
    in.operation = 1;
    EXPECT_EQ(Call(device, Code(kChannelSetup), in.Bytes(), out), ErrorOf(STATUS_NO_SUCH_DEVICE));
    in.operation = 0;
    in.queue = queue;
    EXPECT_EQ(Call(device, Code(kChannelSetup), in.Bytes(), out), ErrorOf(STATUS_NO_SUCH_DEVICE));
    Close(device);
    device = INVALID_HANDLE_VALUE;
    // Compared with an empty total and not with baseline, which was taken with the board loaded
    // and so includes what the driver held for it.
    EXPECT_EQ(Total(Pool()), PoolTotal {}) << "the last close removed the board with all it held";
    EXPECT_TRUE(recorder.Faults().empty());
}

} // namespace
} // namespace fxb2::test
