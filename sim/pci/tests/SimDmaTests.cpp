// The board's bus-master engine reaching host memory through the frame table.
#include "SimFixture.h"

#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>

#include <cstring>
#include <numeric>
#include <vector>

using namespace testboard;

namespace simpci::testing {
namespace {

// Moves data between the board's memory and two neighbouring host frames, and checks what arrives,
// what the status register reports and what is refused. SetUp claims the frames and fills the
// board's memory with a known pattern; a test then sets the command register, maps the host range
// where the case wants it mapped, and calls Start. The engine finishes only once Advance has moved
// the virtual clock by its transfer time, so results are checked after that call. TearDown returns
// the frames, since the frame table is shared beyond one test.
class SimBoardDma : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        // Two frames in a row let a transfer cross a frame boundary; a failed allocation turns
        // into 0, which the next line rejects.
        first = memory.AllocateContiguous(2, ~0ull).value_or(0);
        ASSERT_NE(first, 0u);
        bus = first << kernel::kFrameShift;
        kernel::RegisterWindow* ram = board.Window(1);
        // Byte n of the board's memory gets the value n: the word at 4 is 0x03020100 + 0x04040404
        // = 0x07060504, which lies in memory as 4, 5, 6, 7.
        for (std::uint32_t i = 0; i < 64; i += 4)
            ram->Write(TB_RAM + i, 4, 0x03020100u + 0x04040404u * (i / 4));
    }
    void TearDown() override
    {
        std::uint64_t pfns[2] = { first, first + 1 };
        memory.FreeFrames(pfns, 2);
    }
    void Start(std::uint64_t address, std::uint32_t length, std::uint32_t command)
    {
        Write(TB_REG_DMA_ADDRESS_LOW, static_cast<std::uint32_t>(address));
        Write(TB_REG_DMA_ADDRESS_HIGH, static_cast<std::uint32_t>(address >> 32));
        Write(TB_REG_DMA_LENGTH, length);
        Write(TB_REG_INT_ENABLE, TB_INT_DMA_DONE);
        // The doorbell goes last because it starts the engine on the address and length written
        // above.
        Write(TB_REG_DOORBELL, command);
    }
    void EnableBusMaster()
    {
        // The write replaces the whole 16-bit register, so memory space must be named again or it
        // would be cleared.
        ASSERT_TRUE(board.WriteConfig(
            kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER));
    }
    std::uint8_t* Host(std::uint64_t offset)
    {
        // The offset's high bits choose the frame, the low bits the byte in it: 4096 is byte 0 of
        // the second frame. The pointer holds only up to its frame's end.
        return static_cast<std::uint8_t*>(memory.FramePointer(first + (offset >> kernel::kFrameShift)))
            + (offset & (kernel::kFrameSize - 1));
    }

    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    std::uint64_t first = 0;
    // Hides the base fixture's Bus of the same name: in these tests it is the first frame's bus
    // address.
    std::uint64_t bus = 0;
};

TEST_F(SimBoardDma, LandsInMappedHostMemoryAfterItsTime)
{
    EnableBusMaster();
    memory.MapForDevice(&board, bus + 4090, 64);
    Start(bus + 4090, 64, TB_DOORBELL_DMA_TO_HOST);
    EXPECT_EQ(Read(TB_REG_DMA_STATUS), TB_DMA_BUSY);
    EXPECT_EQ(Host(4090)[0], 0) << "nothing before the engine's time";
    Advance(TB_DMA_TIME_NS);
    EXPECT_EQ(Read(TB_REG_DMA_STATUS), TB_DMA_DONE);
    EXPECT_TRUE(board.Line()->IsAsserted());
    std::vector<std::uint8_t> expected(64);
    std::iota(expected.begin(), expected.end(), 0);
    // 64 bytes from 4090 leave 6 in the first frame and 58 in the second, so each part is compared
    // through its own pointer.
    EXPECT_EQ(std::vector<std::uint8_t>(Host(4090), Host(4090) + 6),
        std::vector<std::uint8_t>(expected.begin(), expected.begin() + 6));
    EXPECT_EQ(std::vector<std::uint8_t>(Host(4096), Host(4096) + 58),
        std::vector<std::uint8_t>(expected.begin() + 6, expected.end()));
    memory.UnmapForDevice(&board, bus + 4090, 64);
}

