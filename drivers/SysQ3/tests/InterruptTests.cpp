// The interrupt routine on a configured board whose line it shares with a test board:
// each (bridge, engine) cause is claimed and acknowledged where the board says, so the
// line drops; what it records reaches the channel DPC. The test board's own interrupts
// are left to its driver.
#include "Q3Fixture.h"

#include <kernel/Verifier.h>
#include <simpci/TestBoard.h>
#include <testboard/TestBoardRegisters.h>

namespace q3::test {
namespace {

class Interrupts : public Q3Test { };

TEST_F(Interrupts, EachCauseIsClaimedAndAcknowledged)
{
    HANDLE device = StartConfigured();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    simq3::Q3Board& board = *boards[0];
    const struct {
        const char* what;
        std::function<void()> raise;
        unsigned engine;
    } cases[] = {
        { "even channel's events", [&] { board.RaiseChannelEvents(0, 0x0E); }, 0 },
        { "odd channel's events", [&] { board.RaiseChannelEvents(1, 0x21); }, 0 },
        { "engine 1's channel", [&] { board.RaiseChannelEvents(2, 0x02); }, 1 },
        { "status word A", [&] { board.RaiseStatusA(0); }, 0 },
        { "status word B", [&] { board.RaiseStatusB(0); }, 0 },
        { "engine 1's status word B", [&] { board.RaiseStatusB(1); }, 1 },
        { "a program's end (bridge DMA 0)", [&] { board.CompleteProgram(0); }, 0 },
        { "a program's end (bridge DMA 1)", [&] { board.CompleteProgram(3); }, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.engine >= model->engines)
            continue;
        // A cause left standing would keep the line up: the host reports the storm.
        kernel::FaultRecorder recorder;
        c.raise();
        kernel::Pump();
        EXPECT_EQ(board.InterruptStatus(0), 0u);
        EXPECT_EQ(board.InterruptStatus(1), 0u);
        EXPECT_FALSE(board.Line()->IsAsserted());
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
    }
}

// A test board on the same line, whose driver is not loaded: its cause is not this
// routine's (it stays raised, and the host reports the line nobody claims), while this
// board's own causes beside it are still served.
TEST_F(Interrupts, ASharedLineIsClaimedOnlyForThisBoard)
{
    HANDLE device = StartConfigured();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    simq3::Q3Board& board = *boards[0];
    simpci::TestBoard other;
    bus.Plug(other, 7, 0, 3); // board 0's line
    ASSERT_EQ(board.Line(), other.Line());

    board.RaiseChannelEvents(1, 0x04);
    kernel::Pump();
    EXPECT_EQ(board.InterruptStatus(0), 0u) << "this board's cause was served";

    kernel::FaultRecorder recorder;
    ASSERT_TRUE(other.Window(0)->Write(testboard::TB_REG_INT_ENABLE, 4, testboard::TB_INT_SOFTWARE));
    ASSERT_TRUE(other.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE));
    kernel::Pump();
    EXPECT_EQ(other.Window(0)->Read(testboard::TB_REG_INT_STATUS, 4).value_or(0), testboard::TB_INT_SOFTWARE)
        << "the other board's was left alone";
    bool storm = false;
    for (const auto& fault : recorder.Faults())
        storm = storm || fault.rule == kernel::rule::kInterruptStorm;
    EXPECT_TRUE(storm) << "nobody claimed the other board's line";
    ASSERT_TRUE(other.Window(0)->Write(testboard::TB_REG_INT_STATUS, 4, testboard::TB_INT_ALL));
    bus.Unplug(other);
}

} // namespace
} // namespace q3::test
