// The first-generation board model through its registers only: identity and windows,
// the bridge's reset and the configuration port, the EEPROM on the control register's
// pins, the ask/ready board write engine into descriptor memory, bridge DMA channel 0's
// walk parking on a self-linked descriptor, and each cause on the shared line.
#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <chips/SerialEepromRegisters.h>
#include <ferrox1g/Ferrox1gRegisters.h>
#include <kernel/Hardware.h>
#include <kernel/PhysicalMemory.h>
#include <simchips/FpgaConfigPort.h>
#include <simferrox1g/Ferrox1gBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace fx1g;
using namespace regblock;
using simfx1g::Ferrox1gBoard;

constexpr unsigned kLine = 9;

// GoogleTest builds a new fixture for each test, so every test starts with a blank board, a fresh
// bus and the clock at its first value. PhysicalMemory is a shared instance, which is why TearDown
// gives its pages back.
class Fx1gBoardTest : public ::testing::Test {
protected:
    void SetUp() override { bus.Plug(board, 4, 0, kLine); }

    std::uint32_t Read(unsigned window, std::uint64_t offset, unsigned width = 4)
    {
        auto value = board.Window(window)->Read(offset, width);
        EXPECT_TRUE(value.has_value()) << "read of 0x" << std::hex << offset << " in window " << window;
        // A failed EXPECT doesn't stop the test, so a refused read still has to return something;
        // the filler stands out in the messages that follow.
        return value.value_or(0xDEADBEEF);
    }
    void Write(unsigned window, std::uint64_t offset, std::uint32_t value, unsigned width = 4)
    {
        EXPECT_TRUE(board.Window(window)->Write(offset, width, value))
            << "write of 0x" << std::hex << offset << " in window " << window;
    }
    void Advance(std::int64_t ns)
    {
        // The clock moves first because RunDue is handed the time it has reached. Scheduled steps
        // such as the engine's transfer and the walk's fetches depend on this call.
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    bool LineUp() { return bus.LineAt(kLine).IsAsserted(); }
    // The driver's reset: bit 30 with the outputs, then the pulse of bit 29.
    void ResetBridge()
    {
        // The register is read once and all four writes derive from that value, so its other bits
        // stay as they were. Bits 30 and 29 go 1 0, 0 0, 0 1, 0 0, and the board counts the whole
        // sequence as one reset.
        const std::uint32_t v
            = (Read(0, RB_REG_CONTROL) & ~RB_CTRL_PULSE_29) | RB_CTRL_PULSE_30 | FX1G_BRIDGE_OUTPUTS;
        Write(0, RB_REG_CONTROL, v);
        Write(0, RB_REG_CONTROL, v & ~(RB_CTRL_PULSE_29 | RB_CTRL_PULSE_30));
        Write(0, RB_REG_CONTROL, (v & ~RB_CTRL_PULSE_30) | RB_CTRL_PULSE_29);
        Write(0, RB_REG_CONTROL, v & ~(RB_CTRL_PULSE_29 | RB_CTRL_PULSE_30));
    }
    void Feed(const std::vector<std::uint8_t>& stream)
    {
        for (std::uint8_t byte : stream)
            Write(1, FX1G_REG_CONFIG_PORT, byte);
    }
    void Configure()
    {
        ResetBridge();
        Feed(simchips::FpgaConfigPort::MakeBitstream(0x1A, { 1, 2, 3, 4 }));
        // A failed ASSERT leaves only this helper, not the test that called it, so later checks
        // still run on a blank board.
        ASSERT_TRUE(board.FpgaConfigured());
    }
    bool DoneBit() { return (Read(0, RB_REG_CONTROL) & RB_CTRL_FPGA_DONE) != 0; }
    // One block through the ask/ready engine, as the driver's transfer step writes it.
    void WriteBlock(std::uint32_t address, const std::vector<std::uint32_t>& words)
    {
        Write(1, bwe::BWE_ASK_READY.request, 1);
        ASSERT_NE(Read(1, bwe::BWE_ASK_READY.status) & bwe::BWE_ASK_READY.ready, 0u);
        Read(1, bwe::BWE_ASK_READY.request);
        Write(1, bwe::BWE_ASK_READY.address, address);
        // The length is in bytes: four words give 16.
        Write(1, bwe::BWE_ASK_READY.length, static_cast<std::uint32_t>(4 * words.size()));
        for (std::uint32_t word : words)
            Write(2, bwe::BWE_DATA_PORT, word);
    }
    std::uint64_t HostPage()
    {
        // The allocator returns a frame number, not an address, and 0 stands for failure here. The
        // shift turns it into the byte address that descriptors carry.
        const std::uint64_t first = memory.AllocateContiguous(1, ~0ull).value_or(0);
        EXPECT_NE(first, 0u);
        const std::uint64_t address = first << kernel::kFrameShift;
        // The page is mapped for this board so that its DMA may reach it; TearDown undoes the
        // mapping from the frame number kept in pages.
        memory.MapForDevice(&board, address, kernel::kFrameSize);
        pages.push_back(first);
        return address;
    }
    void TearDown() override
    {
        for (std::uint64_t page : pages) {
            // Unmapped before it is freed, so the board has no mapping left to a frame that may be
            // handed out again.
            memory.UnmapForDevice(&board, page << kernel::kFrameShift, kernel::kFrameSize);
            memory.FreeFrames(&page, 1);
        }
    }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    std::vector<std::uint64_t> pages;
    // Declared before the bus and so destroyed after it: the bus never outlives the board plugged
    // into it.
    Ferrox1gBoard board;
    simpci::Bus bus;
};

TEST_F(Fx1gBoardTest, AnswersItsModelsIdsWithThreeWindowsAndABlankLogic)
{
    std::uint32_t ids = 0;
    board.ReadConfig(kernel::PCI_CFG_VENDOR_ID, 4, ids);
    // The first configuration dword holds the device ID in its upper 16 bits and the vendor ID in
    // its lower 16. The fixture's board is built without a model, so it is expected to be the
    // first row.
    EXPECT_EQ(ids, std::uint32_t { FX1G_MODELS[0].deviceId } << 16 | FX1G_VENDOR_ID);
    EXPECT_EQ(board.Bar(0).size, FX1G_WINDOW0_SIZE);
    EXPECT_EQ(board.Bar(1).size, FX1G_WINDOW1_SIZE);
    EXPECT_EQ(board.Bar(2).size, FX1G_WINDOW2_SIZE);
    // The write itself is accepted, which Write checks; it just leaves no value behind, because
    // the window is offline until a bitstream is in.
    Write(1, FX1G_REG_CHANNEL_CONTROL, 0x100);
    EXPECT_EQ(Read(1, FX1G_REG_CHANNEL_CONTROL), 0u) << "a blank logic answers nothing";
    EXPECT_FALSE(DoneBit());
}

// The reset blanks the logic, stops what ran and clears the interrupt line byte; a
// whole valid stream through the port then brings the window up and done on bit 17.
TEST_F(Fx1gBoardTest, ResetThenAWholeStreamConfiguresAndAnythingLessDoesNot)
{
    const std::vector<std::uint8_t> stream = simchips::FpgaConfigPort::MakeBitstream(0x1A, { 1, 2, 3, 4 });
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool done;
    };
    // As long as the valid stream, so this case fails on its content and not on its length.
    std::vector<std::uint8_t> garbage(stream.size(), 0x5A);
    std::vector<std::uint8_t> corrupt = stream;
    // Flips all the bits of one byte just past the header, leaving header and length as they were.
    corrupt[simchips::FpgaConfigPort::kHeaderBytes + 1] ^= 0xFF;
    const Case cases[] = {
        { "whole", stream, true },
        { "empty", {}, false },
        { "cut", std::vector<std::uint8_t>(stream.begin(), stream.end() - 1), false },
        { "garbage", garbage, false },
        { "corrupt", corrupt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A nonzero value goes in first, otherwise the check that the reset clears this byte would
        // prove nothing.
        board.WriteConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, 11);
        const unsigned resets = board.Resets();
        // Each case needs its own reset: the first one leaves the part configured, and the others
        // must not inherit its done.
        ResetBridge();
        EXPECT_EQ(board.Resets(), resets + 1);
        std::uint32_t line = 0xFF;
        board.ReadConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, line);
        EXPECT_EQ(line, 0u) << "the bridge's reset clears configuration byte 60";
        EXPECT_FALSE(board.FpgaConfigured());
        Feed(c.bytes);
        EXPECT_EQ(board.FpgaConfigured(), c.done);
        EXPECT_EQ(DoneBit(), c.done);
        // A write followed by a read tells a live window from a blank one: the value comes back
        // only if the stream was taken.
        Write(1, FX1G_REG_DESCRIPTOR_BASE, FX1G_DESCRIPTOR_BASE);
        EXPECT_EQ(Read(1, FX1G_REG_DESCRIPTOR_BASE), c.done ? FX1G_DESCRIPTOR_BASE : 0u);
    }
}

