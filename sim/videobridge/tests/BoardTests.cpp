// The simulated video-bridge board through its windows: identity and BARs, the FPGA's
// configuration through the register block and the bridge's reset, the causes of the
// board status register and the line, the two local-bus targets, the block-write
// engine into board memory, the command FIFO and the local-bus check registers.
#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <chips/OneWireRegisters.h>
#include <kernel/Hardware.h>
#include <simchips/FpgaConfigPort.h>
#include <simpci/Bus.h>
#include <simvideobridge/VideoBridgeBoard.h>
#include <videobridge/VideoBridgeRegisters.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace simvb {
namespace {

using namespace vbr;
using namespace regblock;

// The design id put into the test bitstream; it is read back from VB_REG_DESIGN_ID to show that
// the FPGA took this very stream.
constexpr std::uint32_t kDesign = 0x00B8D001;
// The interrupt line the board is plugged into, and the one LineUp watches. It is not zero, so the
// reset test can tell a cleared line byte from a kept one.
constexpr unsigned kLine = 9;
// The status register's causes, without the 1-Wire line's level beside them.
constexpr std::uint32_t kCauseBits = ~onewire::ONEWIRE_LEVEL;

// The parameter is an index into VB_BUILDS, so each test runs once per build, on a new clock, bus
// and board.
class BoardTest : public ::testing::TestWithParam<unsigned> {
protected:
    BoardTest()
        : board(VB_BUILDS[GetParam()])
    {
    }
    void SetUp() override { bus.Plug(board, 4, 0, kLine); }

    // A read that no register answers fails the test but still returns 0xDEADBEEF, so the caller
    // goes on. The width is in bytes; 4 suits the registers, and the DMA command registers are
    // read with 1.
    std::uint32_t Read(unsigned window, std::uint64_t offset, unsigned width = 4)
    {
        auto value = board.Window(window)->Read(offset, width);
        EXPECT_TRUE(value.has_value()) << "read of 0x" << std::hex << offset << " in window " << window;
        return value.value_or(0xDEADBEEF);
    }
    // Value comes before width here so that width can default, while the window's own Write takes
    // the width first.
    void Write(unsigned window, std::uint64_t offset, std::uint32_t value, unsigned width = 4)
    {
        EXPECT_TRUE(board.Window(window)->Write(offset, width, value))
            << "write of 0x" << std::hex << offset << " in window " << window;
    }
    // Moves the clock first, then lets the hardware run what has fallen due by the new time.
    // Moving the clock alone would finish no transfer, so tests that wait must come through here.
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    bool LineUp() { return bus.LineAt(kLine).IsAsserted(); }
    // As the driver's firmware load does: the reset's start pulse, the end line low,
    // the bytes one at a time into the board window's data port, the end line high.
    void ConfigureThroughRegisterBlock(const std::vector<std::uint8_t>& stream)
    {
        // Only a rise of this bit resets the bridge, so it is set and then dropped. Left high, it
        // would give the next call no rise and so no reset.
        Write(0, RB_REG_CONTROL, RB_CTRL_PULSE_30);
        Write(0, RB_REG_CONTROL, 0);
        Write(0, RB_REG_CONFIG, 0);
        // The bytes go through window 1, not window 0, each as a write one byte wide to the same
        // offset.
        for (std::uint8_t byte : stream)
            Write(1, VB_REG_CONFIG_DATA, byte, 1);
        // Raising the line ends the stream; the tests look at whether the FPGA is configured only
        // after this.
        Write(0, RB_REG_CONFIG, RB_CONFIG_LINE);
    }
    // Brings the board to the state most tests start from: a configured FPGA and the bridge's
    // interrupt enables set. The ASSERT leaves only this helper, so after a failed configuration
    // the enables stay unwritten and the test body still runs.
    void Configure()
    {
        ConfigureThroughRegisterBlock(simchips::FpgaConfigPort::MakeBitstream(kDesign, { 1, 2, 3 }));
        ASSERT_TRUE(board.FpgaConfigured());
        // Without these enables a pending cause shows in the bridge's register but does not raise
        // the line.
        Write(0, RB_REG_INTERRUPT, VB_BRIDGE_INT_ENABLES);
    }

