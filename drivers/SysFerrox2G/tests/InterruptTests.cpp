// The board's interrupt routine on a simulated board: each cause the board raises is
// acknowledged where the board says, so its status falls and its line drops.
#include "Fxb2Fixture.h"

#include <kernel/Verifier.h>

namespace fxb2::test {
namespace {

class Interrupts : public Fxb2Test { };

TEST_F(Interrupts, EachCauseIsAcknowledgedAndTheLineDrops)
{
    simfx2g::Ferrox2gBoard& board = Plug();
    Load();
    ConfigureFpga(board);
    const struct {
        const char* what;
        void (*raise)(simfx2g::Ferrox2gBoard&);
    } cases[] = {
        { "events of source 1", [](simfx2g::Ferrox2gBoard& b) { b.RaiseSourceEvents(1, 0x0C); } },
        { "a channel's program ended",
            [](simfx2g::Ferrox2gBoard& b) {
                b.StartProgram(0);
                b.StopProgram(0);
            } },
        { "serial port 0", [](simfx2g::Ferrox2gBoard& b) { b.RaiseSerial(0); } },
        { "serial port 1", [](simfx2g::Ferrox2gBoard& b) { b.RaiseSerial(1); } },
        { "status word A", [](simfx2g::Ferrox2gBoard& b) { b.RaiseStatusA(0x40); } },
        { "status word B", [](simfx2g::Ferrox2gBoard& b) { b.RaiseStatusB(0x80); } },
        { "a bridge event", [](simfx2g::Ferrox2gBoard& b) { b.RaiseBridgeEvent(0); } },
    };
    for (const auto& c : cases) {
        // A cause left standing would keep the line up: the host reports the storm.
        kernel::FaultRecorder recorder;
        c.raise(board);
        kernel::Pump();
        EXPECT_EQ(board.InterruptStatus(), 0u) << c.what;
        EXPECT_TRUE(recorder.Faults().empty()) << c.what << ": " << recorder.Faults().front().detail;
    }
}

} // namespace
} // namespace fxb2::test
