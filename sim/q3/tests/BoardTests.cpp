// The simulated Q3 board through its registers: the configuration port of a blank FPGA,
// the bridge's reset, the engines' causes and their acknowledgements, the transfer
// engines into each engine's own board memory, the register-write blocks, the mailbox
// with the PSoC behind it, the image handshake and the park walk on the bridge.
#include <chips/BusBridgeRegisters.h>
#include <kernel/Hardware.h>
#include <kernel/PhysicalMemory.h>
#include <q3/Q3Registers.h>
#include <simchips/FpgaConfigPort.h>
#include <simpci/Bus.h>
#include <simq3/Q3Board.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace simq3::testing {
namespace {

using namespace q3;

class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(const ModelRow& model = Q3_MODELS[0], Resources resources = {})
        : board(model, resources)
    {
    }
    void SetUp() override { bus.Plug(board, 4, 0, 9); }

    std::uint32_t Read(unsigned window, std::uint64_t offset)
    {
        auto value = board.Window(window)->Read(offset, 4);
        EXPECT_TRUE(value.has_value()) << "read of 0x" << std::hex << offset << " in window " << window;
        return value.value_or(0xDEADBEEF);
    }
    void Write(unsigned window, std::uint64_t offset, std::uint32_t value, unsigned width = 4)
    {
        EXPECT_TRUE(board.Window(window)->Write(offset, width, value))
            << "write of 0x" << std::hex << offset << " in window " << window;
    }
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    bool LineUp() { return bus.LineAt(9).IsAsserted(); }
    // The bridge's reset (control bit 30's rise), as the driver's StartFpgaConfig pulses it.
    void ResetThroughBridge()
    {
        const std::uint32_t control = Read(0, regblock::RB_REG_CONTROL);
        Write(0, regblock::RB_REG_CONTROL, control | regblock::RB_CTRL_PULSE_30);
        Write(0, regblock::RB_REG_CONTROL, control & ~regblock::RB_CTRL_PULSE_30);
    }
    void Configure(std::uint32_t design = 0x00C30001)
    {
        ResetThroughBridge();
        for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(design, { 1, 2, 3 }))
            Write(1, Q3_REG_CONFIG_DATA, byte);
        ASSERT_TRUE(board.FpgaConfigured());
    }
    // Interrupts through the bridge as the driver's SetDma1OnDemand leaves them.
    void EnableLine() { Write(0, regblock::RB_REG_INTERRUPT, regblock::RB_INT_ON_DEMAND); }
    // A block through engine `e`'s transfer engine, ask/ready as the driver's DPC does it.
    void Transfer(unsigned e, std::uint32_t address, const std::vector<std::uint32_t>& words)
    {
        const bwe::BlockWriteProtocol& p = Q3_TRANSFER_PROTOCOL[e];
        Write(1, p.request, p.enable);
        ASSERT_NE(Read(1, p.status) & p.ready, 0u);
        Write(1, p.address, address);
        Write(1, p.length, static_cast<std::uint32_t>(4 * words.size()));
        for (std::uint32_t word : words)
            Write(2, e * Q3_DATA_PORT_STRIDE, word);
        Advance(bwe::BWE_TRANSFER_TIME_NS);
        Write(1, p.request, 0); // as the interrupt routine withdraws the ask
    }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    Q3Board board;
};

// The module list the build reads names the model rows, in their order.
TEST(Q3Models, ModuleListIsTheRows)
{
    std::ifstream list(Q3_MODULE_LIST);
    ASSERT_TRUE(list.good());
    std::vector<std::string> names;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    ASSERT_EQ(names.size(), std::size(Q3_MODELS));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], Q3_MODELS[i].driver);
}

