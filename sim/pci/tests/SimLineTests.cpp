// Level interrupt lines: shared by functions, driven by the board's status and
// enable registers, heard by listeners that may call straight back into the board.
#include "SimFixture.h"

#include <vector>

using namespace testboard;

namespace simpci::testing {
namespace {

// Puts two boards on one interrupt line and checks when the line rises and falls. A board drives
// the line while an enabled status bit is set and its command register allows it; the line stays
// up until no board drives it. The fixture's listener records each change of level in heard, so
// tests can check the edges as well as the current level.
class SimSharedLine : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        // Same line number as the first board, which is what makes the two share one line object.
        bus.Plug(second, 4, 0, 11);
        id = board.Line()->AddListener([this](bool level) { heard.push_back(level); });
    }
    // The listener captures this fixture, so it must go before the fixture does.
    void TearDown() override { board.Line()->RemoveListener(id); }

    static void Raise(kernel::RegisterWindow* w)
    {
        // Enabled before the doorbell, so the edge comes from the doorbell write.
        EXPECT_TRUE(w->Write(TB_REG_INT_ENABLE, 4, TB_INT_SOFTWARE));
        EXPECT_TRUE(w->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_RAISE));
    }
    static void Acknowledge(kernel::RegisterWindow* w)
    {
        EXPECT_TRUE(w->Write(TB_REG_INT_STATUS, 4, TB_INT_SOFTWARE));
    }

    TestBoard second { 0x0200 };
    kernel::InterruptLine::ListenerId id = 0;
    std::vector<bool> heard;
};

TEST_F(SimSharedLine, StaysUpWhileAnyFunctionDrivesIt)
{
    ASSERT_EQ(board.Line(), second.Line());
    Raise(board.Window(0));
    Raise(second.Window(0));
    EXPECT_TRUE(board.Line()->IsAsserted());
    Acknowledge(board.Window(0));
    EXPECT_TRUE(board.Line()->IsAsserted()) << "the second function still drives it";
    Acknowledge(second.Window(0));
    EXPECT_FALSE(board.Line()->IsAsserted());
    EXPECT_EQ(heard, (std::vector<bool> { true, false })) << "one edge each way, no repeats";
}

TEST_F(SimSharedLine, EnableMaskAndIntxDisableGateTheLevel)
{
    Write(TB_REG_DOORBELL, TB_DOORBELL_RAISE);
    EXPECT_FALSE(board.Line()->IsAsserted()) << "status without enable";
    Write(TB_REG_INT_ENABLE_SET, TB_INT_SOFTWARE);
    EXPECT_TRUE(board.Line()->IsAsserted());
    // The status bit stays set through all of this; only the gates change, so the line comes back
    // at line enable without a new doorbell.
    EXPECT_TRUE(board.WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_INTX_DISABLE));
    EXPECT_FALSE(board.Line()->IsAsserted());
    EXPECT_TRUE(board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE));
    EXPECT_TRUE(board.Line()->IsAsserted());
    Write(TB_REG_INT_ENABLE_CLEAR, TB_INT_SOFTWARE);
    EXPECT_FALSE(board.Line()->IsAsserted());
    EXPECT_EQ(heard, (std::vector<bool> { true, false, true, false }));
}

// What an ISR does: on the edge, read the status of each function on the line and
// acknowledge what it finds. It runs inside the listener, as the kernel runs it.
TEST_F(SimSharedLine, ListenerMayServiceTheBoardsFromInside)
{
    std::vector<std::uint32_t> serviced;
    auto isr = board.Line()->AddListener([&](bool level) {
        // The acknowledgement below drops the line, which calls this listener again with a low
        // level; there is nothing to service then.
        if (!level)
            return;
        // A shared line does not tell who raised it, so both boards are asked; the first one reads
        // 0 and is skipped.
        for (kernel::RegisterWindow* w : { board.Window(0), second.Window(0) }) {
            std::uint32_t status = w->Read(TB_REG_INT_STATUS, 4).value_or(0);
            if (status) {
                serviced.push_back(status);
                w->Write(TB_REG_INT_STATUS, 4, status);
            }
        }
    });
    Raise(second.Window(0));
    // Already low when Raise returns: the listener ran and acknowledged during the doorbell write.
    EXPECT_FALSE(board.Line()->IsAsserted());
    EXPECT_EQ(serviced, (std::vector<std::uint32_t> { TB_INT_SOFTWARE }));
    EXPECT_EQ(heard, (std::vector<bool> { true, false }));
    board.Line()->RemoveListener(isr);
}

TEST_F(SimSharedLine, UnpluggingReleasesTheLine)
{
    Raise(second.Window(0));
    EXPECT_TRUE(board.Line()->IsAsserted());
    // The status is never acknowledged; unplugging alone must withdraw the board's drive and its
    // address range.
    bus.Unplug(second);
    EXPECT_FALSE(board.Line()->IsAsserted());
    unsigned bar = 0;
    EXPECT_EQ(kernel::HardwareBus::Instance().FindByBusAddress(second.Bar(0).busAddress, bar), nullptr);
}

} // namespace
} // namespace simpci::testing
