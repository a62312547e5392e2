// One DMA adapter used from several threads at DISPATCH_LEVEL, as DPCs of the
// threaded mode use it: channel requests queue, map registers are never over-granted,
// and every request runs exactly once.
#include "DmaConcurrencyFixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kernel::test {
namespace {

TEST_F(DmaConcurrency, ChannelRequestsFromManyThreadsNeverOverGrant)
{
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                RunChannelRequest(tally, &device, static_cast<ULONG>(1 + (t + round) % 3));
        });
    }
    for (auto& thread : threads)
        thread.join();
    ExpectAllRanWithinTheRegisters(kThreads * kRounds);
}

// Threads stalling (bit-banged pins) while another rings the board and stalls until its
// transfer is done: each thread's stalls add up on the shared clock, and every transfer
// completes whichever thread's stall runs its event.
TEST_F(DmaConcurrency, StallsOnManyThreadsRunEveryDueEvent)
{
    ASSERT_TRUE(board.WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER));
    PHYSICAL_ADDRESS logical;
    auto* buffer = static_cast<std::uint8_t*>(
        tally.adapter->DmaOperations->AllocateCommonBuffer(tally.adapter, 64, &logical, FALSE));
    ASSERT_NE(buffer, nullptr);
    constexpr int kThreads = 3, kStalls = 3000, kTransfers = 40;
    const std::int64_t start = clock.Now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kStalls; ++i)
                KeStallExecutionProcessor(1);
        });
    kernel::RegisterWindow* regs = board.Window(0);
    kernel::RegisterWindow* ram = board.Window(1);
    const auto address = static_cast<std::uint64_t>(logical.QuadPart);
    for (int transfer = 0; transfer < kTransfers; ++transfer) {
        ram->Write(testboard::TB_RAM, 1, static_cast<std::uint8_t>(transfer + 1));
        regs->Write(testboard::TB_REG_DMA_ADDRESS_LOW, 4, static_cast<std::uint32_t>(address));
        regs->Write(testboard::TB_REG_DMA_ADDRESS_HIGH, 4, static_cast<std::uint32_t>(address >> 32));
        regs->Write(testboard::TB_REG_DMA_LENGTH, 4, 1);
        regs->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_DMA_TO_HOST);
        // The event may be running on a stalling thread that lost the processor: past
        // its due time, give way rather than count stalls.
        for (int stalls = 0; stalls < 1'000'000
             && (regs->Read(testboard::TB_REG_DMA_STATUS, 4).value_or(0) & testboard::TB_DMA_DONE) == 0;
             ++stalls) {
            KeStallExecutionProcessor(1);
            if (stalls >= testboard::TB_DMA_TIME_NS / 1000)
                std::this_thread::yield();
        }
        ASSERT_EQ(regs->Read(testboard::TB_REG_DMA_STATUS, 4).value_or(0), testboard::TB_DMA_DONE);
        ASSERT_EQ(buffer[0], transfer + 1);
        regs->Write(testboard::TB_REG_INT_STATUS, 4, testboard::TB_INT_DMA_DONE);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(clock.Now() - start, std::int64_t { kStalls } * 1000);
    tally.adapter->DmaOperations->FreeCommonBuffer(tally.adapter, 64, logical, buffer, FALSE);
}

} // namespace
} // namespace kernel::test
