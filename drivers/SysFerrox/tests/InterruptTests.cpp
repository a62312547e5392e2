// The interrupt routine on a line the board shares with a test board: what the bridge's
// interrupt register and the board's status say decides whether the routine claims the
// interrupt, and each cause it claims is acknowledged where the board says, so the line
// drops; a cause of the other board is left to it.
#include "Fx1gFixture.h"

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <kernel/Verifier.h>
#include <simpci/TestBoard.h>
#include <testboard/TestBoardRegisters.h>

namespace fx1g::test {
namespace {

using namespace regblock;

class Interrupts : public Fx1gTest { };

TEST_F(Interrupts, TheRoutineClaimsItsBoardsCausesOnlyAndAcknowledgesEach)
{
    simfx1g::Ferrox1gBoard& board = Plug();
    simpci::TestBoard other;
    bus.Plug(other, 6, 0, 3); // the line of the board in slot 1
    Load();
    HANDLE device = Open(0);
    ASSERT_TRUE(drivertesting::ApplyFx1gBitstream(device));
    using Raise = std::function<void()>;
    const auto bridgeEvents = [&] {
        auto value = board.Window(0)->Read(RB_REG_INTERRUPT, 4);
        return value.value_or(0) & (RB_INT_BOARD | RB_INT_DMA0_DONE);
    };
    const struct {
        const char* name;
        Raise raise;
        bool ours;
    } cases[] = {
        { "events of source 2 (0x68 bit 15, 0x3000 bit 2)", [&] { board.RaiseSourceEvents(2, 0x08); }, true },
        { "serial port 0's request", [&] { board.RaiseSerial(0); }, true },
        { "serial port 1's end", [&] { board.RaiseSerialDone(1); }, true },
        { "status word A", [&] { board.RaiseStatusA(0x40); }, true },
        { "status word B", [&] { board.RaiseStatusB(0x20); }, true },
        { "the write engine ready with nothing to write",
            [&] { board.Window(1)->Write(bwe::BWE_ASK_READY.request, 4, 1); }, true },
        { "DMA channel 0 done (0x68 bit 21)", [&] { board.RaiseDma0Done(); }, true },
        { "the other board",
            [&] {
                other.Window(0)->Write(testboard::TB_REG_INT_ENABLE, 4, testboard::TB_INT_SOFTWARE);
                other.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
            },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::FaultRecorder recorder;
        c.raise();
        kernel::Pump();
        EXPECT_EQ(board.InterruptStatus(), 0u);
        EXPECT_EQ(bridgeEvents(), 0u) << "nothing of the board's left standing";
        if (c.ours) {
            EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        } else {
            ASSERT_FALSE(recorder.Faults().empty()) << "nobody claims the other board's cause";
            EXPECT_NE(recorder.Faults().front().detail.find("no ISR claims it"), std::string::npos);
            other.Window(0)->Write(testboard::TB_REG_INT_STATUS, 4, testboard::TB_INT_SOFTWARE);
        }
    }
}

} // namespace
} // namespace fx1g::test
