// Block transfers from two threads on the threaded kernel: served one after the other,
// every word landing where its writer sent it; and a surprise removal ending a wait.
#include "VideoBridgeFixture.h"

#include <atomic>
#include <thread>

namespace vbtest {
namespace {

using namespace lumaproto;
using namespace vbr;

class TransferThreads : public Threaded<VideoBridgeTest> { };

TEST_F(TransferThreads, TwoWritersAreServedInTurn)
{
    simvb::VideoBridgeBoard* board = nullptr;
    HANDLE device = Ready(&board);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    constexpr int kRounds = 20;
    constexpr std::uint32_t kBytes = 64;
    auto writer = [&](std::uint32_t base, std::uint8_t fill, DWORD* failures) {
        std::vector<std::uint8_t> data(kBytes, fill);
        for (int round = 0; round < kRounds; ++round) {
            std::uint32_t offset = base + round * kBytes;
            DWORD got = 0;
            if (!DeviceIoControl(device, Code(kBoardWrite, kMethodInDirect), &offset, 4, data.data(), kBytes,
                    &got, nullptr))
                ++*failures;
        }
    };
    DWORD failures[2] = {};
    std::atomic<int> running { 2 };
    auto done = [&](std::uint32_t base, std::uint8_t fill, DWORD* failed) {
        writer(base, fill, failed);
        --running;
    };
    std::thread first(done, 0x10000, 0x11, &failures[0]);
    std::thread second(done, 0x20000, 0x22, &failures[1]);
    // The engine finishes its blocks on the bus clock, which moves in steps far below
    // the waits' 10 s bound.
    while (running > 0) {
        clock.AdvanceBy(10'000);
        std::this_thread::yield();
    }
    first.join();
    second.join();
    EXPECT_EQ(failures[0] + failures[1], 0u);
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(
            board->MemoryWord(VB_BOARD_MEMORY_BASE + 0x10000 + round * kBytes + kBytes - 4), 0x11111111u);
        EXPECT_EQ(board->MemoryWord(VB_BOARD_MEMORY_BASE + 0x20000 + round * kBytes), 0x22222222u);
    }
    EXPECT_EQ(board->EngineBlocks().size(), 2u * kRounds);
    EXPECT_EQ(board->EngineStray(), 0u) << "no block's words ran into another's";
}

// A local-bus read waiting on a silent target ends when the board leaves.
TEST_F(TransferThreads, ASurpriseRemovalEndsAWaitingLocalBusRead)
{
    simvb::VideoBridgeBoard* board = nullptr;
    HANDLE device = Ready(&board);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board->SetLocalBusSilent(0, true);
    const std::int64_t before = clock.Now();
    const std::size_t waiters = clock.TimedWaiters();
    DWORD error = 0;
    std::thread reader([&] {
        std::uint32_t address = 0xF0000001;
        std::uint32_t value = 0;
        DWORD got = 0;
        error = DeviceIoControl(device, Code(kReadRegister), &address, 4, &value, 4, &got, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    });
    clock.WaitForTimedWaiters(waiters + 1);
    board->SurpriseRemove(); // the board leaves the bus, then the PnP manager says so
    ASSERT_EQ(host.SurpriseRemove(Module(), 0), STATUS_SUCCESS);
    reader.join();
    EXPECT_EQ(error, ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_LT(clock.Now() - before, 10'000 * kMs) << "no time-out was waited for";
}

} // namespace
} // namespace vbtest