TEST_F(Fx1gBoardTest, DoneKnobsKeepItLowOrTurnItsPolarity)
{
    board.SetDoneNever(true);
    ResetBridge();
    Feed(simchips::FpgaConfigPort::MakeBitstream(0x1A, { 1 }));
    EXPECT_FALSE(DoneBit());
    board.SetDoneNever(false);
    // Configure resets and feeds the whole stream again, so done comes from a fresh load and not
    // from the one that was held low.
    Configure();
    EXPECT_TRUE(DoneBit());
    board.SetDoneInverted(true);
    EXPECT_FALSE(DoneBit()) << "a configured part read with the other polarity";
}

// 128 words on the eight address bits; an absent part never answers the dummy 0.
TEST_F(Fx1gBoardTest, EepromOnTheControlRegistersPinsAnswersAReadOfItsWords)
{
    board.WithEeprom([](simchips::SerialEeprom& part) {
        for (std::uint32_t a = 0; a < Ferrox1gBoard::kEepromWords; ++a)
            part.SetWord(a, static_cast<std::uint16_t>(0x4000 + a));
    });
    const auto pins = [&](bool select, bool clock, bool data) {
        std::uint32_t v
            = Read(0, RB_REG_CONTROL) & ~(RB_PIN_SELECT | RB_PIN_CLOCK | RB_PIN_DATA_IN | RB_PIN_READ_ENABLE);
        v |= (select ? RB_PIN_SELECT : 0) | (clock ? RB_PIN_CLOCK : 0) | (data ? RB_PIN_DATA_IN : 0);
        Write(0, RB_REG_CONTROL, v);
    };
    const auto bit = [&]() {
        // Changes only read enable, leaving select and clock where the last step put them, so
        // sampling doesn't clock the part.
        Write(0, RB_REG_CONTROL, Read(0, RB_REG_CONTROL) | RB_PIN_READ_ENABLE);
        return (Read(0, RB_REG_CONTROL) & RB_PIN_DATA_OUT) != 0;
    };
    const auto readCommand = [&](std::uint32_t address) {
        const std::uint32_t command = seeprom::SEEPROM_OP_READ | address;
        // The start bit: data is high while the clock rises. The command follows, highest bit
        // first, each bit set up with the clock low and taken by the part on the rise.
        pins(true, false, true);
        pins(true, true, true);
        for (int b = seeprom::SEEPROM_COMMAND_BITS - 1; b >= 0; --b) {
            const bool d = (command >> b) & 1;
            pins(true, false, d);
            pins(true, true, d);
        }
        pins(true, false, false);
    };
    const auto word = [&]() {
        std::uint16_t w = 0;
        for (int b = 0; b < 16; ++b) {
            // One full clock, then a sample while it is low. Sixteen of these, shifted in from the
            // right, build the word with its highest bit first.
            pins(true, true, false);
            pins(true, false, false);
            w = static_cast<std::uint16_t>(w << 1 | (bit() ? 1 : 0));
        }
        return w;
    };
    readCommand(0x7F);
    EXPECT_FALSE(bit()) << "the dummy 0";
    EXPECT_EQ(word(), 0x407F);
    // Clocking on without a new command moves to the next word, and after word 127 that is word 0,
    // which holds 0x4000.
    EXPECT_EQ(word(), 0x4000) << "the part ends at word 127";
    pins(false, false, false);

    board.SetEepromAbsent(true);
    // The same command as before, but the board now returns a high level whatever the pins do, so
    // the place of the dummy 0 reads 1.
    readCommand(0);
    EXPECT_TRUE(bit()) << "nothing answers: no dummy 0";
    pins(false, false, false);
}

