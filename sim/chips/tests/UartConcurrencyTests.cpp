// The UART test board under several threads, as in the threaded mode: a host thread
// driving the registers, another running the device events on a moving clock, a third
// looking at the UART and the camera through the board's knobs.
#include <chips/UartRegisters.h>
#include <simchips/ScriptedCamera.h>
#include <simchips/Uart.h>
#include <simchips/UartTestBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace uart;

// Sends the camera one command a hundred times through the register window and collects each
// four-byte reply by polling. Simulated time moves only in the pump thread, so the host loop gets
// on only as the pump advances the clock, while the looker contends for the UART and the camera.
// Both helper threads run until stop is set, and the checks wait until they are joined.
TEST(UartConcurrency, CommandsAndRepliesCrossWhileEventsRunElsewhere)
{
    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    simchips::UartTestBoard board;
    bus.Plug(board, 6, 0, 12);
    simchips::ScriptedCamera camera(simchips::SerialFormat::AtBaud(115200));
    camera.AddRule({ { 'P' }, { 'p', 'o', 'n', 'g' }, 10'000 });
    board.AttachCamera(&camera);
    kernel::RegisterWindow& w = board.UartWindow();
    w.Write(UART_TEST_REG_DIVISOR, 4, UartDivisor(UART_TEST_CLOCK_PERIOD_NS, 115200));
    w.Write(UART_TEST_REG_CONTROL, 4, UART_CONTROL_RECEIVE_ONLY);

    std::atomic<bool> stop { false };
    std::thread pump([&] {
        while (!stop.load()) {
            clock.AdvanceBy(1'000);
            kernel::HardwareBus::Instance().RunDue(clock.Now());
        }
    });
    std::thread looker([&] {
        while (!stop.load()) {
            board.WithUart([](simchips::Uart& uart) { (void)uart.Writes().size(); });
            board.WithCamera([](simchips::ScriptedCamera& c) { (void)c.HeardBytes(); });
            std::this_thread::yield();
        }
    });

    constexpr int kRounds = 100;
    std::vector<std::uint8_t> got;
    bool stuck = false;
    for (int round = 0; round < kRounds && !stuck; ++round) {
        w.Write(UART_TEST_REG_DATA, 4, 'P');
        std::size_t want = got.size() + 4;
        // A round takes about 444 pump steps: five characters of some 86.8 us and the camera's 10
        // us delay, at 1 us a step. The spin limit turns a lost byte into a failure instead of a
        // hang.
        for (long spins = 0; got.size() < want; ++spins) {
            if (spins > 50'000'000) {
                stuck = true;
                break;
            }
            if (!(w.Read(UART_TEST_REG_STATUS, 4).value_or(0) & UART_STATUS_RX_READY)) {
                std::this_thread::yield();
                continue;
            }
            got.push_back(static_cast<std::uint8_t>(w.Read(UART_TEST_REG_DATA, 4).value_or(0)));
            w.Write(UART_TEST_REG_STATUS, 4, UART_STATUS_RX_TAKEN);
        }
    }
    // Joined before the first ASSERT, which returns on failure: destroying a joinable std::thread
    // ends the process.
    stop = true;
    pump.join();
    looker.join();
    // The camera is destroyed before the board, so the board lets go of it first.
    board.AttachCamera(nullptr);

    ASSERT_FALSE(stuck) << "a reply never came after " << got.size() << " bytes";
    ASSERT_EQ(got.size(), 4u * kRounds);
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(std::string(got.begin() + 4 * round, got.begin() + 4 * round + 4), "pong") << round;
    // The loop wrote back only the taken bit, so an error from any round would still stand here.
    EXPECT_EQ(w.Read(UART_TEST_REG_STATUS, 4).value_or(0) & (UART_STATUS_OVERRUN | UART_STATUS_FRAMING), 0u);
}

} // namespace