    // Declaration order matters: the clock is installed before the bus and board are built and, as
    // members are destroyed in reverse, stays installed until both are gone.
    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    VideoBridgeBoard board;
};

// Range leaves out its end, so the indexes run from 0 to VB_BUILD_COUNT - 1. The driver name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Builds, BoardTest, ::testing::Range(0u, static_cast<unsigned>(VB_BUILD_COUNT)),
    [](const ::testing::TestParamInfo<unsigned>& info) { return std::string(VB_BUILDS[info.param].driver); });

TEST_P(BoardTest, AnswersItsBuildsIdsWithThreeWindows)
{
    std::uint32_t value = 0;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_VENDOR_ID, 4, value));
    // One four-byte read covers both ids, the vendor in the low half and the device in the high
    // half. The braces widen the device id to 32 unsigned bits before the shift: 0x1234 would
    // become 0x12340000.
    EXPECT_EQ(value, std::uint32_t { board.Build().deviceId } << 16 | VB_VENDOR_ID);
    EXPECT_TRUE(board.Command() & kernel::PCI_COMMAND_BUS_MASTER);
    const std::uint64_t sizes[] = { VB_WINDOW0_SIZE, VB_WINDOW1_SIZE, VB_WINDOW2_SIZE };
    for (unsigned bar = 0; bar < 3; ++bar)
        EXPECT_EQ(board.Bar(bar).size, sizes[bar]) << bar;
    EXPECT_EQ(board.Bar(3).kind, kernel::BarKind::None);
}

TEST_P(BoardTest, BlankFpgaAnswersOnlyItsDataPortUntilAValidStreamEnds)
{
    EXPECT_FALSE(Read(0, RB_REG_CONTROL) & RB_CTRL_FPGA_DONE);
    EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_CHECK), 0u) << "a blank FPGA reads 0";

    std::vector<std::uint8_t> corrupt = simchips::FpgaConfigPort::MakeBitstream(kDesign, { 4, 5 });
    // One flipped bit leaves the length right, so it is the content that gets the stream refused.
    corrupt[13] ^= 1;
    ConfigureThroughRegisterBlock(corrupt);
    EXPECT_FALSE(board.FpgaConfigured());

    // The good stream follows the refused one on the same board, which shows that a failed attempt
    // does not block the next.
    Configure();
    EXPECT_TRUE(Read(0, RB_REG_CONTROL) & RB_CTRL_FPGA_DONE);
    EXPECT_EQ(Read(1, VB_REG_DESIGN_ID), kDesign);
    // Only the upper half carries the mark, so the lower half is masked off before comparing.
    EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_CHECK) & 0xFFFF0000, VB_LOCAL_BUS_CHECK_MARK);
    EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_STATUS), VB_LOCAL_BUS_READY[0] | VB_LOCAL_BUS_READY[1]);
}

TEST_P(BoardTest, BridgeResetBlanksTheFpgaAndClobbersTheInterruptLineByte)
{
    Configure();
    // Puts a known nonzero value into the interrupt line byte at 0x3C, so that the zero read later
    // must come from the reset.
    ASSERT_TRUE(board.WriteConfig(0x3C, 1, kLine));
    const unsigned before = board.Resets(); // the configuration's own start pulse
    // Configure left this register at 0, so this write makes the rise that resets.
    Write(0, RB_REG_CONTROL, RB_CTRL_PULSE_30 | RB_CTRL_CONFIG_STATUS_A | RB_CTRL_CONFIG_STATUS_B);
    EXPECT_FALSE(board.FpgaConfigured());
    // Starts at 0xFF so that a read that stored nothing could not pass for the expected 0.
    std::uint32_t line = 0xFF;
    ASSERT_TRUE(board.ReadConfig(0x3C, 1, line));
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(board.Resets(), before + 1);
    // The bit is still high from the write before, so there is no rise and the count stays.
    Write(0, RB_REG_CONTROL, RB_CTRL_PULSE_30);
    EXPECT_EQ(board.Resets(), before + 1) << "only a rise resets";
}

