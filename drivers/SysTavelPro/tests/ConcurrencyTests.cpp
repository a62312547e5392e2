// Two handles' I2C reads on one decoder at once, on their own threads, with the DPC on
// its own: the bus mutex keeps each pointer write and its read together, so every
// read answers its own register. A request waiting on one board holds only that
// board: another board answers meanwhile. The watchdog's thread ticks while requests
// change its mode.
#include "TavelFixture.h"

#include <kernel/Scheduler.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tavelpro::test {
namespace {

using namespace tavel;

// The board starts in the deterministic mode (its start waits on the virtual clock);
// the requests then race in the threaded one.
class ThreadedRequests : public TavelTest {
protected:
    void TearDown() override
    {
        TavelTest::TearDown();
        kernel::SetMode(kernel::Mode::Deterministic);
    }
};

TEST_F(ThreadedRequests, SynchronousTransfersOfTwoThreadsDoNotInterleave)
{
    simtavel::TavelBoard& board = Plug(*FindModel(TAVEL_TYPE_TP2));
    Load();
    HANDLE first = Open();
    HANDLE second = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    board.WithI2c(0, [](simchips::I2cBus& i2c) { i2c.ClearLog(); });
    kernel::SetMode(kernel::Mode::Threaded);

    constexpr int kReads = 12;
    std::atomic<int> running { 2 };
    std::atomic<int> wrong { 0 };
    auto reader = [&](HANDLE handle, std::uint32_t reg) {
        for (int i = 0; i < kReads; ++i) {
            std::vector<std::uint8_t> out(4);
            const std::uint32_t address = TP_I2C_CACHED_BITS | reg << 8 | TAVEL_I2C_REGISTER_DEVICE;
            if (Call(handle, TP_READ_REGISTER, LayoutBytes(ReadRegisterIn { { 0, 0, 0, 0 }, address }), out)
                    != ERROR_SUCCESS
                || out[0] != (reg ^ 0xA5))
                ++wrong;
        }
        --running;
    };
    std::thread a(reader, first, 0x10u);
    std::thread b(reader, second, 0x20u);
    while (running > 0) {
        if (clock.TimedWaiters() > 0)
            clock.AdvanceBy(100'000);
        std::this_thread::yield();
    }
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    board.WithI2c(0, [&](simchips::I2cBus& i2c) {
        const auto& log = i2c.Log();
        ASSERT_EQ(log.size(), 4u * kReads);
        for (std::size_t i = 0; i + 1 < log.size(); i += 2) {
            ASSERT_FALSE(log[i].read);
            ASSERT_TRUE(log[i + 1].read) << "a pointer write followed by its own read";
            EXPECT_EQ(log[i + 1].bytes.at(0), log[i].bytes.at(0) ^ 0xA5);
        }
    });
}

TEST_F(ThreadedRequests, ARequestWaitingOnOneBoardDoesNotHoldAnother)
{
    simtavel::TavelBoard& slow = Plug(*FindModel(TAVEL_TYPE_TP2), {}, 0);
    Plug(*FindModel(TAVEL_TYPE_TP2), {}, 1);
    Load();
    HANDLE first = Open();
    HANDLE second = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // Which index each board has: the slow one is on the first bus.
    std::uint32_t slowIndex = 2;
    for (std::uint32_t index = 0; index < 2; ++index) {
        std::vector<std::uint8_t> info(sizeof(BoardInfoOut));
        ASSERT_EQ(Call(first, TP_BOARD_INFO, Words({ index, 0, 0, 0, 0, 0, 0, 0 }), info), ERROR_SUCCESS);
        if (lumaproto::ReadLayout<BoardInfoOut>(info.data()).bus == buses[0]->Number())
            slowIndex = index;
    }
    ASSERT_LT(slowIndex, 2u);
    const std::uint32_t fastIndex = 1 - slowIndex;
    slow.Decoder(0).SetI2cDoneNever(true);
    const std::uint32_t groups = slow.Decoder(0).I2cGroups();
    kernel::SetMode(kernel::Mode::Threaded);

    // The slow request holds its board until its I2C bound (1 s on the virtual clock,
    // which stands still until the end).
    std::atomic<bool> slowDone { false };
    DWORD slowResult = 0;
    std::thread waiting([&] {
        std::vector<std::uint8_t> out(4);
        const std::uint32_t address = TP_I2C_CACHED_BITS | 0x10 << 8 | TAVEL_I2C_REGISTER_DEVICE;
        slowResult = Call(
            first, TP_READ_REGISTER, LayoutBytes(ReadRegisterIn { { 0, slowIndex, 0, 0 }, address }), out);
        slowDone = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slow.Decoder(0).I2cGroups() == groups && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_GT(slow.Decoder(0).I2cGroups(), groups) << "the slow request is on its bus";

    std::atomic<bool> fastDone { false };
    DWORD fastResult = 0;
    std::thread other([&] {
        std::vector<std::uint8_t> out(sizeof(BoardInfoOut));
        fastResult = Call(second, TP_BOARD_INFO, Words({ fastIndex, 0, 0, 0, 0, 0, 0, 0 }), out);
        fastDone = true;
    });
    while (!fastDone && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(fastDone) << "the other board answered while the first one's request waited";
    EXPECT_FALSE(slowDone);

    while (!slowDone || !fastDone) {
        if (clock.TimedWaiters() > 0)
            clock.AdvanceBy(100'000'000);
        std::this_thread::yield();
    }
    waiting.join();
    other.join();
    EXPECT_EQ(fastResult, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(slowResult, ErrorOf(STATUS_UNSUCCESSFUL));
}

TEST_F(ThreadedRequests, TheWatchdogsThreadTicksWhileRequestsChangeItsMode)
{
    simtavel::TavelBoard& board = Plug(*FindModel(TAVEL_TYPE_TP3I));
    Load();
    HANDLE control = Open();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    kernel::SetMode(kernel::Mode::Threaded);
    std::atomic<bool> done { false };
    std::thread requests([&] {
        std::vector<std::uint8_t> out;
        for (std::int32_t mode : { 200, -3, 300, 0, 150, -3, 0, 250 })
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(Call(control, TP_ARM_WATCHDOG, Words({ static_cast<std::uint32_t>(mode) }), out),
                    static_cast<DWORD>(ERROR_SUCCESS));
        done = true;
    });
    // The clock moves on, so the thread ticks between and during the requests.
    while (!done) {
        if (clock.TimedWaiters() > 0)
            clock.AdvanceBy(250'000'000);
        std::this_thread::yield();
    }
    requests.join();
    for (int i = 0; i < 20; ++i) {
        clock.AdvanceBy(250'000'000);
        std::this_thread::yield();
    }
    // The last mode runs: the output was retriggered after the requests ended.
    std::size_t retriggers = 0;
    board.WithI2c(0, [&](simchips::I2cBus& i2c) {
        for (const auto& t : i2c.Log())
            retriggers
                += t.address == TAVEL_I2C_PROBE_26 && t.bytes == std::vector<std::uint8_t> { 0xFF, 0xBF };
    });
    EXPECT_GT(retriggers, 0u);

    // The unload disarms the output over I2C, which needs the clock to move.
    std::atomic<bool> unloaded { false };
    std::thread unload([&] {
        CloseHandle(control);
        handles.clear();
        host.Unload(kModule);
        unloaded = true;
    });
    while (!unloaded) {
        if (clock.TimedWaiters() > 0)
            clock.AdvanceBy(100'000'000);
        std::this_thread::yield();
    }
    unload.join();
    loaded = false;
}

} // namespace
} // namespace tavelpro::test
