// DMA channel 1 of either bus bridge: the chain of page records walked by bus address,
// each page handed on a step at a time, a reset stopping it, bad chains given up.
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

// The model's time for one record, so advancing by it hands on exactly one page.
constexpr std::int64_t kStep = BusBridgeModel::kFetchRecordNs;

// Runs every test on both kinds of bridge. Start, Reset and Active hide their different registers,
// while the chain in host memory has the same layout for both.
class BridgeFetch : public ::testing::TestWithParam<BusBridgeModel::Kind> {
protected:
    void SetUp() override
    {
        bus.Plug(board, 5, 0, 10);
        // Memory space opens the register window to the test's writes; bus mastering lets the
        // bridge read host memory on its own.
        ASSERT_TRUE(board.WriteConfig(
            kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER));
        // The limit keeps the pages below 4 GB, because the chain's start and its links are 32-bit
        // values. A failed allocation becomes 0 and ends the setup.
        first = memory.AllocateContiguous(kPages, 0xFFFFFFFFull).value_or(0);
        ASSERT_NE(first, 0u);
        base = first << kernel::kFrameShift;
        memory.MapForDevice(&board, base, kPages * kernel::kFrameSize);
        // Only the rule's name is kept, for counting. The recorder captures this fixture, so
        // TearDown must restore the previous one before the fixture goes away.
        previous = kernel::SetMemoryFaultRecorder(
            [this](std::string_view rule, std::string_view) { faults.emplace_back(rule); });
    }
    void TearDown() override
    {
        kernel::SetMemoryFaultRecorder(previous);
        memory.UnmapForDevice(&board, base, kPages * kernel::kFrameSize);
        std::vector<std::uint64_t> pfns;
        for (std::uint64_t p = 0; p < kPages; ++p)
            pfns.push_back(first + p);
        memory.FreeFrames(pfns.data(), pfns.size());
    }
    // Turns a bus address into a pointer through its frame. The pointer is good only to the end of
    // that page, so callers work within one page at a time.
    std::uint8_t* Host(std::uint64_t bus)
    {
        return static_cast<std::uint8_t*>(memory.FramePointer(bus >> kernel::kFrameShift))
            + (bus & (kernel::kFrameSize - 1));
    }
    // Pages 1.. hold `lengths` bytes of a counting pattern; page 0 their chain.
    std::vector<std::uint8_t> WriteChain(const std::vector<std::uint32_t>& lengths)
    {
        std::vector<std::uint8_t> expected;
        for (std::size_t p = 0; p < lengths.size(); ++p) {
            const std::uint64_t page = base + kernel::kFrameSize * (p + 1);
            // The page bound matters for the 4097-byte record, whose length is written as given
            // while the data stops at the page's end. Adding p makes pages differ: byte 1 is 7 on
            // the first and 8 on the second, so swapped pages would show.
            for (std::uint32_t i = 0; i < lengths[p] && i < kernel::kFrameSize; ++i)
                Host(page)[i] = static_cast<std::uint8_t>(i * 7 + p);
            expected.insert(expected.end(), Host(page), Host(page) + std::min<std::size_t>(lengths[p], 4096));
            const bool last = p + 1 == lengths.size();
            // Five words: page address, board address, length, link and the page address's high
            // half. Records sit 32 bytes apart, which leaves the link's low bits free for flags:
            // bit 0 is set on each record and bit 1 ends the chain. With base 0x10000 and three
            // records, the first link is 0x10021 and the last 0x10063.
            const std::uint32_t record[5] = { static_cast<std::uint32_t>(page), 0x40002000, lengths[p],
                static_cast<std::uint32_t>(base + 32 * (p + 1)) | 1u | (last ? 2u : 0u),
                static_cast<std::uint32_t>(page >> 32) };
            std::memcpy(Host(base + 32 * p), record, sizeof record);
        }
        return expected;
    }
    void Write(std::uint64_t offset, std::uint32_t value, unsigned width = 4)
    {
        EXPECT_TRUE(board.BridgeWindow().Write(offset, width, value));
    }
    void Start(std::uint64_t chain)
    {
        if (GetParam() == BusBridgeModel::Kind::PciBridge) {
            Write(pcibridge::PB_REG_DMA1_ADDRESS, static_cast<std::uint32_t>(chain));
            Write(pcibridge::PB_REG_DMA_CONTROL, pcibridge::PB_DMA1_FROM_HOST);
        } else {
            using namespace regblock;
            Write(RB_REG_DMA1_DIRECTION, static_cast<std::uint32_t>(chain) | RB_DMA_DIRECTION_TO_HOST);
            // Each channel has its own command byte; a one-byte write at offset 1 reaches channel
            // 1 and leaves channel 0 alone. Enable is written before start.
            Write(RB_REG_DMA_COMMAND + 1, RB_DMA_CMD_ENABLE, 1);
            Write(RB_REG_DMA_COMMAND + 1, RB_DMA_CMD_START, 1);
        }
    }
    void Reset()
    {
        if (GetParam() == BusBridgeModel::Kind::PciBridge) {
            Write(pcibridge::PB_REG_DMA_CONTROL, pcibridge::PB_DMA1_RESET);
        } else {
            // Dropping the enable comes first, then the clear that ends the fetch.
            Write(regblock::RB_REG_DMA_COMMAND + 1, 0, 1);
            Write(regblock::RB_REG_DMA_COMMAND + 1, regblock::RB_DMA_CMD_CLEAR, 1);
        }
    }
    // What the driver reads to know the fetch stopped.
    bool Active()
    {
        std::uint32_t value = 0;
        if (GetParam() == BusBridgeModel::Kind::PciBridge) {
            EXPECT_TRUE(board.BridgeWindow().Read(pcibridge::PB_REG_DMA_CONTROL, 4, value));
            return (value & pcibridge::PB_DMA1_ACTIVE) != 0;
        }
        EXPECT_TRUE(board.BridgeWindow().Read(regblock::RB_REG_DMA_COMMAND, 4, value));
        return (value & regblock::RB_DMA1_ACTIVE) != 0;
    }
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    std::size_t Done()
    {
        std::size_t n = 0;
        board.WithBridge([&](BusBridgeModel& bridge) { n = bridge.FetchesDone(); });
        return n;
    }
    std::size_t Faults()
    {
        std::size_t n = 0;
        board.WithBridge([&](BusBridgeModel& bridge) { n = bridge.FetchFaults(); });
        return n;
    }

