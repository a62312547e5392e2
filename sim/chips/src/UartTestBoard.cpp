// The UART test board: one UART, its interrupt status and the line.
#include "simchips/UartTestBoard.h"

#include <chips/UartRegisters.h>
#include <win32/Clock.h>

namespace simchips {

using namespace uart;

// The UART's clock, scheduler and interrupt callbacks all lead back to this board, so the UART
// lives as its member and has no timer or line of its own.
UartTestBoard::UartTestBoard()
    : simpci::TestBoard(UART_TEST_SUBSYSTEM_ID)
    , uart_("UART",
          Uart::Offsets {
              UART_TEST_REG_CONTROL, UART_TEST_REG_STATUS, UART_TEST_REG_DATA, UART_TEST_REG_DIVISOR },
          UART_TEST_CLOCK_PERIOD_NS,
          SerialTiming { [] { return win32::GetClock().Now(); },
              [this](std::int64_t delay, std::string name, std::function<void()> action) {
                  if (Line() != nullptr) // only a plugged board has a clock to run on
                      ScheduleAfter(delay, std::move(name), std::move(action));
              } },
          [this] { UpdateInterrupt(); })
{
    std::vector<simpci::Register> table = uart_.Table();
    simpci::Register cause { "UART_INT_STATUS", UART_TEST_REG_INT_STATUS, 4, 0, 0,
        simpci::Behaviour::ReadOnly };
    // Computed at each read from the UART's state, so there is nothing to acknowledge here; the
    // cause is cleared in the UART's own registers.
    cause.onRead = [this](std::uint32_t) { return uart_.InterruptRequested() ? UART_TEST_INT_UART : 0u; };
    table.push_back(std::move(cause));
    window_ = &AddMemoryBar(UART_TEST_BAR, UART_TEST_WINDOW_SIZE, std::move(table));
}

UartTestBoard::~UartTestBoard()
{
    uart_.Attach(nullptr);
}

// The interrupt is updated after the callback whatever it did, so changes that do not report
// themselves still reach the line.
void UartTestBoard::WithUart(const std::function<void(Uart&)>& use)
{
    RunLocked([&] {
        use(uart_);
        UpdateInterrupt();
    });
}

// The board does not own the camera, which must be detached with null before it is destroyed.
void UartTestBoard::AttachCamera(ScriptedCamera* camera)
{
    RunLocked([&] {
        camera_ = camera;
        uart_.Attach(camera);
    });
}

void UartTestBoard::WithCamera(const std::function<void(ScriptedCamera&)>& use)
{
    RunLocked([&] {
        if (camera_)
            use(*camera_);
    });
}

void UartTestBoard::OnPowerState(int deviceState)
{
    // Registers and queues are lost on entering state 3 only; other states keep them.
    if (deviceState == 3)
        uart_.Reset();
    TestBoard::OnPowerState(deviceState);
}

} // namespace simchips