TEST_P(BoardTest, EachCauseRaisesItsStatusBitAndTheLineUntilWrittenBackAtItsSource)
{
    Configure();
    struct Case {
        std::uint64_t source;
        std::uint32_t cause;
    } const cases[] = {
        { VB_REG_IO_EVENTS, VB_INT_IO_LINES },
        { VB_REG_GROUP_STOP, VB_INT_GROUP_STOP },
        { VB_REG_FRAME, VB_INT_FRAME },
        { VB_REG_SECONDARY, VB_INT_SECONDARY },
        { VB_REG_PROCESSOR_EVENTS, VB_INT_PROCESSOR },
        { VB_REG_FAILURE, VB_INT_FAILURE },
        { VB_REG_BOARD_EVENT, VB_INT_BOARD_EVENT },
    };
    // The I/O cause reaches the line only for enabled lines, so the enable covers the same bits,
    // 0x301, that the loop raises.
    Write(1, VB_REG_IO_ENABLE, 0x301);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        ASSERT_TRUE(board.RaiseCause(c.source, 0x301));
        // Comparing the whole masked status, not just one bit, also shows that no other cause came
        // up with it.
        EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & kCauseBits, c.cause);
        EXPECT_TRUE(Read(0, RB_REG_INTERRUPT) & RB_INT_BOARD);
        EXPECT_TRUE(LineUp());
        const std::uint32_t value = Read(1, c.source);
        EXPECT_EQ(value, 0x301u);
        // Writing ones clears those bits. Of 0x301, writing 0x300 clears bits 8 and 9 and leaves
        // bit 0, so the line stays up; writing 0x001 then clears the last bit and the line drops.
        Write(1, c.source, 0x300);
        EXPECT_TRUE(LineUp()) << "a part of the value leaves the rest pending";
        Write(1, c.source, 0x001);
        EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & kCauseBits, 0u);
        EXPECT_FALSE(Read(0, RB_REG_INTERRUPT) & RB_INT_BOARD);
        EXPECT_FALSE(LineUp());
    }
    EXPECT_FALSE(board.RaiseCause(VB_REG_MODE, 1)) << "no cause's source";
    // With the enable at 0 the event must still be readable at its source while the line stays
    // down.
    Write(1, VB_REG_IO_ENABLE, 0);
    board.RaiseCause(VB_REG_IO_EVENTS, 0x1);
    EXPECT_FALSE(LineUp()) << "a line event of a line not enabled only latches";
    EXPECT_EQ(Read(1, VB_REG_IO_EVENTS), 0x1u);
}

TEST_P(BoardTest, LineNeedsThePciAndBoardEnables)
{
    Configure();
    // Takes back the enables that Configure wrote, before any cause is raised.
    Write(0, RB_REG_INTERRUPT, 0);
    board.RaiseCause(VB_REG_FAILURE, 1);
    EXPECT_FALSE(LineUp());
    EXPECT_TRUE(Read(0, RB_REG_INTERRUPT) & RB_INT_BOARD) << "bit 15 shows the request all the same";
    Write(0, RB_REG_INTERRUPT, VB_BRIDGE_INT_ENABLES);
    EXPECT_TRUE(LineUp());
    // Clears the failure first, so that DMA channel 1 is the only thing left that can hold the
    // line up.
    Write(1, VB_REG_FAILURE, 1);
    board.RaiseBridgeDma1Done();
    EXPECT_TRUE(LineUp()) << "DMA channel 1's done with its enable";
    Write(0, VB_BRIDGE_DMA1_COMMAND, RB_DMA_CMD_ACK, 1);
    EXPECT_FALSE(LineUp());
}

TEST_P(BoardTest, BothLocalBusTargetsAnswerThroughTheirOwnDataRegister)
{
    Configure();
    // Plants the answer for one word of target 0. The second case asks for a word that was not
    // planted and expects 0.
    board.SetLocalBusWord(0, 0x12345600, 0xBEEF);
    struct Case {
        unsigned target;
        std::uint32_t word;
        std::uint32_t answer;
    } const cases[] = {
        { 0, 0x12345600, 0xBEEF }, { 0, 0x00000100, 0 },
        { 1, VB_LOCAL_BUS_PSOC_ID, 1 }, // the PSoC leaves the factory with firmware id 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The request register has an ask and an acknowledge value for each target: asking raises
        // that target's interrupt bit and acknowledging drops it. Only then is the word sent.
        Write(1, VB_REG_LOCAL_BUS_REQUEST, VB_LOCAL_BUS_ASK[c.target]);
        EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & VB_INT_LOCAL_BUS[c.target], VB_INT_LOCAL_BUS[c.target]);
        Write(1, VB_REG_LOCAL_BUS_REQUEST, VB_LOCAL_BUS_ACK[c.target]);
        EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & VB_INT_LOCAL_BUS[c.target], 0u);
        Write(1, VB_REG_LOCAL_BUS_STATUS, VB_LOCAL_BUS_READY[c.target]);
        Write(1, VB_REG_LOCAL_BUS_DATA[c.target], c.word);
        // Until the transaction time has passed, just the other target reads ready: 1 - target
        // turns 0 into 1 and 1 into 0.
        EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_STATUS), VB_LOCAL_BUS_READY[1 - c.target]);
        Advance(simchips::LocalBusMailbox::kTransactionNs);
        EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_STATUS), VB_LOCAL_BUS_READY[0] | VB_LOCAL_BUS_READY[1]);
        // The answer comes back in the same register that the word was written to.
        EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_DATA[c.target]), c.answer);
        EXPECT_EQ(board.LocalBusWords(c.target).back(), c.word);
    }
}