    static constexpr std::size_t kPages = 5;
    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    BridgeTestBoard board { GetParam() };
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    std::uint64_t first = 0;
    std::uint64_t base = 0;
    kernel::MemoryFaultRecorder previous;
    std::vector<std::string> faults;
};

TEST_P(BridgeFetch, HandsOnEachPageOfTheChainAStepAtATime)
{
    const std::vector<std::uint8_t> expected = WriteChain({ 4096, 4096, 704 });
    EXPECT_FALSE(Active());
    Start(base);
    EXPECT_TRUE(board.Fetched().empty()) << "nothing before the first step";
    // Running totals after each page: 4096, then 4096 more, then 704, which makes 8896. Checking
    // Active before each step shows the fetch stays active until its last record is done.
    const std::size_t sizes[] = { 4096, 8192, 8896 };
    for (std::size_t size : sizes) {
        EXPECT_TRUE(Active()) << size;
        Advance(kStep);
        EXPECT_EQ(board.Fetched().size(), size);
    }
    EXPECT_FALSE(Active()) << "the last record ends it";
    EXPECT_EQ(board.Fetched(), expected);
    EXPECT_EQ(Done(), 1u);
    EXPECT_EQ(Faults(), 0u);
    EXPECT_TRUE(faults.empty());
}

TEST_P(BridgeFetch, AResetStopsItAndABadChainIsGivenUp)
{
    WriteChain({ 4096, 4096, 16 });
    Start(base);
    Advance(kStep);
    EXPECT_TRUE(Active());
    Reset();
    EXPECT_FALSE(Active()) << "a reset ends it at once";
    // Two records were left, so ten steps would have finished the chain if the reset had not held.
    Advance(10 * kStep);
    EXPECT_EQ(board.Fetched().size(), 4096u) << "the reset came after the first page";
    EXPECT_EQ(Done(), 0u);

    const struct {
        const char* name;
        std::vector<std::uint32_t> lengths;
        std::uint32_t breakLink; // the first record's link word, when set
        std::uint64_t chain;
    } cases[] = {
        { "a record longer than a page", { 4097 }, 0, base },
        { "a record with no next one", { 16, 16 }, 0x100, base },
        { "a chain the board may not read", { 16 }, 0, 0x7000'0000 },
    };
    std::size_t expectedFaults = 0;
    for (const auto& c : cases) {
        // Writing the chain anew also repairs the link broken by the row before.
        WriteChain(c.lengths);
        if (c.breakLink != 0)
            std::memcpy(Host(base + 12), &c.breakLink, 4);
        Start(c.chain);
        Advance(10 * kStep);
        // The bridge's count runs on across the rows, so each bad chain must add exactly one
        // fault.
        EXPECT_EQ(Faults(), ++expectedFaults) << c.name;
        EXPECT_EQ(Done(), 0u) << c.name;
    }
    EXPECT_EQ(faults.size(), 1u) << "the unmapped read, reported as the driver's fault";
}

INSTANTIATE_TEST_SUITE_P(Bridges, BridgeFetch,
    ::testing::Values(BusBridgeModel::Kind::PciBridge, BusBridgeModel::Kind::RegisterBlock),
    [](const ::testing::TestParamInfo<BusBridgeModel::Kind>& info) {
        // Names each instance after its bridge, so a failure reads as PciBridge or RegisterBlock
        // instead of an index.
        return info.param == BusBridgeModel::Kind::PciBridge ? std::string("PciBridge")
                                                             : std::string("RegisterBlock");
    });

} // namespace
} // namespace simchips::testing
