// The register block's FPGA done and reset in its control register, the PCI line its
// interrupt register asks for, and the chained descriptor walks of its DMA channels, on
// the bridge test board.
#include <chips/BusBridgeRegisters.h>
#include <kernel/Hardware.h>
#include <kernel/PhysicalMemory.h>
#include <simchips/BridgeTestBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace simchips::testing {
namespace {

using namespace regblock;

constexpr std::int64_t kStep = BusBridgeModel::kFetchRecordNs;

class RegisterBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Plug(board, 5, 0, 10);
        ASSERT_TRUE(board.WriteConfig(
            kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER));
        first = memory.AllocateContiguous(kPages, 0xFFFFFFFFull).value_or(0);
        ASSERT_NE(first, 0u);
        base = first << kernel::kFrameShift;
        memory.MapForDevice(&board, base, kPages * kernel::kFrameSize);
    }
    void TearDown() override
    {
        memory.UnmapForDevice(&board, base, kPages * kernel::kFrameSize);
        std::vector<std::uint64_t> pfns;
        for (std::uint64_t p = 0; p < kPages; ++p)
            pfns.push_back(first + p);
        memory.FreeFrames(pfns.data(), pfns.size());
    }
    std::uint8_t* Host(std::uint64_t bus)
    {
        return static_cast<std::uint8_t*>(memory.FramePointer(bus >> kernel::kFrameShift))
            + (bus & (kernel::kFrameSize - 1));
    }
    // Descriptor `index` of the list on page 0: its words as the register block reads them.
    std::uint32_t PutDescriptor(unsigned index, std::uint64_t hostBytes, std::uint32_t boardAddress,
        std::uint32_t length, std::uint32_t nextIndex, std::uint32_t flags)
    {
        const std::uint32_t words[RB_DESC_WORDS]
            = { static_cast<std::uint32_t>(hostBytes), boardAddress, length, Pointer(nextIndex) | flags };
        std::memcpy(Host(base + 16 * index), words, sizeof words);
        return Pointer(index);
    }
    std::uint32_t Pointer(unsigned index) const { return static_cast<std::uint32_t>(base + 16 * index); }
    void Write(std::uint64_t offset, std::uint32_t value, unsigned width = 4)
    {
        EXPECT_TRUE(board.BridgeWindow().Write(offset, width, value));
    }
    std::uint32_t Read(std::uint64_t offset)
    {
        std::uint32_t value = 0;
        EXPECT_TRUE(board.BridgeWindow().Read(offset, 4, value));
        return value;
    }
    void Start(unsigned channel, std::uint32_t pointer)
    {
        Write(channel == 0 ? RB_REG_DMA0_DIRECTION : RB_REG_DMA1_DIRECTION, pointer);
        Write(RB_REG_DMA_COMMAND + channel, RB_DMA_CMD_ENABLE, 1);
        Write(RB_REG_DMA_COMMAND + channel, RB_DMA_CMD_START, 1);
    }
    bool Done(unsigned channel) { return (Read(RB_REG_DMA_COMMAND) >> (8 * channel)) & RB_DMA_CMD_DONE; }
    template <class T> T FromBridge(T (BusBridgeModel::*what)(unsigned) const, unsigned channel)
    {
        T value {};
        board.WithBridge([&](BusBridgeModel& bridge) { value = (bridge.*what)(channel); });
        return value;
    }
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    bool LineUp() { return board.Line()->IsAsserted(); }

    static constexpr std::size_t kPages = 4;
    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    BridgeTestBoard board { BusBridgeModel::Kind::RegisterBlock };
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    std::uint64_t first = 0;
    std::uint64_t base = 0;
};

