// The block-write engine's protocols as one table: each row's driver steps (enable,
// read ready, acknowledge, start a block, feed its words) on the generic test board,
// the line raised only while enabled and ready, and the block landing whole.
#include <chips/BlockWriteRegisters.h>
#include <kernel/Hardware.h>
#include <simchips/BlockWriterTestBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simchips::testing {
namespace {

using namespace bwe;

class BlockWriteProtocols : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        bus.Plug(board, 4, 0, 9);
        ASSERT_TRUE(board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE));
    }
    const BlockWriteProtocol& Protocol() const { return BWE_PROTOCOLS[GetParam()]; }
    std::uint32_t Read(std::uint32_t offset)
    {
        std::uint32_t value = 0;
        EXPECT_TRUE(board.WindowAt(2)->Read(offset, 4, value));
        return value;
    }
    void Write(std::uint32_t offset, std::uint32_t value)
    {
        EXPECT_TRUE(board.WindowAt(2)->Write(offset, 4, value));
    }
    bool Ready() { return (Read(Protocol().status) & Protocol().ready) != 0; }
    // Whether acknowledging takes ready: not where withdrawing the ask is the
    // acknowledgement (ready then drops only when a block starts).
    bool AcknowledgeTakesReady() const { return Protocol().acknowledge != BlockWriteAcknowledge::Withdraw; }
    void Acknowledge()
    {
        switch (Protocol().acknowledge) {
        case BlockWriteAcknowledge::ReadRequest:
            Read(Protocol().request);
            break;
        case BlockWriteAcknowledge::WriteStatus:
            Write(Protocol().status, Protocol().ready);
            break;
        case BlockWriteAcknowledge::Withdraw:
            Write(Protocol().request, Protocol().disable);
            break;
        }
    }
    bool Line() { return board.Line() != nullptr && board.Line()->IsAsserted(); }
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    void Start(std::uint32_t address, const std::vector<std::uint32_t>& words)
    {
        Write(Protocol().address, address);
        Write(Protocol().length, static_cast<std::uint32_t>(4 * words.size()));
        for (std::uint32_t word : words)
            EXPECT_TRUE(board.WindowAt(3)->Write(BWE_DATA_PORT, 4, word));
    }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    BlockWriterTestBoard board { GetParam() };
};

TEST_P(BlockWriteProtocols, TheDriversStepsWriteBlocksOneAtATime)
{
    std::uint32_t subsystem = 0;
    ASSERT_TRUE(board.ReadConfig(0x2E, 2, subsystem));
    EXPECT_EQ(subsystem, BWE_TEST_SUBSYSTEM_ID + GetParam()) << "the board names its protocol";
    EXPECT_TRUE(Ready()) << "idle at reset";
    EXPECT_FALSE(Line()) << "nobody asked";
    Write(Protocol().request, Protocol().enable);
    EXPECT_TRUE(Line()) << "asked and ready";
    Write(Protocol().request, Protocol().disable);
    EXPECT_FALSE(Line()) << "the ask withdrawn";
    EXPECT_TRUE(Ready()) << "withdrawing takes no ready";

    Acknowledge();
    EXPECT_EQ(Ready(), !AcknowledgeTakesReady()) << "acknowledged";
    Start(0x100, { 1, 2, 3 });
    EXPECT_FALSE(Ready()) << "a block under way";
    Write(Protocol().request, Protocol().enable);
    EXPECT_FALSE(Line()) << "a block under way is not ready";
    Advance(BWE_TRANSFER_TIME_NS);
    EXPECT_TRUE(Ready());
    EXPECT_TRUE(Line()) << "the block finished while asked";
    Write(Protocol().request, Protocol().disable);

    Acknowledge();
    Start(0x200, { 4 });
    Advance(BWE_TRANSFER_TIME_NS);
    EXPECT_TRUE(Ready());
    EXPECT_FALSE(Line()) << "finished unasked: ready shows, the line stays low";

    const auto blocks = board.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].address, 0x100u);
    EXPECT_EQ(blocks[0].words, (std::vector<std::uint32_t> { 1, 2, 3 }));
    EXPECT_EQ(blocks[1].address, 0x200u);
    EXPECT_EQ(board.Stray(), 0u);
}

// The other protocols' acknowledgements are not this one's: the ready bit stays. Where
// ready lives in the request register, nothing but a block takes it, and a reset of the
// logic cuts a block short and leaves the engine idle.
TEST_P(BlockWriteProtocols, OnlyTheProtocolsOwnAcknowledgementTakesReady)
{
    if (Protocol().acknowledge != BlockWriteAcknowledge::ReadRequest)
        Read(Protocol().request);
    if (Protocol().acknowledge != BlockWriteAcknowledge::WriteStatus
        && Protocol().status != Protocol().request)
        Write(Protocol().status, Protocol().ready);
    EXPECT_TRUE(Ready());
    Acknowledge();
    EXPECT_EQ(Ready(), !AcknowledgeTakesReady());
    if (AcknowledgeTakesReady())
        return;
    Start(0x300, { 7, 8 });
    EXPECT_FALSE(Ready());
    Read(Protocol().request);
    EXPECT_FALSE(Ready()) << "a read takes nothing";
}

INSTANTIATE_TEST_SUITE_P(Rows, BlockWriteProtocols, ::testing::Range(0u, BWE_PROTOCOL_COUNT),
    [](const ::testing::TestParamInfo<unsigned>& info) {
        return std::string(BWE_PROTOCOLS[info.param].name);
    });

} // namespace
} // namespace simchips::testing