TEST_F(Fx1gBoardTest, BoardWriteEngineAsksAndWritesIntoDescriptorMemoryOnly)
{
    Configure();
    // The bridge passes nothing to the line until its interrupts are enabled, so LineUp could not
    // follow the engine without this.
    Write(0, RB_REG_INTERRUPT, RB_INT_ON_DEMAND);
    EXPECT_FALSE(LineUp());
    Write(1, bwe::BWE_ASK_READY.request, 1);
    EXPECT_EQ(Read(1, FX1G_REG_INT_STATUS), FX1G_INT_BOARD_WRITE) << "asked and ready";
    EXPECT_TRUE(LineUp());
    Write(1, bwe::BWE_ASK_READY.request, 0);
    EXPECT_FALSE(LineUp()) << "asking no more takes the cause away";

    // The four words go to offsets 0x7FFFF0, F4, F8 and FC, so the value 4 ends up in the last
    // word of descriptor memory.
    WriteBlock(FX1G_DESCRIPTOR_BASE + 0x7FFFF0, { 1, 2, 3, 4 });
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(board.MemoryWord(FX1G_DESCRIPTOR_BASE + 0x7FFFFC), 4u) << "the last descriptor";
    ASSERT_EQ(board.EngineBlocks().size(), 1u);
    EXPECT_EQ(board.EngineStray(), 0u);
    // One word past that end: WriteMemory refuses it, and the engine counts it as stray instead of
    // storing it.
    WriteBlock(FX1G_DESCRIPTOR_BASE + 0x800000, { 5 });
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(board.EngineStray(), 1u) << "past descriptor memory: the driver's error";
    EXPECT_EQ(board.MemoryWord(FX1G_DESCRIPTOR_BASE + 0x800000), 0u);

    board.HoldEngine(true);
    WriteBlock(FX1G_DESCRIPTOR_BASE, { 6 });
    // Ample time for a transfer, so the missing ready comes from the hold and not from a clock
    // that stood still.
    Advance(1'000'000);
    Write(1, bwe::BWE_ASK_READY.request, 1);
    EXPECT_EQ(Read(1, bwe::BWE_ASK_READY.status) & bwe::BWE_ASK_READY.ready, 0u) << "held: never ready";
    // Releasing the engine lets the held block finish without another Advance: ready returns and
    // the 6 is in memory.
    board.HoldEngine(false);
    EXPECT_NE(Read(1, bwe::BWE_ASK_READY.status) & bwe::BWE_ASK_READY.ready, 0u);
    EXPECT_EQ(board.MemoryWord(FX1G_DESCRIPTOR_BASE), 6u);
}

