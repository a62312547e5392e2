// The simulated board's channel engines and cameras, driven through its registers as a
// driver would: descriptors through the block-write engine, lists, routes, run bits.
#include "BoardFixture.h"

#include <framework/BlockWriteRegisters.h>
#include <kernel/PhysicalMemory.h>

#include <cstring>
#include <string>
#include <vector>

namespace simfx2g::testing {
namespace {

using namespace fx2g;

struct Desc {
    std::uint64_t bus;
    std::uint32_t control;
};

class ChannelEngineTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        previous = kernel::SetMemoryFaultRecorder(
            [this](std::string_view rule, std::string_view) { faults.emplace_back(rule); });
        Configure();
    }
    void TearDown() override
    {
        for (const auto& [bus, pages] : host) {
            memory.UnmapForDevice(&board, bus, pages * kernel::kFrameSize);
            std::vector<std::uint64_t> pfns;
            for (std::size_t p = 0; p < pages; ++p)
                pfns.push_back((bus >> kernel::kFrameShift) + p);
            memory.FreeFrames(pfns.data(), pfns.size());
        }
        kernel::SetMemoryFaultRecorder(previous);
    }

    // Host pages on consecutive bus addresses, mapped for the board.
    std::uint64_t HostPages(std::size_t pages)
    {
        const std::uint64_t first = memory.AllocateContiguous(pages, ~0ull).value_or(0);
        EXPECT_NE(first, 0u);
        const std::uint64_t bus = first << kernel::kFrameShift;
        memory.MapForDevice(&board, bus, pages * kernel::kFrameSize);
        host.emplace_back(bus, pages);
        return bus;
    }
    std::uint8_t* Host(std::uint64_t bus)
    {
        return static_cast<std::uint8_t*>(memory.FramePointer(bus >> kernel::kFrameShift))
            + (bus & (kernel::kFrameSize - 1));
    }

    std::uint32_t D() const { return board.Model().descriptorBase; }
    // A list at descriptor index `first` of the channel's bank, linked in order, the last
    // one marked; written through the block-write engine as the driver writes them.
    void WriteList(unsigned channel, std::uint32_t first, const std::vector<Desc>& list)
    {
        Write(1, bwe::BWE_REG_ADDRESS, D() + (channel << FX2G_BANK_SHIFT) + FX2G_DESCRIPTOR_BYTES * first);
        Write(1, bwe::BWE_REG_LENGTH, static_cast<std::uint32_t>(FX2G_DESCRIPTOR_BYTES * list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool last = i + 1 == list.size();
            const std::uint32_t link = last
                ? D() + FX2G_DESCRIPTOR_LAST_LINK
                : (D() + FX2G_DESCRIPTOR_BYTES * static_cast<std::uint32_t>(first + i + 1))
                    | FX2G_DESCRIPTOR_LINK_VALID;
            const std::uint32_t words[4]
                = { static_cast<std::uint32_t>(list[i].bus >> 32), static_cast<std::uint32_t>(list[i].bus),
                      list[i].control | (last ? FX2G_DESCRIPTOR_LAST : 0), link };
            for (std::uint32_t word : words)
                Write(2, bwe::BWE_DATA_PORT, word);
        }
        Advance(bwe::BWE_TRANSFER_TIME_NS);
    }
    void Connect(unsigned source)
    {
        Write(1, FX2G_REG_EVENT_SOURCE, FX2G_SOURCE_CONNECT << (FX2G_SOURCE_SHIFT * source));
        Write(1, FX2G_REG_EVENT_SOURCE2, FX2G_SOURCE2_CONNECT << (FX2G_SOURCE2_SHIFT * source));
    }
    void SetList(unsigned channel, std::uint64_t reg, std::uint32_t index)
    {
        Write(1, reg + channel * FX2G_CHANNEL_STRIDE, D() + FX2G_DESCRIPTOR_BYTES * index);
    }
    void Run(unsigned channel)
    {
        const std::uint32_t now = Read(1, FX2G_REG_RUN_ENABLE);
        Write(1, FX2G_REG_RUN_ENABLE, now | FX2G_RUN_RUNNING << (channel * FX2G_RUN_BITS_PER_CHANNEL));
    }
    bool Running(unsigned channel)
    {
        return Read(1, FX2G_REG_RUN_ENABLE) & FX2G_RUN_RUNNING << (channel * FX2G_RUN_BITS_PER_CHANNEL);
    }
    // Event byte of a source, taken as the interrupt routine takes it.
    std::uint8_t TakeEvents(unsigned source)
    {
        const std::uint32_t events = Read(1, FX2G_REG_EVENT_STATUS);
        Write(1, FX2G_REG_EVENT_STATUS, events);
        return static_cast<std::uint8_t>(events >> (8 * source));
    }
    // Whether `bytes` host bytes at `bus` are line `line` of the frame from `byte` on.
    bool HoldsLine(std::uint64_t bus, const CameraShape& shape, unsigned camera, std::uint32_t frame,
        std::uint32_t line, std::uint64_t byte, std::size_t bytes)
    {
        return std::memcmp(Host(bus), CameraPattern::Line(shape, camera, frame, line) + byte, bytes) == 0;
    }

    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    kernel::MemoryFaultRecorder previous;
    std::vector<std::string> faults;
    std::vector<std::pair<std::uint64_t, std::size_t>> host;
};

TEST_F(ChannelEngineTest, WalksItsListFromTheRunBitToTheRunDrop)
{
    const CameraShape shape { 64, 8, 1 };
    ASSERT_TRUE(board.SetCamera(0, Camera { shape }));
    const std::uint64_t bus = HostPages(1);
    // Lines 0-3 at the page's start, line 4 thrown away, lines 5-7 from offset 1024.
    WriteList(0, 5, { { bus, 256 }, { 0x1234000, 64 | FX2G_DESCRIPTOR_DISCARD }, { bus + 1024, 192 } });
    Connect(0);
    SetList(0, FX2G_REG_LIST0, 5);
    Run(0);
    EXPECT_TRUE(Running(0));
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << "nothing before the frame starts";

    Advance(1'000);
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_START_OF_FRAME);
    EXPECT_TRUE(Running(0));
    EXPECT_FALSE(LineUp());

    Advance(1'000);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0x1u);
    EXPECT_TRUE(LineUp());
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP);
    EXPECT_FALSE(Running(0));
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 448u) << "the bytes written, not the discarded";
    for (std::uint32_t line = 0; line < 4; ++line)
        EXPECT_TRUE(HoldsLine(bus + 64 * line, shape, 0, 0, line, 0, 64)) << line;
    for (std::uint32_t line = 5; line < 8; ++line)
        EXPECT_TRUE(HoldsLine(bus + 1024 + 64 * (line - 5), shape, 0, 0, line, 0, 64)) << line;
    EXPECT_EQ(
        std::vector<std::uint8_t>(Host(bus + 256), Host(bus + 1024)), std::vector<std::uint8_t>(768, 0));
    const ChannelLook look = board.Channel(0);
    EXPECT_EQ(look.frames, 1u);
    EXPECT_EQ(look.taken, std::vector<std::uint32_t> { 0 });
    EXPECT_EQ(look.listFaults + look.lengthMismatches + look.dmaFailures, 0u);
    EXPECT_TRUE(faults.empty());
}

} // namespace
} // namespace simfx2g::testing