// A blank FPGA answers only its configuration port; the bridge's reset blanks it again
// and clears the interrupt line byte; a whole bitstream makes it live with done in
// control bit 17.
TEST_F(BoardTest, ConfigurationPortThenLiveWindow)
{
    EXPECT_FALSE(board.FpgaConfigured());
    Write(1, Q3_REG_SCRATCH, 0x1234);
    EXPECT_EQ(Read(1, Q3_REG_SCRATCH), 0u) << "blank: every register but the port reads 0";
    EXPECT_EQ(Read(0, regblock::RB_REG_CONTROL) & regblock::RB_CTRL_FPGA_DONE, 0u);

    // Bytes before the reset are strays: the part listens only after it.
    for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(7, { 9 }))
        Write(1, Q3_REG_CONFIG_DATA, byte);
    EXPECT_FALSE(board.FpgaConfigured());

    ASSERT_TRUE(board.WriteConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, 9));
    Configure();
    std::uint32_t line = 0xFF;
    ASSERT_TRUE(board.ReadConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, line));
    EXPECT_EQ(line, 0u) << "the bridge's reset clears configuration byte 60";
    EXPECT_NE(Read(0, regblock::RB_REG_CONTROL) & regblock::RB_CTRL_FPGA_DONE, 0u);
    Write(1, Q3_REG_SCRATCH, 0x1234);
    EXPECT_EQ(Read(1, Q3_REG_SCRATCH), 0x1234u);

    ResetThroughBridge();
    EXPECT_FALSE(board.FpgaConfigured());
    EXPECT_EQ(Read(1, Q3_REG_SCRATCH), 0u);
    EXPECT_EQ(Read(0, regblock::RB_REG_CONTROL) & regblock::RB_CTRL_FPGA_DONE, 0u);
}

// A corrupted stream leaves the part blank; a part that never reports done too.
TEST_F(BoardTest, BadStreamsLeaveThePartBlank)
{
    board.WithFpga([](simchips::FpgaConfigPort& fpga) { fpga.SetCorruptByte(13); });
    ResetThroughBridge();
    for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(7, { 1, 2, 3 }))
        Write(1, Q3_REG_CONFIG_DATA, byte);
    EXPECT_FALSE(board.FpgaConfigured());
    board.WithFpga([](simchips::FpgaConfigPort& fpga) {
        fpga.SetCorruptByte(-1);
        fpga.SetNeverDone(true);
    });
    ResetThroughBridge();
    for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(7, { 1, 2, 3 }))
        Write(1, Q3_REG_CONFIG_DATA, byte);
    EXPECT_FALSE(board.FpgaConfigured());
}

// The scratch registers read back what was written, but for a stuck bit.
TEST_F(BoardTest, ScratchRegistersAndAStuckBit)
{
    Configure();
    for (unsigned e = 0; e < board.Engines(); ++e) {
        Write(1, EngineRegister(e, Q3_REG_SCRATCH), 0x80000000u >> e);
        EXPECT_EQ(Read(1, EngineRegister(e, Q3_REG_SCRATCH)), 0x80000000u >> e);
    }
    board.SetScratchStuckBits(0x10);
    Write(1, Q3_REG_SCRATCH, 0x1);
    EXPECT_EQ(Read(1, Q3_REG_SCRATCH), 0x11u);
}