TEST_P(BoardTest, SilentTargetHangsUntilTheHostClearsReady)
{
    Configure();
    board.SetLocalBusSilent(0, true);
    Write(1, VB_REG_LOCAL_BUS_STATUS, VB_LOCAL_BUS_READY[0]);
    Write(1, VB_REG_LOCAL_BUS_DATA[0], 0x100);
    // A whole simulated second goes by and ready does not return by itself; the host's write to
    // the status register below brings it back.
    Advance(1'000'000'000);
    EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_STATUS) & VB_LOCAL_BUS_READY[0], 0u);
    Write(1, VB_REG_LOCAL_BUS_STATUS, VB_LOCAL_BUS_READY[0]);
    EXPECT_EQ(Read(1, VB_REG_LOCAL_BUS_STATUS) & VB_LOCAL_BUS_READY[0], VB_LOCAL_BUS_READY[0]);
}

TEST_P(BoardTest, BlockWriteEngineStoresIntoBoardMemoryAndRaisesBit19WhileEnabled)
{
    Configure();
    Write(1, bwe::BWE_REG_INT_CONTROL, bwe::BWE_INT_ENABLE_DONE);
    EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & VB_INT_TRANSFER, VB_INT_TRANSFER) << "idle is done";
    // The idle engine already counts as done, so this is acknowledged first; otherwise the zero
    // expected before the transfer time could not be seen.
    Write(1, bwe::BWE_REG_STATUS, bwe::BWE_STATUS_DONE);
    Write(1, bwe::BWE_REG_ADDRESS, VB_BOARD_MEMORY_BASE + 0x100);
    Write(1, bwe::BWE_REG_LENGTH, 8);
    // Both words go to offset 0 of window 2, because the engine takes the destination from its
    // address register and steps on by itself: the first lands at base + 0x100, the second at base
    // + 0x104.
    Write(2, 0, 0x11111111);
    Write(2, 0, 0x22222222);
    EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & VB_INT_TRANSFER, 0u);
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & VB_INT_TRANSFER, VB_INT_TRANSFER);
    EXPECT_EQ(board.MemoryWord(VB_BOARD_MEMORY_BASE + 0x104), 0x22222222u);
    // Disabling the interrupt drops the status bit although the finished transfer has not been
    // acknowledged.
    Write(1, bwe::BWE_REG_INT_CONTROL, bwe::BWE_INT_DISABLE_DONE);
    EXPECT_EQ(Read(1, VB_REG_INT_STATUS) & VB_INT_TRANSFER, 0u);

    // The last word of board memory is the build's; one past it is a stray.
    const std::uint32_t last
        = VB_BOARD_MEMORY_BASE + static_cast<std::uint32_t>(BoardMemoryBytes(board.Build())) - 4;
    Write(1, bwe::BWE_REG_STATUS, bwe::BWE_STATUS_DONE);
    Write(1, bwe::BWE_REG_ADDRESS, last);
    // Eight bytes starting at the last word: the first four fit, and the other four fall past the
    // end and are counted as one stray.
    Write(1, bwe::BWE_REG_LENGTH, 8);
    Write(2, 0, 0x33333333);
    Write(2, 0, 0x44444444);
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(board.MemoryWord(last), 0x33333333u);
    EXPECT_EQ(board.EngineStray(), 1u);
}

