// Two handles' I2C reads on one decoder at once, on their own threads, with the DPC on
// its own: the bus mutex keeps each pointer write and its read together, so every
// read answers its own register.
#include "TavelFixture.h"

#include <kernel/Scheduler.h>

#include <atomic>
#include <thread>

namespace tavelpro::test {
namespace {

using namespace tavel;

// The board starts in the deterministic mode (its start waits on the virtual clock);
// the requests then race in the threaded one.
class I2cRaces : public TavelTest {
protected:
    void TearDown() override
    {
        TavelTest::TearDown();
        kernel::SetMode(kernel::Mode::Deterministic);
    }
};

TEST_F(I2cRaces, SynchronousTransfersOfTwoThreadsDoNotInterleave)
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

} // namespace
} // namespace tavelpro::test
