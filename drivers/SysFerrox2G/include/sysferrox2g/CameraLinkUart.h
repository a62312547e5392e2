// The UART behind each Camera Link serial port of a second-generation board: four
// registers in the board register window, the rate divisor from the model's UART
// clock, and the service routine the port's DPC runs.
#pragma once

#include <framework/PciResources.h>
#include <framework/SerialPortDevice.h>

namespace fx2g {

// A port's registers, byte offsets in the board register window.
struct UartRegisterOffsets {
    ULONG control; // 7 running with the transmitter-ready interrupt, 5 without, 0 off
    ULONG status; // written back to clear; 0x100 after each received word
    ULONG data; // 9-bit words both ways
    ULONG divisor;
};

// Status register bits.
inline constexpr ULONG kUartTransmitReady = 1u << 1;
inline constexpr ULONG kUartReceived = 1u << 5;
inline constexpr ULONG kUartOverrun = 1u << 6;
inline constexpr ULONG kUartFraming = 1u << 7;
inline constexpr ULONG kUartWordTaken = 0x100;
// Control register values.
inline constexpr ULONG kUartOff = 0;
inline constexpr ULONG kUartReceiveOnly = 5;
inline constexpr ULONG kUartRunning = 7;

class CCameraLinkUart : public CSerialPortDevice {
public:
    // The registers of port 0 and port 1.
    static const UartRegisterOffsets& RegistersOf(ULONG port);
    // The divisor for `rate` with a UART clock of `clockPeriod` ns: the clock over
    // 16 x rate, rounded, minus 2. False for a rate the port does not run.
    static bool ComputeDivisor(ULONG rate, ULONG clockPeriod, ULONG* divisor);

    CCameraLinkUart(const KmDeviceBirth& birth, CBoardDevice* board, ULONG portIndex,
        const BoardWindow* window, const UartRegisterOffsets* registers, ULONG clockPeriod);

    void FillProperties(SERIAL_COMMPROP* properties) override;
    NTSTATUS SetBaudRate(PIRP irp) override;
    NTSTATUS SetLineControl(PIRP irp) override;
    void SetPendingDivisor(ULONG divisor) override;
    void EnableInterrupts() override;
    NTSTATUS InitUart(PIRP irp) override;
    void DisableUart() override;
    void ServiceInterrupt() override;
    void WriteTransmitWord(USHORT word) override;
    ULONG OpenSettleMs() const override { return 50; }
    ULONG BaudRateMask() const override { return 63; }

private:
    ULONG ReadRegister(ULONG offset) const;
    void WriteRegister(ULONG offset, ULONG value) const;

    const BoardWindow* window_;
    const UartRegisterOffsets* registers_;
    ULONG clockPeriod_;
    ULONG pendingDivisor_ = 0; // under the port lock; 0 none
};

} // namespace fx2g
