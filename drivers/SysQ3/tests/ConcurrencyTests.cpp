// Requests, the interrupt routine and its DPCs meeting as they fall: threaded mode,
// with time moved by a ticker so the board's answers and the driver's waits come. Two
// clients make local-bus reads and register-write lists, board-memory writes on every
// engine, while the board raises channel events and status words.
#include "Q3Fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace q3::test {
namespace {

using namespace lumaproto;

// Runs the driver in threaded mode while a ticker thread moves the simulated clock, without which
// a wait on that clock would not end.
class Races : public Q3Test {
protected:
    void SetUp() override
    {
        kernel::SetMode(kernel::Mode::Threaded);
        ticker = std::thread([this] {
            while (!stop.load()) {
                // The clock counts nanoseconds: each step adds 50 microseconds, so 20 steps make a
                // simulated millisecond.
                clock.AdvanceBy(50'000);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    void TearDown() override
    {
        // The base teardown runs while the ticker still moves time, so its waits can finish. Only
        // then is the thread stopped and joined, and the mode restored once nothing ticks.
        Q3Test::TearDown();
        stop = true;
        ticker.join();
        kernel::SetMode(kernel::Mode::Deterministic);
    }
    std::atomic<bool> stop { false };
    std::thread ticker;
};

TEST_F(Races, ClientsAndTheBoardAtOnce)
{
    HANDLE device = StartConfigured();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    simq3::Q3Board& board = *boards[0];
    // The reader's 0xF1000010 must return this word: offset 0x10 in the read range names local-bus
    // address 0x1000.
    board.SetLocalBusWord(0x1000, 0x4242);

    // Both client threads count here, and the total is checked after they are joined.
    std::atomic<int> failures { 0 };
    std::thread reader([&] {
        for (int i = 0; i < 30; ++i) {
            std::vector<std::uint8_t> out(4);
            if (Call(device, Code(kReadRegister), Words({ 0xF1000010 }), out) != ERROR_SUCCESS
                || WordOf(out) != 0x4242)
                ++failures;
            if (Call(device, Code(kWriteRegisterList), Words({ Q3_LOCAL_BUS_LIST, 0x1000 }), none)
                != ERROR_SUCCESS)
                ++failures;
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < 15; ++i) {
            // 0x40 bytes is a whole number of 8-byte descriptors, which the board write insists
            // on.
            std::vector<std::uint8_t> data(0x40, static_cast<std::uint8_t>(i));
            if (Call(device, Code(kBoardWrite, kMethodInDirect),
                    Words({ 0x1000u * static_cast<std::uint32_t>(i) }), data)
                != ERROR_SUCCESS)
                ++failures;
            // Odd rounds use the second engine's block, which is refused on a board without a
            // second block writer.
            const std::uint32_t block = i % 2 == 0 ? Q3_BLOCK_ID0 : Q3_BLOCK_ID1;
            if (Call(device, Code(kWriteRegisterList), Words({ block, 1, 2 }), none) != ERROR_SUCCESS)
                ++failures;
        }
    });
    for (int i = 0; i < 40; ++i) {
        // With two engines the events walk channels 0 to 3 and the status word alternates between
        // engines 0 and 1.
        board.RaiseChannelEvents(static_cast<unsigned>(i) % (2 * model->engines), 0x06);
        board.RaiseStatusA(static_cast<unsigned>(i) % model->engines);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    reader.join();
    writer.join();
    EXPECT_EQ(failures.load(), 0) << debug.Text();
    // The last causes may still await the interrupt routine after the joins, so it gets up to 100
    // short sleeps to acknowledge them.
    for (int i = 0; i < 100 && (board.InterruptStatus(0) != 0 || board.InterruptStatus(1) != 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(board.InterruptStatus(0), 0u);
    EXPECT_EQ(board.InterruptStatus(1), 0u);
    EXPECT_EQ(board.EngineStray(0) + board.EngineStray(1), 0u);
    // The writer's last round is i = 14: address 0xE000 filled with byte 0x0E. Reading it from
    // engine 1 shows that the write reached the second engine too.
    EXPECT_EQ(board.MemoryWord(1, 0x1000 * 14), 0x0E0E0E0Eu);
}

} // namespace
} // namespace q3::test