// Bit 30's rise runs the board's reset once, however long the bit stays up, and again
// after it fell; the other control bits leave the board alone. The reset clears the
// interrupt line byte of the configuration space, which the host writes back.
TEST_F(RegisterBlock, ARiseOfControlBit30ResetsTheBoardOnce)
{
    const auto interruptLine = [&] {
        std::uint32_t value = 0;
        EXPECT_TRUE(board.ReadConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, value));
        return value;
    };
    EXPECT_EQ(interruptLine(), 10u) << "as the bus wired it";
    EXPECT_EQ(board.Resets(), 0u);
    Write(RB_REG_CONTROL, RB_CTRL_PULSE_29 | RB_PIN_CLOCK);
    EXPECT_EQ(board.Resets(), 0u);
    EXPECT_EQ(interruptLine(), 10u);
    Write(RB_REG_CONTROL, RB_CTRL_PULSE_30);
    EXPECT_EQ(board.Resets(), 1u);
    EXPECT_EQ(interruptLine(), 0u);
    EXPECT_TRUE(board.WriteConfig(kernel::PCI_CFG_INTERRUPT_LINE, 1, 10));
    EXPECT_EQ(interruptLine(), 10u);
    Write(RB_REG_CONTROL, RB_CTRL_PULSE_30 | RB_PIN_SELECT);
    EXPECT_EQ(board.Resets(), 1u) << "held high: no second reset";
    Write(RB_REG_CONTROL, 0);
    Write(RB_REG_CONTROL, RB_CTRL_PULSE_30);
    EXPECT_EQ(board.Resets(), 2u);
}

// Control bit 17 shows the FPGA's done in the polarity the board wires; unwired, it is
// a plain bit.
TEST_F(RegisterBlock, ControlBit17ShowsTheFpgaDoneInTheWiredPolarity)
{
    Write(RB_REG_CONTROL, RB_CTRL_FPGA_DONE);
    EXPECT_EQ(Read(RB_REG_CONTROL) & RB_CTRL_FPGA_DONE, RB_CTRL_FPGA_DONE) << "unwired: as written";
    const struct {
        bool activeHigh;
        bool done;
        bool bit;
    } cases[]
        = { { true, false, false }, { true, true, true }, { false, false, true }, { false, true, false } };
    for (const auto& c : cases) {
        board.WithBridge([&](BusBridgeModel& bridge) { bridge.SetDoneOnControl(c.activeHigh); });
        board.SetFpgaDone(c.done);
        Write(RB_REG_CONTROL, c.bit ? 0 : RB_CTRL_FPGA_DONE); // what the host writes does not count
        EXPECT_EQ((Read(RB_REG_CONTROL) & RB_CTRL_FPGA_DONE) != 0, c.bit)
            << "active " << (c.activeHigh ? "high" : "low") << ", done " << c.done;
    }
}

// The line is up while the PCI enable is on and an enabled event is pending: the board's
// line, a DMA channel's done; it follows each change of either, and the done event's
// acknowledge drops it.
TEST_F(RegisterBlock, ThePciLineFollowsTheEnablesAndTheEvents)
{
    board.DriveLineFromBridge(true);
    board.WalkHostDescriptors(0);
    const struct {
        std::uint32_t enables;
        bool boardLine;
        bool dma0Done;
        bool line;
    } cases[] = {
        { 0, true, true, false },
        { RB_INT_BOARD_ENABLE | RB_INT_DMA0_ENABLE, true, true, false }, // no PCI enable
        { RB_INT_PCI_ENABLE, true, true, false }, // no event enabled
        { RB_INT_PCI_ENABLE | RB_INT_BOARD_ENABLE, false, true, false },
        { RB_INT_PCI_ENABLE | RB_INT_BOARD_ENABLE, true, false, true },
        { RB_INT_PCI_ENABLE | RB_INT_DMA0_ENABLE, true, false, false },
        { RB_INT_PCI_ENABLE | RB_INT_DMA0_ENABLE, false, true, true },
        { RB_INT_PCI_ENABLE | RB_INT_DMA1_ENABLE, false, true, false }, // the other channel's enable
        { RB_INT_ON_DEMAND, false, true, true },
    };
    const std::uint32_t pointer = PutDescriptor(
        0, base + 2 * kernel::kFrameSize, 0x100, 16, 0, RB_DESC_END | RB_DESC_INTERRUPT | RB_DESC_TO_HOST);
    for (const auto& c : cases) {
        const std::string name = "enables 0x" + std::to_string(c.enables) + " board "
            + std::to_string(c.boardLine) + " done " + std::to_string(c.dma0Done);
        Write(RB_REG_DMA_COMMAND, RB_DMA_CMD_ACK, 1);
        Write(RB_REG_INTERRUPT, c.enables);
        board.SetBoardLine(c.boardLine);
        if (c.dma0Done) {
            Start(0, pointer);
            Advance(kStep);
            EXPECT_NE(Read(RB_REG_INTERRUPT) & RB_INT_DMA0_DONE, 0u) << name;
        }
        EXPECT_EQ(LineUp(), c.line) << name;
    }
    Write(RB_REG_DMA_COMMAND, RB_DMA_CMD_ACK, 1);
    EXPECT_FALSE(LineUp()) << "the acknowledge drops the done event";
    board.SetBoardLine(false);
}

