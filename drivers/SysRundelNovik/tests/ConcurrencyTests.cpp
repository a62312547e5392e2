// Two boards' EEPROM requests at once, and two writers of one board's memory,, with requests, DPCs and the
// boards on their own threads: the pin routine and its port are driver-wide, so the transactions must take
// turns; interleaved, one board's pins would carry the other's command and its words
// would come back wrong. The engine's blocks likewise take turns.
#include "RnFixture.h"

#include <kernel/Scheduler.h>

#include <atomic>
#include <thread>

namespace rn::test {
namespace {

class Concurrency : public RnTest {
protected:
    void SetUp() override { kernel::SetMode(kernel::Mode::Threaded); }
    void TearDown() override
    {
        StopClock();
        RnTest::TearDown();
        kernel::SetMode(kernel::Mode::Deterministic);
    }

    // Time runs in steps of 0.5 ms until stopped: the resets' waits, the engine's
    // blocks and the DPCs fall due.
    void StartClock()
    {
        ticking = true;
        ticker = std::thread([this] {
            while (ticking) {
                clock.AdvanceBy(500'000);
                std::this_thread::yield();
            }
        });
    }
    void StopClock()
    {
        ticking = false;
        if (ticker.joinable())
            ticker.join();
    }

    std::atomic<bool> ticking { false };
    std::thread ticker;
};

TEST_P(Concurrency, TwoBoardsReadingAtOnceNeverInterleave)
{
    simrn::RundelNovikBoard* parts[2] = { &Plug(RN_MODELS[1]), &Plug(RN_MODELS[0]) };
    Load();
    StartClock();
    HANDLE devices[2] = { Open(0), Open(1) };
    for (unsigned b = 0; b < 2; ++b) {
        ASSERT_NE(devices[b], INVALID_HANDLE_VALUE);
        parts[b]->WithEeprom([b](simchips::SerialEeprom& part) {
            for (std::uint32_t w = 0; w < 8; ++w)
                part.SetWord(w, static_cast<std::uint16_t>(0x1000 * (b + 1) + w));
        });
        ASSERT_EQ(LoadBitstream(devices[b]), ERROR_SUCCESS);
    }
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> readers;
    for (unsigned b = 0; b < 2; ++b)
        readers.emplace_back([&, b] {
            for (int round = 0; round < 3; ++round) {
                std::vector<std::uint8_t> data(16);
                if (Call(devices[b], kCodeReadEeprom, LayoutBytes(OffsetIn { 0 }), data) != ERROR_SUCCESS) {
                    ++wrong;
                    continue;
                }
                for (std::uint32_t w = 0; w < 8; ++w)
                    if ((data[2 * w] | data[2 * w + 1] << 8) != static_cast<int>(0x1000 * (b + 1) + w))
                        ++wrong;
            }
        });
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (simrn::RundelNovikBoard* part : parts)
        EXPECT_TRUE(part->FpgaConfigured());
    StopClock();
}

// Two threads writing board memory on one board: the engine takes their blocks in
// turn, each whole where its writer put it.
TEST_P(Concurrency, TwoWritersOfBoardMemoryAreServedInTurn)
{
    simrn::RundelNovikBoard& board = Plug();
    Load();
    StartClock();
    HANDLE device = Open(0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(LoadBitstream(device), ERROR_SUCCESS);
    std::atomic<int> failed { 0 };
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (std::uint32_t round = 0; round < 4; ++round) {
                std::vector<std::uint8_t> data(0x100);
                for (std::size_t i = 0; i < data.size(); i += 4) {
                    const std::uint32_t word = (w + 1) << 24 | round << 16 | static_cast<std::uint32_t>(i);
                    std::memcpy(data.data() + i, &word, 4);
                }
                const OffsetIn at { 0x10000 * (w + 1) + 0x1000 * round };
                if (Call(device, kCodeBoardWrite, LayoutBytes(at), data) != ERROR_SUCCESS)
                    ++failed;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    StopClock();
    EXPECT_EQ(failed.load(), 0);
    for (std::uint32_t w = 0; w < 2; ++w)
        for (std::uint32_t round = 0; round < 4; ++round)
            for (std::uint32_t i = 0; i < 0x100; i += 0x40) {
                const std::uint32_t address = RN_BOARD_MEMORY_BASE + 0x10000 * (w + 1) + 0x1000 * round + i;
                EXPECT_EQ(board.MemoryWord(address), (w + 1) << 24 | round << 16 | i) << std::hex << address;
            }
    EXPECT_EQ(board.EngineStray(), 0u);
}

RN_MODULE_TESTS(Concurrency);

} // namespace
} // namespace rn::test
