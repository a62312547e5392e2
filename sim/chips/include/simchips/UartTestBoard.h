// The generic test board with one Camera Link UART in BAR 2 (chips/UartRegisters.h:
// control, status, data, divisor, and an interrupt status whose bit 0 shows the UART's
// request); the request drives the board's line. A camera attaches to the UART's line.
#pragma once

#include <simchips/ScriptedCamera.h>
#include <simchips/Uart.h>
#include <simpci/TestBoard.h>

#include <functional>

namespace simchips {

class UartTestBoard : public simpci::TestBoard {
public:
    UartTestBoard();
    ~UartTestBoard() override;

    simpci::Window& UartWindow() { return *window_; }
    // Runs `use` on the UART under the board's lock (the line follows afterwards).
    void WithUart(const std::function<void(Uart&)>& use);
    // Puts `camera` at the far end of the line (null: unplugs it). Once attached, touch
    // the camera only through WithCamera; detach before destroying it.
    void AttachCamera(ScriptedCamera* camera);
    void WithCamera(const std::function<void(ScriptedCamera&)>& use); // nothing without one

protected:
    bool MoreInterrupts() const override { return uart_.InterruptRequested(); }
    void OnPowerState(int deviceState) override;

private:
    Uart uart_;
    ScriptedCamera* camera_ = nullptr;
    simpci::Window* window_ = nullptr;
};

} // namespace simchips