// A list walked a descriptor per step: bytes both ways, the list's end raising the done
// event; a walk that reaches a descriptor linked to itself moves its bytes once and
// waits there, running, until the next start; an abort stops it at once.
TEST_F(RegisterBlock, AWalkParksOnASelfLinkedDescriptorUntilTheNextStart)
{
    board.WalkHostDescriptors(0);
    const std::uint64_t page1 = base + kernel::kFrameSize;
    const std::uint64_t page2 = base + 2 * kernel::kFrameSize;
    for (std::uint32_t i = 0; i < 32; ++i)
        Host(page2)[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::memset(Host(page1), 0, 64);
    // 0 -> 1 (from the host) -> 2, which links to itself.
    const std::uint32_t list = PutDescriptor(0, page1, 0x2000, 24, 1, RB_DESC_TO_HOST);
    PutDescriptor(1, page2, 0x3000, 32, 2, 0);
    PutDescriptor(2, page1 + 32, 0x4000, 16, 2, RB_DESC_TO_HOST);
    EXPECT_TRUE(Done(0));
    Start(0, list);
    EXPECT_FALSE(Done(0));
    Advance(kStep);
    EXPECT_EQ(board.Moved(0), 1u);
    for (std::uint32_t i = 0; i < 24; ++i)
        ASSERT_EQ(Host(page1)[i], BridgeTestBoard::BoardByte(0x2000 + i)) << i;
    Advance(kStep);
    EXPECT_EQ(board.Fetched(), std::vector<std::uint8_t>(Host(page2), Host(page2) + 32));
    Advance(kStep);
    EXPECT_EQ(board.Moved(0), 3u);
    EXPECT_EQ(Host(page1)[32], BridgeTestBoard::BoardByte(0x4000));
    EXPECT_TRUE(FromBridge(&BusBridgeModel::Parked, 0));
    Advance(1000 * kStep);
    EXPECT_EQ(board.Moved(0), 3u) << "parked: no step is scheduled";
    EXPECT_TRUE(FromBridge(&BusBridgeModel::Walking, 0));
    EXPECT_FALSE(Done(0));
    EXPECT_EQ(Read(RB_REG_INTERRUPT) & RB_INT_DMA0_DONE, 0u) << "a parked list has not ended";

    // The next program's list takes over and ends.
    const std::uint32_t next
        = PutDescriptor(3, page1 + 64, 0x5000, 8, 0, RB_DESC_TO_HOST | RB_DESC_END | RB_DESC_INTERRUPT);
    Start(0, next);
    EXPECT_FALSE(FromBridge(&BusBridgeModel::Parked, 0));
    Advance(kStep);
    EXPECT_TRUE(Done(0));
    EXPECT_EQ(board.Moved(0), 4u);
    EXPECT_EQ(FromBridge(&BusBridgeModel::WalksDone, 0), 1u);
    EXPECT_NE(Read(RB_REG_INTERRUPT) & RB_INT_DMA0_DONE, 0u);

    // An abort ends a walk between steps; channel 1 walks its own list beside.
    board.WalkHostDescriptors(1);
    Start(0, list);
    Start(1, next);
    Write(RB_REG_DMA_COMMAND, RB_DMA_CMD_CLEAR, 1);
    EXPECT_TRUE(Done(0));
    Advance(10 * kStep);
    EXPECT_EQ(board.Moved(0), 4u) << "aborted before its first step";
    EXPECT_EQ(board.Moved(1), 1u);
    EXPECT_NE(Read(RB_REG_INTERRUPT) & RB_INT_DMA1_DONE, 0u);
    EXPECT_EQ(FromBridge(&BusBridgeModel::WalkFaults, 0) + FromBridge(&BusBridgeModel::WalkFaults, 1), 0u);
}

} // namespace
} // namespace simchips::testing
