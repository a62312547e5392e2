// The board's flash requests on a simulated fxb2 board with the SPI NOR on its PCI
// bridge's pin port 1: a program read back through the read request, and two handles
// programming at once, each request whole before the next.
#include "Fxb2Fixture.h"

#include <simchips/SpiNorFlash.h>

#include <atomic>
#include <thread>

namespace fxb2::test {
namespace {

using namespace lumaproto;

constexpr std::uint32_t kCodeProgramFlash = Code(kProgramFlash, kMethodOutDirect);
constexpr std::uint32_t kCodeReadFlash = Code(kReadFlash, kMethodInDirect);

class Flash : public Fxb2Test {
protected:
    void SetUp() override
    {
        simfx2g::Ferrox2gBoard& plugged = Plug();
        Load();
        board = &plugged;
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    }

    static std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed)
    {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
        return bytes;
    }

    simfx2g::Ferrox2gBoard* board = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(Flash, AProgramReadsBackThroughTheReadRequest)
{
    std::vector<std::uint8_t> data = Pattern(300, 5);
    ASSERT_EQ(Call(device, kCodeProgramFlash, Words({ 200 }), data), ERROR_SUCCESS) << debug.Text();
    std::vector<std::uint8_t> back(300);
    ASSERT_EQ(Call(device, kCodeReadFlash, Words({ 200 }), back), ERROR_SUCCESS);
    EXPECT_EQ(back, data);
    std::vector<std::uint8_t> none;
    EXPECT_EQ(Call(device, kCodeReadFlash, Words({ 0 }), none), ErrorOf(STATUS_UNSUCCESSFUL)) << "0 bytes";
    std::vector<std::uint8_t> past(1);
    EXPECT_EQ(Call(device, kCodeReadFlash, Words({ 0x1000000 }), past), ErrorOf(STATUS_UNSUCCESSFUL));
    board->WithFlash([](simchips::SpiNorFlash& part) { EXPECT_EQ(part.Errors(), 0u); });
}

// Threaded mode: the requests run on their own threads while the test moves time
// whenever one of them sleeps.
using FlashThreaded = Threaded<Flash>;

TEST_F(FlashThreaded, RequestsOfTwoHandlesDoNotInterleave)
{
    HANDLE second = Open(0);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> a = Pattern(700, 1);
    std::vector<std::uint8_t> b = Pattern(700, 2);
    std::atomic<int> running { 2 };
    DWORD resultA = 1;
    DWORD resultB = 1;
    std::thread first([&] {
        resultA = Call(device, kCodeProgramFlash, Words({ 0x5000 }), a);
        --running;
    });
    std::thread other([&] {
        resultB = Call(second, kCodeProgramFlash, Words({ 0x3000 }), b);
        --running;
    });
    while (running > 0) {
        if (clock.TimedWaiters() > 0)
            clock.AdvanceBy(1'000'000);
        std::this_thread::yield();
    }
    first.join();
    other.join();
    EXPECT_EQ(resultA, ERROR_SUCCESS);
    EXPECT_EQ(resultB, ERROR_SUCCESS);
    board->WithFlash([&](simchips::SpiNorFlash& part) {
        EXPECT_EQ(part.Errors(), 0u) << "no command of one request cut into the other's";
        EXPECT_TRUE(std::equal(a.begin(), a.end(), part.Contents().begin() + 0x5000));
        EXPECT_TRUE(std::equal(b.begin(), b.end(), part.Contents().begin() + 0x3000));
    });
}

} // namespace
} // namespace fxb2::test