// The idle descriptor links to itself: the walk moves its bytes once and parks there,
// running, until an abort.
TEST_F(Fx1gBoardTest, Dma0WalksToTheSelfLinkedDescriptorMovesItOnceAndParks)
{
    Configure();
    const std::uint64_t scratch = HostPage();
    // Each descriptor is four words: host address, board word, byte count, and the link with its
    // flags. This one moves 32 bytes to offset 64 of the page and links to the one at the base,
    // written next.
    WriteBlock(FX1G_DESCRIPTOR_BASE + 0x20,
        { static_cast<std::uint32_t>(scratch + 64), 0x40000020, 32, FX1G_DESCRIPTOR_BASE | RB_DESC_TO_HOST });
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    WriteBlock(FX1G_DESCRIPTOR_BASE,
        { static_cast<std::uint32_t>(scratch), FX1G_IDLE_BOARD_WORD, FX1G_IDLE_BYTES, FX1G_IDLE_LINK });
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    Write(0, RB_REG_DMA0_MODE, FX1G_BRIDGE_DMA0_MODE);
    // The walk starts at the second slot, not at the base, so it has to follow one link before it
    // meets the descriptor that links to itself.
    Write(0, RB_REG_DMA0_DIRECTION, FX1G_DESCRIPTOR_BASE + 0x20 + RB_DESC_TO_HOST);
    Write(0, RB_REG_DMA_COMMAND, RB_DMA_CMD_ENABLE, 1);
    Write(0, RB_REG_DMA_COMMAND, RB_DMA_CMD_START, 1);
    // Far more steps than two descriptors need. If the self-link made the walk move its bytes
    // again, the list below would be longer than two entries.
    for (int step = 0; step < 100; ++step)
        Advance(simchips::BusBridgeModel::kFetchRecordNs);
    EXPECT_EQ(board.Dma0Moves(),
        (std::vector<Ferrox1gBoard::Move> { { scratch + 64, 32 }, { scratch, FX1G_IDLE_BYTES } }));
    bool parked = false;
    board.WithBridge(
        [&](simchips::BusBridgeModel& bridge) { parked = bridge.Parked(0) && bridge.Walking(0); });
    EXPECT_TRUE(parked);
    EXPECT_EQ(Read(0, RB_REG_DMA_COMMAND, 1) & RB_DMA_CMD_DONE, 0u) << "running while parked";
    // One byte longer than the move, so a transfer that ran too far would show in the last one.
    std::uint8_t bytes[FX1G_IDLE_BYTES + 1] = {};
    memory.DmaRead(&board, scratch, bytes, sizeof bytes);
    EXPECT_EQ(bytes[0], bytes[FX1G_IDLE_BYTES - 1]);
    EXPECT_NE(bytes[0], 0) << "the idle words landed";
    EXPECT_EQ(bytes[FX1G_IDLE_BYTES], 0) << "and nothing past them";
    ResetBridge();
    EXPECT_NE(Read(0, RB_REG_DMA_COMMAND, 1) & RB_DMA_CMD_DONE, 0u) << "the reset stopped it";
}

