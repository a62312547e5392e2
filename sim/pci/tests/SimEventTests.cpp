// Device events on the virtual clock: due in order, never early, deterministic.
#include "SimFixture.h"

#include <kernel/Verifier.h>

#include <string>
#include <vector>

using namespace testboard;

namespace simpci::testing {
namespace {

using SimDeviceEvents = SimBoardTest;

TEST_F(SimDeviceEvents, TimersFireAtTheirDeadlineAndNotBefore)
{
    Write(TB_REG_INT_ENABLE, TB_INT_TIMER);
    Write(TB_REG_TIMER, 50); // microseconds
    EXPECT_EQ(kernel::HardwareBus::Instance().NextDeadline(), clock.Now() + 50'000);
    Advance(49'999);
    EXPECT_EQ(Read(TB_REG_INT_STATUS), 0u);
    EXPECT_FALSE(board.Line()->IsAsserted());
    Advance(1);
    EXPECT_EQ(Read(TB_REG_INT_STATUS), TB_INT_TIMER);
    EXPECT_TRUE(board.Line()->IsAsserted());
    EXPECT_EQ(kernel::HardwareBus::Instance().NextDeadline(), INT64_MAX);
}

// A fixed script of register writes and clock steps; its event log must not depend
// on anything but the script.
std::vector<std::string> RunScript()
{
    win32::VirtualClock clock { 5'000 };
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard a;
    TestBoard b { 0x0200 };
    bus.Plug(a, 1, 0, 5);
    bus.Plug(b, 2, 0, 5);
    kernel::RegisterWindow* wa = a.Window(0);
    kernel::RegisterWindow* wb = b.Window(0);
    wa->Write(TB_REG_TIMER, 4, 30);
    wb->Write(TB_REG_TIMER, 4, 10);
    wa->Write(TB_REG_TIMER, 4, 10); // same deadline as b's: queued later, runs later
    wb->Write(TB_REG_DMA_LENGTH, 4, 0);
    wb->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_DMA_TO_HOST);
    for (int step = 0; step < 8; ++step) {
        clock.AdvanceBy(5'000);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
        if (step == 2)
            wa->Write(TB_REG_TIMER, 4, 1);
    }
    return bus.Events().Log();
}

TEST(SimDeviceEventScript, RunTwiceGivesOneLog)
{
    kernel::FaultRecorder recorder; // the zero-length DMA with bus mastering off is refused
    auto first = RunScript();
    auto second = RunScript();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first,
        (std::vector<std::string> { "15000 5ab0:0001 at 00:02.0 timer", "15000 5ab0:0001 at 00:01.0 timer",
            "15000 5ab0:0001 at 00:02.0 dma to host", "21000 5ab0:0001 at 00:01.0 timer",
            "35000 5ab0:0001 at 00:01.0 timer" }));
}

TEST_F(SimDeviceEvents, UnpluggedBoardsLeaveNoEventsBehind)
{
    {
        TestBoard passing { 0x0300 };
        bus.Plug(passing, 5, 0, 12);
        passing.Window(0)->Write(TB_REG_TIMER, 4, 5);
        EXPECT_EQ(bus.Events().Pending(), 1u);
    }
    EXPECT_EQ(bus.Events().Pending(), 0u);
    Advance(10'000);
}

} // namespace
} // namespace simpci::testing