TEST_P(BoardTest, CommandFifoTakesABlockLaterAndCountsWordsPastItsDepth)
{
    Configure();
    for (std::uint32_t w = 0; w < 4; ++w)
        Write(1, VB_REG_COMMAND_FIFO, w);
    EXPECT_EQ(Read(1, VB_REG_FIFO_STATUS) & VB_FIFO_TAKEN, 0u);
    Advance(VideoBridgeBoard::kFifoTakeNs);
    EXPECT_EQ(Read(1, VB_REG_FIFO_STATUS) & VB_FIFO_TAKEN, VB_FIFO_TAKEN);
    EXPECT_EQ(board.FifoWords().size(), 4u);
    EXPECT_EQ(board.FifoOverflows(), 0u);

    // The loop runs to the depth inclusive, so it writes one word too many. The clock stands still
    // and the earlier block has been taken, so exactly one word overflows.
    for (std::uint32_t w = 0; w <= VB_COMMAND_FIFO_WORDS; ++w)
        Write(1, VB_REG_COMMAND_FIFO, w);
    EXPECT_EQ(board.FifoOverflows(), 1u);

    board.SetFifoNeverTakes(true);
    Write(1, VB_REG_COMMAND_FIFO, 7);
    Advance(1'000'000);
    EXPECT_EQ(Read(1, VB_REG_FIFO_STATUS) & VB_FIFO_TAKEN, 0u);
}

TEST_P(BoardTest, LocalBusCheckRegistersAndTheirFaults)
{
    Configure();
    // All ones except bit 4. The fault set below changes what a later read returns, without
    // another write.
    Write(1, VB_REG_LOOPBACK, 0xFFFFFFEF);
    EXPECT_EQ(Read(1, VB_REG_LOOPBACK), 0xFFFFFFEFu);
    board.SetLoopbackWrong(true);
    EXPECT_NE(Read(1, VB_REG_LOOPBACK), 0xFFFFFFEFu);
    board.SetLocalBusCheckWrong(true);
    EXPECT_NE(Read(1, VB_REG_LOCAL_BUS_CHECK) & 0xFFFF0000, VB_LOCAL_BUS_CHECK_MARK);
}

// DMA channel 0 walks descriptors in board memory; one linked to itself (the idle
// loop's) moves once and parks the walk there until an abort.
TEST_P(BoardTest, DmaChannel0ParksOnASelfLinkedDescriptorUntilAborted)
{
    Configure();
    // Four words, 16 bytes. The last, at offset 12, is the link and holds the descriptor's own
    // address, which makes the loop.
    const std::uint32_t descriptor[] = { 0, VB_BOARD_MEMORY_BASE, 16, VB_BOARD_MEMORY_BASE };
    Write(1, bwe::BWE_REG_STATUS, bwe::BWE_STATUS_DONE);
    Write(1, bwe::BWE_REG_ADDRESS, VB_BOARD_MEMORY_BASE);
    Write(1, bwe::BWE_REG_LENGTH, sizeof descriptor);
    for (std::uint32_t word : descriptor)
        Write(2, 0, word);
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    ASSERT_EQ(board.MemoryWord(VB_BOARD_MEMORY_BASE + 12), VB_BOARD_MEMORY_BASE);

    // This register receives the address of the first descriptor, and the walk begins there.
    Write(0, RB_REG_DMA0_DIRECTION, VB_BOARD_MEMORY_BASE);
    Write(0, VB_BRIDGE_DMA0_COMMAND, RB_DMA_CMD_ENABLE, 1);
    Write(0, VB_BRIDGE_DMA0_COMMAND, RB_DMA_CMD_START, 1);
    Advance(1'000'000);
    bool parked = false;
    board.WithBridge(
        [&](simchips::BusBridgeModel& bridge) { parked = bridge.Parked(0) && bridge.Walking(0); });
    EXPECT_TRUE(parked);
    EXPECT_EQ(Read(0, VB_BRIDGE_DMA0_COMMAND, 1) & RB_DMA_CMD_DONE, 0u) << "a parked walk still runs";
    // The clear aborts the walk, and only after it does the channel report done.
    Write(0, VB_BRIDGE_DMA0_COMMAND, RB_DMA_CMD_CLEAR, 1);
    EXPECT_EQ(Read(0, VB_BRIDGE_DMA0_COMMAND, 1) & RB_DMA_CMD_DONE, RB_DMA_CMD_DONE);
}

TEST_P(BoardTest, PowerCutBlanksTheFpga)
{
    Configure();
    board.SetPowerState(3);
    EXPECT_FALSE(board.FpgaConfigured());
    EXPECT_EQ(board.PowerLog(), std::vector<int> { 3 });
}

} // namespace
} // namespace simvb
