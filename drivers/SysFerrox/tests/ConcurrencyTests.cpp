// The board on its own threads, as on a machine: board writes from two handles race the
// interrupt routine and its DPCs while the board raises its causes, and the board is
// stopped with writes still waiting for a held engine.
#include "Fx1gFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace fx1g::test {
namespace {

using namespace lumaproto;

class Threaded : public Fx1gTest {
protected:
    // Real time: a virtual clock left to jump ahead while the interrupt thread is merely
    // slow to run would pass the writes' 10 s bound that no machine reaches.
    void SetUp() override { kernel::SetMode(kernel::Mode::Threaded); }
    void TearDown() override
    {
        Fx1gTest::TearDown();
        kernel::SetMode(kernel::Mode::Deterministic);
    }

    win32::SystemClock systemClock;
    win32::ScopedClock useSystemClock { systemClock };
};

TEST_F(Threaded, BoardWritesFromTwoHandlesLandWhileTheBoardInterrupts)
{
    simfx1g::Ferrox1gBoard& board = Plug();
    Load();
    HANDLE first = Open(0);
    HANDLE second = Open(0);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(drivertesting::ApplyFx1gBitstream(first));

    std::atomic<bool> done { false };
    std::thread causes([&] {
        for (unsigned round = 0; !done.load(); ++round) {
            board.RaiseStatusB(round & 0xFF);
            board.RaiseSourceEvents(round & 1, 0x08);
            board.RaiseSerial(round & 1);
            // Paced, as a board's causes are: raised back to back with nothing between,
            // a slow ISR under a loaded sanitizer may never see the line quiet, which the
            // kernel rightly reports as an interrupt storm.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    const auto writer = [&](HANDLE handle, std::uint32_t base) {
        for (std::uint32_t k = 0; k < 40; ++k) {
            std::vector<std::uint8_t> words = Words({ base + k, base + k + 1, base + k + 2, base + k + 3 });
            EXPECT_EQ(Call(handle, Code(kBoardWrite, kMethodInDirect), Words({ base + 16 * k }), words),
                ERROR_SUCCESS);
        }
    };
    std::thread a(writer, first, 0x1000);
    std::thread b(writer, second, 0x8000);
    a.join();
    b.join();
    done = true;
    causes.join();
    for (std::uint32_t base : { 0x1000u, 0x8000u })
        for (std::uint32_t k = 0; k < 40; ++k)
            EXPECT_EQ(board.MemoryWord(FX1G_DESCRIPTOR_BASE + base + 16 * k + 12), base + k + 3);
    EXPECT_EQ(board.EngineStray(), 0u);
}

TEST_F(Threaded, AStopWithWritesWaitingOnAHeldEngineEndsThem)
{
    simfx1g::Ferrox1gBoard& board = Plug();
    Load();
    HANDLE device = Open(0);
    ASSERT_TRUE(drivertesting::ApplyFx1gBitstream(device));
    board.HoldEngine(true);
    std::thread writer([&] {
        std::vector<std::uint8_t> words(64, 0x11);
        Call(device, Code(kBoardWrite, kMethodInDirect), Words({ 0x100 }), words);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the write is on its way
    board.SurpriseRemove();
    EXPECT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    writer.join(); // the board's departure ends the wait
    Close(device);
}

} // namespace
} // namespace fx1g::test