// Each cause shows in 0x3000, in the bridge's bit 15 and, enabled, on the line, until
// the driver's acknowledge; DMA channel 0's done is bit 21 until its clear.
TEST_F(Fx1gBoardTest, EachCauseKeepsStatusBridgeAndLineTogetherUntilAcknowledged)
{
    Configure();
    Write(0, RB_REG_INTERRUPT, RB_INT_ON_DEMAND);
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::uint32_t status;
        std::function<void()> acknowledge;
    };
    // The acknowledges differ by cause: the event word is cleared by writing back what was read,
    // serial 0 by a 1, serial 1's done by a 0, and the status words by their value with bit 0 set.
    const Case cases[] = {
        { "event byte 1", [&] { board.RaiseSourceEvents(1, 0x08); }, 0x2,
            [&] { Write(1, FX1G_REG_EVENT_WORD, Read(1, FX1G_REG_EVENT_WORD)); } },
        { "serial 0", [&] { board.RaiseSerial(0); }, FX1G_INT_SERIAL0,
            [&] { Write(1, FX1G_REG_SERIAL0, 1); } },
        { "serial 1 done", [&] { board.RaiseSerialDone(1); }, FX1G_INT_SERIAL1_DONE,
            [&] { Write(1, FX1G_REG_SERIAL1, 0); } },
        { "status A", [&] { board.RaiseStatusA(0x40); }, FX1G_INT_STATUS_A,
            [&] { Write(1, FX1G_REG_STATUS_A, Read(1, FX1G_REG_STATUS_A) | 1); } },
        { "status B", [&] { board.RaiseStatusB(0x20); }, FX1G_INT_STATUS_B,
            [&] { Write(1, FX1G_REG_STATUS_B, Read(1, FX1G_REG_STATUS_B) | 1); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.raise();
        // Compares the whole word, not one bit, so a cause left over from an earlier case would
        // fail here too.
        EXPECT_EQ(Read(1, FX1G_REG_INT_STATUS), c.status);
        EXPECT_NE(Read(0, RB_REG_INTERRUPT) & RB_INT_BOARD, 0u);
        EXPECT_TRUE(LineUp());
        c.acknowledge();
        EXPECT_EQ(Read(1, FX1G_REG_INT_STATUS), 0u);
        EXPECT_EQ(Read(0, RB_REG_INTERRUPT) & RB_INT_BOARD, 0u);
        EXPECT_FALSE(LineUp());
    }
    // This cause lives in the bridge, so it is looked for in the bridge's interrupt register and
    // cleared by its command register, with the board's status word not involved.
    board.RaiseDma0Done();
    EXPECT_NE(Read(0, RB_REG_INTERRUPT) & RB_INT_DMA0_DONE, 0u);
    EXPECT_TRUE(LineUp());
    Write(0, RB_REG_DMA_COMMAND, RB_DMA_CMD_ENABLE | RB_DMA_CMD_ACK, 1);
    EXPECT_FALSE(LineUp());
    // With the enables off a board cause is still raised, but the line must stay down.
    Write(0, RB_REG_INTERRUPT, 0);
    board.RaiseStatusA(1);
    EXPECT_FALSE(LineUp()) << "nothing reaches the line with the bridge's interrupts off";
}

} // namespace