// Each cause shows in its engine's status and brings the line up through the bridge,
// and goes where it is acknowledged: channel events written back, status words in the
// reset registers, the transfer engine's ready by reading its request.
TEST_F(BoardTest, CausesAndTheirAcknowledgements)
{
    Configure();
    EnableLine();
    EXPECT_FALSE(LineUp());
    struct Case {
        const char* what;
        unsigned engine;
        std::function<void()> raise;
        std::uint32_t bit;
        std::function<void()> acknowledge;
    };
    const std::vector<Case> cases = {
        { "even channel", 0, [&] { board.RaiseChannelEvents(0, 0x06); }, Q3_INT_EVEN_CHANNEL,
            [&] { Write(1, Q3_REG_CHANNEL_EVENTS, 0x06); } },
        { "odd channel", 0, [&] { board.RaiseChannelEvents(1, 0x20); }, Q3_INT_ODD_CHANNEL,
            [&] { Write(1, Q3_REG_CHANNEL_EVENTS + Q3_CHANNEL_STRIDE, 0x20); } },
        { "status A", 0, [&] { board.RaiseStatusA(0); }, Q3_INT_STATUS_A,
            [&] { Write(1, Q3_REG_RESET_A, Q3_RESET_ACK); } },
        { "status B", 0, [&] { board.RaiseStatusB(0); }, Q3_INT_STATUS_B,
            [&] { Write(1, Q3_REG_RESET_B, Q3_RESET_ACK); } },
        { "UART", 0, [&] { board.RaiseUart(1); }, Q3_INT_UART_ODD, [&] { board.ClearUart(1); } },
        { "transfer engine", 0, [&] { Write(1, bwe::BWE_ASK_READY.request, 1); }, Q3_INT_TRANSFER,
            [&] { Read(1, bwe::BWE_ASK_READY.request); } },
        { "engine 1's channel", 1, [&] { board.RaiseChannelEvents(3, 0x01); }, Q3_INT_ODD_CHANNEL,
            [&] { Write(1, EngineRegister(1, Q3_REG_CHANNEL_EVENTS) + Q3_CHANNEL_STRIDE, 0x01); } },
        { "engine 1's status A", 1, [&] { board.RaiseStatusA(1); }, Q3_INT_STATUS_A,
            [&] { Write(1, EngineRegister(1, Q3_REG_RESET_A), Q3_RESET_ACK); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.raise();
        const std::uint64_t status = c.engine == 0 ? Q3_REG_INT_STATUS : Q3_REG_INT_STATUS1;
        EXPECT_EQ(Read(1, status), c.bit);
        EXPECT_TRUE(LineUp());
        EXPECT_NE(Read(0, regblock::RB_REG_INTERRUPT) & regblock::RB_INT_BOARD, 0u);
        c.acknowledge();
        EXPECT_EQ(Read(1, status), 0u);
        EXPECT_FALSE(LineUp());
    }
    // ResetEngines' first word does not acknowledge: only bit 0 does.
    board.RaiseStatusB(0);
    Write(1, Q3_REG_RESET_B, Q3_RESET_ALL);
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS), Q3_INT_STATUS_B);
    Write(1, Q3_REG_RESET_B, Q3_RESET_RELEASE);
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS), 0u);
}

// The board's line stays low while the bridge's interrupts are off.
TEST_F(BoardTest, LineNeedsTheBridgesEnables)
{
    Configure();
    board.RaiseStatusA(0);
    EXPECT_FALSE(LineUp());
    EnableLine();
    EXPECT_TRUE(LineUp());
}

// Each engine's transfer engine writes into that engine's own board memory.
TEST_F(BoardTest, TransferEnginesWriteTheirOwnMemory)
{
    Configure();
    Transfer(0, Q3_DESCRIPTOR_BASE[0], { 0x11, 0x22, 0x33, 0x44 });
    Transfer(1, Q3_DESCRIPTOR_BASE[0], { 0x55, 0x66 });
    EXPECT_EQ(board.MemoryWord(0, Q3_DESCRIPTOR_BASE[0] + 4), 0x22u);
    EXPECT_EQ(board.MemoryWord(0, Q3_DESCRIPTOR_BASE[0] + 12), 0x44u);
    EXPECT_EQ(board.MemoryWord(1, Q3_DESCRIPTOR_BASE[0] + 4), 0x66u);
    EXPECT_EQ(board.MemoryWord(1, Q3_DESCRIPTOR_BASE[0] + 12), 0u);
    ASSERT_EQ(board.EngineBlocks(0).size(), 1u);
    ASSERT_EQ(board.EngineBlocks(1).size(), 1u);
    EXPECT_EQ(board.EngineStray(0) + board.EngineStray(1), 0u);
    // Ready again, each on its own engine's status bit.
    Write(1, Q3_TRANSFER_PROTOCOL[1].request, 1);
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS1), Q3_INT_TRANSFER);
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS) & Q3_INT_TRANSFER, 0u);
}

