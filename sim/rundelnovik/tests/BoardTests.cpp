// The simulated Rundel-Novik board through its registers, as its driver reaches it: the
// FPGA configured after bit 29's pulse, the bridge reset on bit 30, the EEPROM on the
// control pins, the 1-Wire line, the block-write engine into board memory, the causes of
// board status and the line, and DMA channel 0 parking on the self-linked idle descriptor.
#include <chips/BusBridgeRegisters.h>
#include <chips/OneWireRegisters.h>
#include <kernel/Hardware.h>
#include <kernel/PhysicalMemory.h>
#include <rundelnovik/RundelNovikRegisters.h>
#include <simpci/Bus.h>
#include <simrundelnovik/RundelNovikBoard.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace simrn::testing {
namespace {

using namespace rn;
using namespace regblock;

class BoardTest : public ::testing::Test {
protected:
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
    void Control(std::uint32_t value) { Write(RN_WINDOW_BRIDGE, RB_REG_CONTROL, value); }
    // The program pulse of control bit 29, then the stream byte by byte into the port.
    void Configure(const std::vector<std::uint8_t>& stream)
    {
        Control(RB_CTRL_PULSE_29);
        Control(0);
        for (std::uint8_t byte : stream)
            Write(RN_WINDOW_REGISTERS, RN_REG_CONFIG_PORT, byte, 1);
    }
    void Configure() { Configure(simchips::FpgaConfigPort::MakeBitstream(0x5A, { 1, 2, 3 })); }
    // One block through the engine, as the driver's DPC writes it once ready.
    void WriteBlock(std::uint32_t address, const std::vector<std::uint32_t>& words)
    {
        ASSERT_TRUE(Read(RN_WINDOW_REGISTERS, RN_BLOCK_WRITE.request) & RN_BLOCK_WRITE.ready);
        Write(RN_WINDOW_REGISTERS, RN_BLOCK_WRITE.address, address);
        Write(RN_WINDOW_REGISTERS, RN_BLOCK_WRITE.length, static_cast<std::uint32_t>(4 * words.size()));
        for (std::uint32_t word : words)
            Write(RN_WINDOW_DATA, 0, word);
        Advance(bwe::BWE_TRANSFER_TIME_NS);
    }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    RundelNovikBoard board;
};

TEST_F(BoardTest, ABlankFpgaAnswersOnlyItsPortUntilAWholeStreamCame)
{
    EXPECT_TRUE(Read(RN_WINDOW_BRIDGE, RB_REG_CONTROL) & RN_CNTRL_NOT_CONFIGURED) << "status 1 while blank";
    Write(RN_WINDOW_REGISTERS, RN_REG_IDLE_HEAD, 0x1234);
    EXPECT_EQ(Read(RN_WINDOW_REGISTERS, RN_REG_IDLE_HEAD), 0u) << "offline";

    const std::vector<std::uint8_t> stream = simchips::FpgaConfigPort::MakeBitstream(0x5A, { 1, 2, 3 });
    Configure(std::vector<std::uint8_t>(stream.begin(), stream.end() - 1));
    EXPECT_FALSE(board.FpgaConfigured()) << "one byte short";
    Configure(stream);
    ASSERT_TRUE(board.FpgaConfigured()) << "no end line: the stream closes itself";
    EXPECT_FALSE(Read(RN_WINDOW_BRIDGE, RB_REG_CONTROL) & RN_CNTRL_NOT_CONFIGURED);
    Write(RN_WINDOW_REGISTERS, RN_REG_IDLE_HEAD, 0x1234);
    EXPECT_EQ(Read(RN_WINDOW_REGISTERS, RN_REG_IDLE_HEAD), 0x1234u) << "live";

    // A corrupt stream after the next pulse leaves the part blank.
    board.WithFpga([](simchips::FpgaConfigPort& port) { port.SetCorruptByte(13); });
    Configure(stream);
    EXPECT_FALSE(board.FpgaConfigured());
    EXPECT_TRUE(Read(RN_WINDOW_BRIDGE, RB_REG_CONTROL) & RN_CNTRL_NOT_CONFIGURED);
}

// Bit 30's rise resets the bridge, which clears the interrupt line byte and nothing
// else of configuration space; only bit 29's pulse blanks the FPGA.
TEST_F(BoardTest, TheBridgeResetClobbersTheLineByteAndBit29BlanksTheFpga)
{
    Configure();
    ASSERT_TRUE(board.WriteConfig(RN_CONFIG_INTERRUPT_LINE, 1, 9));
    std::uint32_t ids = 0;
    ASSERT_TRUE(board.ReadConfig(0, 4, ids));
    Control(RN_CNTRL_RESET_RAISE);
    Control(RN_CNTRL_RESET_RAISE); // held high: no second rise
    EXPECT_EQ(board.BridgeResets(), 1u);
    std::uint32_t line = 0xFF, after = 0;
    ASSERT_TRUE(board.ReadConfig(RN_CONFIG_INTERRUPT_LINE, 1, line));
    EXPECT_EQ(line, 0u);
    ASSERT_TRUE(board.ReadConfig(0, 4, after));
    EXPECT_EQ(after, ids);
    EXPECT_TRUE(board.FpgaConfigured()) << "the reset alone keeps the design";
    Control(RN_CNTRL_RESET_RAISE & RN_CNTRL_PULSES_CLEAR);
    Control((RN_CNTRL_RESET_RAISE & RN_CNTRL_PULSES_CLEAR) | RB_CTRL_PULSE_29);
    EXPECT_FALSE(board.FpgaConfigured());
}

// The EEPROM as the driver's pin routine drives it: select, clock and data in on bits
// 25, 24 and 26; data out read on bit 27 after setting 26 (the part pulls low).
TEST_F(BoardTest, TheEepromAnswersAReadOnTheControlPins)
{
    board.WithEeprom([](simchips::SerialEeprom& part) { part.SetWord(0x12, 0xA55A); });
    std::uint32_t pins = 0;
    auto set = [&](std::uint32_t bit, bool on) {
        pins = on ? pins | bit : pins & ~bit;
        Control(pins);
    };
    auto clock = [&] {
        set(RB_PIN_CLOCK, true);
        set(RB_PIN_CLOCK, false);
    };
    auto dataOut = [&] {
        set(RB_PIN_DATA_IN, true);
        return (Read(RN_WINDOW_BRIDGE, RB_REG_CONTROL) & RB_PIN_DATA_OUT) != 0;
    };
    EXPECT_FALSE(Read(RN_WINDOW_BRIDGE, RB_REG_CONTROL) & RB_PIN_DATA_OUT) << "data in low pulls bit 27 low";
    set(RB_PIN_SELECT, true);
    set(RB_PIN_DATA_IN, true);
    clock(); // start bit
    const std::uint32_t command = 0x200 + 0x12;
    for (int bit = 9; bit >= 0; --bit) {
        set(RB_PIN_DATA_IN, (command >> bit) & 1);
        clock();
    }
    EXPECT_FALSE(dataOut()) << "the dummy 0";
    std::uint32_t word = 0;
    for (int bit = 0; bit < 16; ++bit) {
        clock();
        word = word << 1 | (dataOut() ? 1 : 0);
    }
    set(RB_PIN_SELECT, false);
    EXPECT_EQ(word, 0xA55Au);
}

// The engine in this board's protocol: asked in 0x9000, ready in its bit 0, status bit
// 12 and the line (PCI and board enables) while asked and ready, the block in board
// memory; a write of 0 withdraws the ask and lowers the line.
TEST_F(BoardTest, TheEngineWritesBoardMemoryAndRaisesBit12WhileAsked)
{
    Configure();
    Write(RN_WINDOW_BRIDGE, RB_REG_INTERRUPT, RN_INTCSR_RUN);
    EXPECT_FALSE(LineUp());
    Write(RN_WINDOW_REGISTERS, RN_BLOCK_WRITE.request, RN_BLOCK_WRITE.enable);
    EXPECT_EQ(board.BoardStatus(), RN_STATUS_TRANSFER);
    EXPECT_TRUE(Read(RN_WINDOW_BRIDGE, RB_REG_INTERRUPT) & RB_INT_BOARD);
    EXPECT_TRUE(LineUp());
    Write(RN_WINDOW_REGISTERS, RN_BLOCK_WRITE.request, RN_BLOCK_WRITE.disable);
    EXPECT_FALSE(LineUp()) << "the interrupt routine's 0 acknowledges";
    WriteBlock(RN_BOARD_MEMORY_BASE + 0x100, { 0x11, 0x22 });
    EXPECT_EQ(board.MemoryWord(RN_BOARD_MEMORY_BASE + 0x104), 0x22u);
    EXPECT_EQ(board.EngineStray(), 0u);

    // Past the 4 MiB: a stray, nothing stored.
    WriteBlock(RN_BOARD_MEMORY_BASE + RN_BOARD_MEMORY_SIZE, { 0x33 });
    EXPECT_EQ(board.EngineStray(), 1u);
}

// Each cause sets its status bit, INTCSR bit 15 and the line (with the enables), and its
// acknowledgement takes it back.
TEST_F(BoardTest, CausesKeepStatusIntcsrAndTheLineConsistent)
{
    Configure();
    board.RaiseConnectorEvent(1, 0x40000008);
    EXPECT_FALSE(LineUp()) << "enables off";
    Write(RN_WINDOW_BRIDGE, RB_REG_INTERRUPT, RN_INTCSR_RUN);
    EXPECT_TRUE(LineUp());
    EXPECT_EQ(board.BoardStatus() & 0x77, 0x2u);
    EXPECT_TRUE(Read(RN_WINDOW_BRIDGE, RB_REG_INTERRUPT) & RB_INT_BOARD);
    const std::uint32_t word = Read(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR_EVENT + RN_REGISTER_STRIDE);
    EXPECT_EQ(word, 0x40000008u);
    Write(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR_EVENT + RN_REGISTER_STRIDE, word);
    EXPECT_FALSE(LineUp()) << "written back";

    board.RaiseEvents(0x1000);
    EXPECT_EQ(board.BoardStatus(), RN_STATUS_EVENTS);
    EXPECT_EQ(Read(RN_WINDOW_REGISTERS, RN_REG_EVENTS), 0x1000u);
    Write(RN_WINDOW_REGISTERS, RN_REG_EVENTS, RN_EVENTS_ARM);
    EXPECT_TRUE(LineUp()) << "a word without bit 0 acknowledges nothing";
    Write(RN_WINDOW_REGISTERS, RN_REG_EVENTS, 0x1000 | RN_EVENTS_ACK);
    EXPECT_FALSE(LineUp());

    board.RaiseStatus20();
    EXPECT_EQ(board.BoardStatus(), RN_STATUS_20);
    Write(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2, RN_CONNECTOR2_STATUS20_ACK);
    EXPECT_EQ(board.BoardStatus(), 0u);
    EXPECT_FALSE(LineUp());

    Write(RN_WINDOW_REGISTERS, RN_REG_FIFO, 7);
    Write(RN_WINDOW_REGISTERS, RN_REG_FIFO, 8);
    EXPECT_EQ(board.FifoWords(), (std::vector<std::uint32_t> { 7, 8 }));
}

TEST_F(BoardTest, TheOneWireRomAnswersAResetWithItsPresence)
{
    Configure();
    Write(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2, onewire::ONEWIRE_PULL_LOW);
    Advance(500'000);
    Write(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2, onewire::ONEWIRE_RELEASE);
    Advance(100'000);
    EXPECT_FALSE(Read(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2) & onewire::ONEWIRE_LEVEL) << "presence";
    Advance(400'000);
    EXPECT_TRUE(Read(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2) & onewire::ONEWIRE_LEVEL);

    board.WithRom([](simchips::OneWireRom& rom) { rom.SetAbsent(true); });
    Write(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2, onewire::ONEWIRE_PULL_LOW);
    Advance(500'000);
    Write(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2, onewire::ONEWIRE_RELEASE);
    Advance(100'000);
    EXPECT_TRUE(Read(RN_WINDOW_REGISTERS, RN_REG_CONNECTOR2) & onewire::ONEWIRE_LEVEL) << "nobody answers";
}

// The idle descriptor in slot 0, linked to itself: DMA channel 0 moves its four bytes
// to the host once and parks there until the next start; a clear stops it.
TEST_F(BoardTest, DmaChannel0ParksOnTheSelfLinkedIdleDescriptor)
{
    Configure();
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    const std::uint64_t pfn = memory.AllocateContiguous(1, 0xFFFFFFFFull).value_or(0);
    ASSERT_NE(pfn, 0u);
    const std::uint64_t host = pfn << kernel::kFrameShift;
    memory.MapForDevice(&board, host, kernel::kFrameSize);
    auto* bytes = static_cast<std::uint8_t*>(memory.FramePointer(pfn));
    bytes[0] = 0xEE;

    WriteBlock(RN_BOARD_MEMORY_BASE + 0x10, { 0x04030201 });
    WriteBlock(RN_IDLE_BOARD_ADDRESS,
        { static_cast<std::uint32_t>(host), RN_BOARD_MEMORY_BASE + 0x10, RN_IDLE_COUNT, RN_IDLE_LINK });
    Write(RN_WINDOW_BRIDGE, RB_REG_DMA0_DIRECTION, RN_IDLE_LINK);
    Write(RN_WINDOW_BRIDGE, RB_REG_DMA_COMMAND, RN_DMA0_ENABLE);
    Write(RN_WINDOW_BRIDGE, RB_REG_DMA_COMMAND, RN_DMA0_START);
    for (int i = 0; i < 5; ++i)
        Advance(simchips::BusBridgeModel::kFetchRecordNs);
    EXPECT_TRUE(board.IdleLoopParked());
    EXPECT_EQ(board.DescriptorsMoved(), 1u) << "moved once, then parked";
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x04);
    Write(RN_WINDOW_BRIDGE, RB_REG_DMA_COMMAND, RN_DMA0_CLEAR);
    EXPECT_FALSE(board.IdleLoopParked());

    memory.UnmapForDevice(&board, host, kernel::kFrameSize);
    memory.FreeFrames(&pfn, 1);
}

// The shapes a start must refuse or ignore: two BARs (no data window), four, no pin.
TEST(BoardShapes, TwoOrFourBarsAndNoInterruptPin)
{
    RundelNovikBoard two(RN_MODELS[0], { .bars = 2 });
    RundelNovikBoard four(RN_MODELS[0], { .bars = 4 });
    RundelNovikBoard pinless(RN_MODELS[0], { .interruptPin = false });
    EXPECT_NE(two.WindowAt(1), nullptr);
    EXPECT_EQ(two.WindowAt(2), nullptr);
    EXPECT_NE(four.WindowAt(3), nullptr);
    simpci::Bus bus;
    bus.Plug(pinless, 5, 0, 7);
    EXPECT_EQ(pinless.Line(), nullptr);
    std::uint32_t ids = 0;
    ASSERT_TRUE(two.ReadConfig(0, 4, ids));
    EXPECT_EQ(ids, RN_MODELS[0].vendorId | std::uint32_t { RN_MODELS[0].deviceId } << 16);
}

} // namespace
} // namespace simrn::testing