TEST_F(SimBoardDma, ReadsHostMemoryIntoTheBoard)
{
    EnableBusMaster();
    std::memcpy(Host(100), "\x11\x22\x33\x44", 4);
    memory.MapForDevice(&board, bus + 100, 4);
    Start(bus + 100, 4, TB_DOORBELL_DMA_FROM_HOST);
    Advance(TB_DMA_TIME_NS);
    EXPECT_EQ(Read(TB_REG_DMA_STATUS), TB_DMA_DONE);
    EXPECT_EQ(board.Window(1)->Read(TB_RAM, 4), 0x44332211u);
    memory.UnmapForDevice(&board, bus + 100, 4);
}

TEST_F(SimBoardDma, RefusedWithBusMasteringOffOrUnmapped)
{
    struct Case {
        const char* what;
        bool busMaster;
        std::uint64_t mapLength;
        const char* rule;
    } cases[] = {
        { "bus mastering off", false, 64, "DMA_BUS_MASTER_OFF" },
        { "not mapped for the board", true, 0, "DMA_NOT_MAPPED" },
        { "mapped one byte short", true, 63, "DMA_NOT_MAPPED" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel::FaultRecorder recorder;
        ASSERT_TRUE(board.WriteConfig(kernel::PCI_CFG_COMMAND, 2,
            kernel::PCI_COMMAND_MEMORY_SPACE | (c.busMaster ? kernel::PCI_COMMAND_BUS_MASTER : 0)));
        if (c.mapLength)
            memory.MapForDevice(&board, bus, c.mapLength);
        Start(bus, 64, TB_DOORBELL_DMA_TO_HOST);
        Advance(TB_DMA_TIME_NS);
        EXPECT_EQ(Read(TB_REG_DMA_STATUS), TB_DMA_DONE | TB_DMA_ERROR);
        // Byte 1 of the pattern is 1, so a 0 here shows that it did not arrive.
        EXPECT_EQ(Host(0)[1], 0) << "nothing written";
        ASSERT_EQ(recorder.Faults().size(), 1u);
        EXPECT_EQ(recorder.Faults()[0].rule, c.rule);
        EXPECT_NE(recorder.Faults()[0].detail.find(board.Describe()), std::string::npos) << "names the board";
        if (c.mapLength)
            memory.UnmapForDevice(&board, bus, c.mapLength);
        // Acknowledges the done interrupt, which a refused transfer raises too, so that the next
        // case starts without it.
        Write(TB_REG_INT_STATUS, TB_INT_DMA_DONE);
    }
}

TEST_F(SimBoardDma, ASurpriseRemovedBoardReadsAllOnesDropsWritesAndDmaAndKeepsItsLineLow)
{
    EnableBusMaster();
    memory.MapForDevice(&board, bus + 200, 16);
    Write(TB_REG_SCRATCH, 0x1234);
    Start(bus + 200, 16, TB_DOORBELL_DMA_TO_HOST);
    Write(TB_REG_INT_STATUS, 0); // nothing pending yet
    board.SurpriseRemove();
    EXPECT_TRUE(board.Removed());
    Advance(TB_DMA_TIME_NS);
    EXPECT_EQ(Host(200)[0], 0) << "the transfer never reached host memory";
    EXPECT_EQ(board.DroppedDma(), 1u);
    EXPECT_FALSE(board.Line()->IsAsserted()) << "the done interrupt stays off the line";
    EXPECT_EQ(Read(TB_REG_ID), 0xFFFFFFFFu);
    EXPECT_EQ(Read(TB_REG_HALF, 2), 0xFFFFu);
    EXPECT_EQ(Read(0x02C), 0xFFFFFFFFu) << "even where nothing was";
    Write(TB_REG_SCRATCH, 0);
    // Looks at the stored value under the board's lock, as a read over the bus would give all
    // ones.
    board.RunLocked([&] { EXPECT_EQ(board.WindowAt(0)->Value(TB_REG_SCRATCH), 0x1234u) << "dropped"; });
    EXPECT_EQ(Config(kernel::PCI_CFG_VENDOR_ID, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Config(kernel::PCI_CFG_REVISION_ID, 1), 0xFFu);
    EXPECT_TRUE(board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, 0));
    EXPECT_TRUE(board.Command() & kernel::PCI_COMMAND_BUS_MASTER) << "the configuration write was dropped";
    memory.UnmapForDevice(&board, bus + 200, 16);
}

} // namespace
} // namespace simpci::testing