// A held engine never reports the block done; let go, it does.
TEST_F(BoardTest, HeldEngineStaysBusy)
{
    Configure();
    board.HoldEngine(1, true);
    const bwe::BlockWriteProtocol& p = Q3_TRANSFER_PROTOCOL[1];
    Write(1, p.address, 0x100);
    Write(1, p.length, 4);
    Write(2, Q3_DATA_PORT_STRIDE, 0xABCD);
    Advance(10 * bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(Read(1, p.status) & p.ready, 0u);
    board.HoldEngine(1, false);
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_NE(Read(1, p.status) & p.ready, 0u);
    EXPECT_EQ(board.MemoryWord(1, 0x100), 0xABCDu);
}

// The register-write blocks take their FIFO's words and report done a little later.
TEST_F(BoardTest, RegisterWriteBlocks)
{
    Configure();
    for (unsigned b = 0; b < board.Engines(); ++b) {
        SCOPED_TRACE(b);
        Write(1, EngineRegister(b, Q3_REG_BLOCK_FIFO), 0x10 + b);
        Write(1, EngineRegister(b, Q3_REG_BLOCK_FIFO), 0x20 + b);
        EXPECT_EQ(Read(1, EngineRegister(b, Q3_REG_BLOCK_STATUS)) & Q3_BLOCK_DONE, 0u);
        Advance(1'000'000);
        EXPECT_EQ(Read(1, EngineRegister(b, Q3_REG_BLOCK_STATUS)) & Q3_BLOCK_DONE, Q3_BLOCK_DONE);
        EXPECT_EQ(board.BlockWords(b), (std::vector<std::uint32_t> { 0x10 + b, 0x20 + b }));
    }
    board.SetBlockNeverDone(true);
    Write(1, Q3_REG_BLOCK_FIFO, 1);
    Advance(1'000'000'000);
    EXPECT_EQ(Read(1, Q3_REG_BLOCK_STATUS) & Q3_BLOCK_DONE, 0u);
}

// The mailbox as the driver's DPC runs it: armed, its ready raises bit 21; the PSoC's
// id word answers the running PSoC's id; held for programming, it answers nothing.
TEST_F(BoardTest, MailboxAndThePsoc)
{
    Configure();
    board.SetPsocId(0x2A17);
    const auto transact = [&](std::uint32_t word) {
        Write(1, Q3_REG_CONTROL, Q3_MAILBOX_ARM);
        EXPECT_EQ(Read(1, Q3_REG_INT_STATUS) & Q3_INT_MAILBOX, Q3_INT_MAILBOX);
        Write(1, Q3_REG_CONTROL, Q3_MAILBOX_ACK);
        EXPECT_EQ(Read(1, Q3_REG_INT_STATUS) & Q3_INT_MAILBOX, 0u);
        Write(1, Q3_REG_MAILBOX_STATUS, Q3_MAILBOX_READY);
        Write(1, Q3_REG_MAILBOX_DATA, word);
        Write(1, Q3_REG_CONTROL, Q3_MAILBOX_ARM);
        Advance(simchips::LocalBusMailbox::kTransactionNs);
        const bool answered = (Read(1, Q3_REG_INT_STATUS) & Q3_INT_MAILBOX) != 0;
        Write(1, Q3_REG_CONTROL, Q3_MAILBOX_ACK);
        return answered ? Read(1, Q3_REG_MAILBOX_DATA) : 0xFFFFFFFFu;
    };
    EXPECT_EQ(transact(Q3_LOCAL_BUS_PSOC_ID), 0x2A17u);
    board.SetLocalBusWord(0x1000, 0xBEEF);
    EXPECT_EQ(transact(0x1000), 0xBEEFu);
    Write(1, Q3_REG_CONTROL, Q3_PSOC_PROGRAM);
    EXPECT_FALSE(board.PsocRunning());
    EXPECT_EQ(transact(Q3_LOCAL_BUS_PSOC_ID), 0xFFFFFFFFu) << "a held PSoC does not answer";
    Write(1, Q3_REG_MAILBOX_STATUS, Q3_MAILBOX_READY); // drops the hung transaction
    Write(1, Q3_REG_CONTROL, Q3_PSOC_RUN);
    board.SetMailboxSilent(true);
    EXPECT_EQ(transact(0x1000), 0xFFFFFFFFu);
    EXPECT_EQ(board.LocalBusWords(),
        (std::vector<std::uint32_t> { Q3_LOCAL_BUS_PSOC_ID, 0x1000, Q3_LOCAL_BUS_PSOC_ID, 0x1000 }));
}

// The image handshake: a start value begins the board's work, done follows; a board
// that never finishes stays not done; a new start clears done.
TEST_F(BoardTest, ImageHandshake)
{
    Configure();
    EXPECT_EQ(Read(1, Q3_REG_IMAGE_DONE), 0u);
    Write(1, Q3_REG_IMAGE_START, 5);
    Advance(999'000);
    EXPECT_EQ(Read(1, Q3_REG_IMAGE_DONE), 0u);
    Advance(1'000);
    EXPECT_EQ(Read(1, Q3_REG_IMAGE_DONE), Q3_IMAGE_DONE);
    board.SetImageSilent(true);
    Write(1, Q3_REG_IMAGE_START, 5);
    EXPECT_EQ(Read(1, Q3_REG_IMAGE_DONE), 0u);
    Advance(1'000'000'000);
    EXPECT_EQ(Read(1, Q3_REG_IMAGE_DONE), 0u);
    EXPECT_EQ(board.ImageStarts(), (std::vector<std::uint32_t> { 5, 5 }));
}

// Engine k's park descriptor, written through its transfer engine into slot 0, copies
// 16 bytes into the host and parks bridge DMA channel k's walk on itself.
TEST_F(BoardTest, ParkDescriptorWalksOnceAndParks)
{
    Configure();
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    const std::uint64_t frame = memory.AllocateContiguous(1, 0xFFFFFFFFull).value_or(0);
    ASSERT_NE(frame, 0u);
    const std::uint64_t host = frame << kernel::kFrameShift;
    memory.MapForDevice(&board, host, kernel::kFrameSize);
    auto* bytes = static_cast<std::uint8_t*>(memory.FramePointer(frame));
    std::memset(bytes, 0xEE, 64);
    for (unsigned k = 0; k < board.Engines(); ++k) {
        SCOPED_TRACE(k);
        const std::uint32_t b = Q3_DESCRIPTOR_BASE[k];
        const std::uint32_t at = static_cast<std::uint32_t>(host) + 32 * k;
        Transfer(k, b, { at, b | Q3_DESCRIPTOR_PARK, 16, b | Q3_DESCRIPTOR_LINK });
        Transfer(k, b | Q3_DESCRIPTOR_PARK, { 0xA0 + k, 0xB0, 0xC0, 0xD0 });
        Write(0, k == 0 ? regblock::RB_REG_DMA0_DIRECTION : regblock::RB_REG_DMA1_DIRECTION,
            b | regblock::RB_DMA_DIRECTION_TO_HOST);
        Write(0, regblock::RB_REG_DMA_COMMAND + k, regblock::RB_DMA_CMD_ENABLE, 1);
        Write(0, regblock::RB_REG_DMA_COMMAND + k, regblock::RB_DMA_CMD_START, 1);
        Advance(10 * simchips::BusBridgeModel::kFetchRecordNs);
        bool parked = false;
        board.WithBridge([&](simchips::BusBridgeModel& bridge) { parked = bridge.Parked(k); });
        EXPECT_TRUE(parked);
        EXPECT_EQ(bytes[32 * k], 0xA0 + k);
        EXPECT_EQ(bytes[32 * k + 12], 0xD0);
        EXPECT_EQ(bytes[32 * k + 16], 0xEE) << "16 bytes, once";
    }
    memory.UnmapForDevice(&board, host, kernel::kFrameSize);
    memory.FreeFrames(&frame, 1);
}

// The bridge's reset blanks the logic: a transfer and the causes go.
TEST_F(BoardTest, ResetBlanksTheLogic)
{
    Configure();
    EnableLine();
    board.RaiseStatusA(0);
    EXPECT_TRUE(LineUp());
    ResetThroughBridge();
    EXPECT_FALSE(LineUp());
    EXPECT_EQ(board.InterruptStatus(0), 0u);
    Configure();
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS), 0u);
}

// The engine's reset word clears its causes and channel events; other control words
// are only logged.
TEST_F(BoardTest, ControlWordsPerEngine)
{
    Configure();
    board.RaiseChannelEvents(2, 0x01);
    board.RaiseStatusA(1);
    Write(1, EngineRegister(1, Q3_REG_INT_STATUS), Q3_CONTROL_RESET);
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS1), 0u);
    Write(1, Q3_REG_INT_STATUS, Q3_CONTROL_HALT);
    Write(1, Q3_REG_INT_STATUS, Q3_CONTROL_RUN);
    EXPECT_EQ(board.ControlWrites(0), (std::vector<std::uint32_t> { Q3_CONTROL_HALT, Q3_CONTROL_RUN }));
    EXPECT_EQ(board.ControlWrites(1), (std::vector<std::uint32_t> { Q3_CONTROL_RESET }));
}

// A program's end drops its channel's enable bit and reports the engine's bridge DMA
// channel done.
TEST_F(BoardTest, ProgramEndDropsItsEnable)
{
    Configure();
    Write(1, Q3_REG_INT_ENABLE, (Q3_ENABLE_ON << Q3_ENABLE_SHIFT[0]) | (Q3_ENABLE_ON << Q3_ENABLE_SHIFT[1]));
    board.CompleteProgram(1);
    EXPECT_EQ(Read(1, Q3_REG_INT_ENABLE), Q3_ENABLE_ON << Q3_ENABLE_SHIFT[0]);
    EXPECT_NE(Read(0, regblock::RB_REG_INTERRUPT) & regblock::RB_INT_DMA0_DONE, 0u);
    board.CompleteProgram(2);
    EXPECT_NE(Read(0, regblock::RB_REG_INTERRUPT) & regblock::RB_INT_DMA1_DONE, 0u);
}

class OneEngineBoard : public BoardTest {
protected:
    OneEngineBoard()
        : BoardTest(Q3_MODELS[1])
    {
    }
};

// A one-engine board has no second engine: its registers are not there.
TEST_F(OneEngineBoard, HasNoSecondEngine)
{
    Configure();
    Write(1, EngineRegister(1, Q3_REG_SCRATCH), 0x55);
    EXPECT_EQ(Read(1, EngineRegister(1, Q3_REG_SCRATCH)), 0u);
    Write(1, Q3_TRANSFER_PROTOCOL[1].request, 1);
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS1), 0u);
    EXPECT_EQ(Read(1, Q3_REG_INT_STATUS), 0u);
}

class TwoBarBoard : public BoardTest {
protected:
    TwoBarBoard()
        : BoardTest(Q3_MODELS[0], Resources { .bars = 2 })
    {
    }
};

// A board that reports two BARs has no data window.
TEST_F(TwoBarBoard, HasNoDataWindow)
{
    EXPECT_NE(board.RegisterWindow(), nullptr);
    EXPECT_EQ(board.DataWindow(), nullptr);
    EXPECT_EQ(board.Window(2), nullptr);
}

} // namespace
} // namespace simq3::testing
