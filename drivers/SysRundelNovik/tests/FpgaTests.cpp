// The FPGA load through 0x80E on both modules: the bridge reset and the load's golden
// register sequence, the idle descriptor loop, the interrupt line byte kept, a second
// load that touches nothing, a load again after the last close, a stream the part
// refuses, and an empty request refused before anything moves.
#include "RnFixture.h"

#include <chips/BusBridgeRegisters.h>

namespace rn::test {
namespace {

using namespace regblock;
using Fpga = RnTest;

struct Write {
    unsigned window;
    std::uint64_t offset;
    std::uint32_t value;
    bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Write& w)
{
    return out << "w" << w.window << "+0x" << std::hex << w.offset << "=0x" << w.value << std::dec;
}

// The writes of both windows (each window's in order; the two logs do not order one
// against the other), and when each came.
std::vector<std::pair<std::int64_t, Write>> WritesOf(simrn::RundelNovikBoard& board)
{
    std::vector<std::pair<std::int64_t, Write>> writes;
    for (unsigned w : { 0u, 1u }) {
        simpci::Window& window = w == 0 ? board.BridgeWindow() : board.RegisterWindow();
        for (const simpci::Access& a : window.Log())
            if (a.kind == simpci::Access::Kind::Write || a.kind == simpci::Access::Kind::Dropped)
                writes.push_back({ a.time, Write { w, a.offset, a.value } });
    }
    return writes;
}

std::vector<Write> OfWindow(const std::vector<Write>& writes, unsigned window)
{
    std::vector<Write> of;
    for (const Write& w : writes)
        if (w.window == window)
            of.push_back(w);
    return of;
}

TEST_P(Fpga, TheLoadWritesItsGoldenSequenceAndStartsTheIdleLoop)
{
    simrn::RundelNovikBoard& board = Plug();
    Load();
    std::uint32_t line = 0;
    ASSERT_TRUE(board.ReadConfig(RN_CONFIG_INTERRUPT_LINE, 1, line));
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board.BridgeWindow().EnableLog(true);
    board.RegisterWindow().EnableLog(true);
    const std::vector<std::uint8_t> stream = drivertesting::RundelNovikBitstream();
    ASSERT_EQ(LoadBitstream(device, stream), ERROR_SUCCESS);
    EXPECT_TRUE(board.FpgaConfigured());
    std::uint32_t after = 0;
    ASSERT_TRUE(board.ReadConfig(RN_CONFIG_INTERRUPT_LINE, 1, after));
    EXPECT_EQ(after, line) << "the reset's clobbered line byte written back";
    EXPECT_EQ(board.BridgeResets(), 1u);

    // The reset's pulses 20 ms apart, the stream's bytes, the set-up.
    const auto writes = WritesOf(board);
    std::vector<Write> sequence;
    std::vector<std::int64_t> controlTimes;
    std::size_t bytes = 0;
    for (const auto& [time, w] : writes) {
        if (w.window == 1 && w.offset == RN_REG_CONFIG_PORT) {
            ++bytes;
            continue;
        }
        if (w.window == 0 && w.offset == RB_REG_CONTROL)
            controlTimes.push_back(time);
        // The idle descriptor's transfer is the engine's business (checked below).
        if (w.window == 1
            && (w.offset == RN_BLOCK_WRITE.request || w.offset == RN_BLOCK_WRITE.address
                || w.offset == RN_BLOCK_WRITE.length))
            continue;
        sequence.push_back(w);
    }
    EXPECT_EQ(bytes, stream.size());
    ASSERT_EQ(controlTimes.size(), 4u);
    for (std::size_t i = 1; i < controlTimes.size(); ++i)
        EXPECT_EQ(controlTimes[i] - controlTimes[i - 1], 20'000'000) << "pulse " << i;
    // The reset starts from the control register as read: the FPGA is blank then.
    const std::uint32_t raised = RN_CNTRL_RESET_RAISE | RN_CNTRL_NOT_CONFIGURED;
    const std::uint32_t lowered = raised & RN_CNTRL_PULSES_CLEAR;
    const std::vector<Write> golden = {
        { 0, RB_REG_INTERRUPT, 0 },
        { 0, RB_REG_DMA_COMMAND, RN_DMA0_STOP },
        { 0, RB_REG_DMA_COMMAND, RN_DMA0_CLEAR },
        { 0, RB_REG_DMA0_MODE, 0 },
        { 0, RB_REG_CONTROL, raised },
        { 0, RB_REG_CONTROL, lowered },
        { 0, RB_REG_CONTROL, lowered | RB_CTRL_PULSE_29 },
        { 0, RB_REG_CONTROL, lowered },
        { 0, RB_REG_DMA0_MODE, RN_DMA0_MODE_CHAINED },
        { 0, RB_REG_INTERRUPT, RN_INTCSR_RUN },
        { 1, RN_REG_CONNECTOR, RN_CONNECTOR_START },
        { 1, RN_REG_CONNECTOR, RN_CONNECTOR_RUN },
        { 0, RB_REG_MODE, RB_MODE_VALUE },
        { 0, RB_REG_DMA_THRESHOLDS, RN_DMA_THRESHOLDS },
        { 1, RN_REG_IDLE_HEAD, RN_IDLE_BOARD_ADDRESS },
        { 1, RN_REG_CHANNEL_CONTROL, RN_CHANNEL_IDLE_START },
        { 0, RB_REG_INTERRUPT, RN_INTCSR_RUN | RB_INT_DMA0_ENABLE },
        { 0, RB_REG_DMA0_DIRECTION, RN_IDLE_LINK },
        { 0, RB_REG_DMA_COMMAND, RN_DMA0_ENABLE },
        { 0, RB_REG_DMA_COMMAND, RN_DMA0_START },
        { 1, RN_REG_EVENTS, RN_EVENTS_ARM },
        { 1, RN_REG_EVENTS, RN_EVENTS_ACK },
    };
    EXPECT_EQ(OfWindow(sequence, 0), OfWindow(golden, 0));
    EXPECT_EQ(OfWindow(sequence, 1), OfWindow(golden, 1));

    // Slot 0 holds the idle descriptor, written by one waited transfer: the common
    // buffer, board address 0x40004000, four bytes, linked to itself.
    const auto blocks = board.EngineBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, RN_IDLE_BOARD_ADDRESS);
    ASSERT_EQ(blocks[0].words.size(), 4u);
    EXPECT_NE(blocks[0].words[0], 0u);
    EXPECT_EQ(std::vector<std::uint32_t>(blocks[0].words.begin() + 1, blocks[0].words.end()),
        (std::vector<std::uint32_t> { RN_IDLE_BOARD_ADDRESS, RN_IDLE_COUNT, RN_IDLE_LINK }));
    for (int i = 0; i < 5; ++i)
        kernel::AdvanceBy(simchips::BusBridgeModel::kFetchRecordNs);
    EXPECT_TRUE(board.IdleLoopParked()) << "DMA channel 0 parks on the self-linked descriptor";
    EXPECT_EQ(board.EngineStray(), 0u);
}

// Configured, the request succeeds at once whatever it carries; after the last close
// the FPGA counts as blank and the next load configures it again.
TEST_P(Fpga, ASecondLoadTouchesNothingAndTheLastCloseForgetsTheDesign)
{
    simrn::RundelNovikBoard& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(LoadBitstream(device), ERROR_SUCCESS);
    board.BridgeWindow().EnableLog(true);
    board.RegisterWindow().EnableLog(true);
    EXPECT_EQ(LoadBitstream(device, { 0xFF, 0xFF }), ERROR_SUCCESS);
    EXPECT_TRUE(WritesOf(board).empty());
    EXPECT_EQ(board.BridgeResets(), 1u);

    Close(device);
    device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(LoadBitstream(device), ERROR_SUCCESS);
    EXPECT_EQ(board.BridgeResets(), 2u) << "loaded again";
    EXPECT_TRUE(board.FpgaConfigured());
    kernel::AdvanceBy(5 * simchips::BusBridgeModel::kFetchRecordNs);
    EXPECT_TRUE(board.IdleLoopParked());
}

TEST_P(Fpga, AStreamThePartRefusesFailsAndPrintsItsMessage)
{
    simrn::RundelNovikBoard& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> bad = drivertesting::RundelNovikBitstream();
    bad[bad.size() / 2] ^= 0x10;
    EXPECT_EQ(LoadBitstream(device, bad), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(LinesStarting("NOVIK.SYS: FPGA not configured").size(), 1u);
    EXPECT_FALSE(board.FpgaConfigured());
    EXPECT_EQ(LoadBitstream(device), ERROR_SUCCESS) << "nothing was configured: the next load runs";
    EXPECT_TRUE(board.FpgaConfigured());
}

TEST_P(Fpga, AnEmptyLoadIsRefusedBeforeAnythingMoves)
{
    simrn::RundelNovikBoard& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board.BridgeWindow().EnableLog(true);
    std::vector<std::uint8_t> none;
    EXPECT_EQ(Call(device, Code(kLoadFirmware), {}, none), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_TRUE(board.BridgeWindow().Log().empty());
    EXPECT_EQ(board.BridgeResets(), 0u);
}

RN_MODULE_TESTS(Fpga);

} // namespace
} // namespace rn::test
