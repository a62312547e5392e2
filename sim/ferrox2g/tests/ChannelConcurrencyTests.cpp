// The channel engines while a pump thread runs the board's events and the test's thread
// restarts channels, scripts frames and looks: every knob and look under the board lock.
#include "BoardFixture.h"

#include <chips/BlockWriteRegisters.h>
#include <kernel/Hardware.h>
#include <kernel/PhysicalMemory.h>

#include <atomic>
#include <thread>

namespace simfx2g::testing {
namespace {

using namespace fx2g;

TEST_F(BoardTest, BothChannelsRestartedAgainstAPumpThreadTakeRisingFrames)
{
    // Everything up to the start of the pump runs on one thread, which moves the clock itself with
    // Advance. Once the pump runs, it alone moves the clock.
    Configure();
    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    const CameraShape shape { 64, 16, 1 };
    const std::uint32_t d = board.Model().descriptorBase;
    std::uint64_t bus[FX2G_CHANNELS] = {};
    for (unsigned c = 0; c < FX2G_CHANNELS; ++c) {
        bus[c] = memory.AllocateContiguous(1, ~0ull).value_or(0) << kernel::kFrameShift;
        ASSERT_NE(bus[c], 0u);
        memory.MapForDevice(&board, bus[c], kernel::kFrameSize);
        // The periods are 40 us and 50 us, so the two channels drift against each other and finish
        // at changing moments.
        ASSERT_TRUE(board.SetCamera(c, Camera { shape, 40'000 + 10'000 * c }));
        Write(1, bwe::BWE_REG_ADDRESS, d + (c << FX2G_BANK_SHIFT));
        Write(1, bwe::BWE_REG_LENGTH, FX2G_DESCRIPTOR_BYTES);
        for (std::uint32_t word :
            { static_cast<std::uint32_t>(bus[c] >> 32), static_cast<std::uint32_t>(bus[c]),
                static_cast<std::uint32_t>(shape.FrameBytes()) | FX2G_DESCRIPTOR_LAST,
                d + FX2G_DESCRIPTOR_LAST_LINK })
            Write(2, bwe::BWE_DATA_PORT, word);
        // The descriptor is in board memory only after this time. The list register below holds no
        // bank bits, since each channel looks in its own bank.
        Advance(bwe::BWE_TRANSFER_TIME_NS);
        Write(1, FX2G_REG_LIST0 + c * FX2G_CHANNEL_STRIDE, d);
    }
    std::atomic<bool> stop { false };
    std::thread pump([&] {
        while (!stop.load()) {
            clock.AdvanceBy(5'000);
            kernel::HardwareBus::Instance().RunDue(clock.Now());
            std::this_thread::yield();
        }
    });
    constexpr std::uint32_t kFrames = 40;
    // The round limit turns a stuck channel into a failed count below and not an endless test.
    for (int round = 0; round < 200'000; ++round) {
        const std::uint32_t run = Read(1, FX2G_REG_RUN_ENABLE);
        bool done = true;
        for (unsigned c = 0; c < FX2G_CHANNELS; ++c) {
            const std::uint32_t bit = FX2G_RUN_RUNNING << (c * FX2G_RUN_BITS_PER_CHANNEL);
            if (board.Channel(c).frames >= kFrames)
                continue;
            done = false;
            if (!(run & bit)) {
                // The script is queued before the run bit, so the frame started here finds it. The
                // register is read afresh because the other channel may have stopped since the
                // read at the top of the round.
                board.ScriptFrame(c, FrameScript { 0, 1u << 7, FX2G_CHANNEL_COUNTER_REPORT });
                Write(1, FX2G_REG_RUN_ENABLE, Read(1, FX2G_REG_RUN_ENABLE) | bit);
            }
        }
        Write(1, FX2G_REG_EVENT_STATUS, Read(1, FX2G_REG_EVENT_STATUS));
        if (done)
            break;
        std::this_thread::yield();
    }
    stop = true;
    pump.join();
    for (unsigned c = 0; c < FX2G_CHANNELS; ++c) {
        const ChannelLook look = board.Channel(c);
        EXPECT_GE(look.frames, kFrames) << c;
        // Numbers must rise but may skip, since frames that start while a channel is stopped are
        // missed.
        for (std::size_t i = 1; i < look.taken.size(); ++i)
            EXPECT_LT(look.taken[i - 1], look.taken[i]) << c << " " << i;
        EXPECT_EQ(look.listFaults + look.lengthMismatches + look.dmaFailures, 0u) << c;
        // The pump has been joined, so nothing writes to the page any more; it is unmapped from
        // the board before it is freed.
        memory.UnmapForDevice(&board, bus[c], kernel::kFrameSize);
        std::uint64_t pfn = bus[c] >> kernel::kFrameShift;
        memory.FreeFrames(&pfn, 1);
    }
}

} // namespace
} // namespace simfx2g::testing
