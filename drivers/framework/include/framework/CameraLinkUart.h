// The Camera Link UART behind a board's serial port: four registers in the board
// register window (where they sit is the family's), the rate divisor from the board's
// UART clock, and the service routine the port's DPC runs.
#pragma once

#include <framework/PciResources.h>
#include <framework/SerialPortDevice.h>

namespace fw {

// A port's registers, byte offsets in the board register window, as the family places
// them. Their bits are chips/UartRegisters.h's.
struct UartRegisterOffsets {
    ULONG control;
    ULONG status;
    ULONG data;
    ULONG divisor;
};

class CCameraLinkUart : public fw::CSerialPortDevice {
public:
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

    const fw::BoardWindow* window_;
    const UartRegisterOffsets* registers_;
    ULONG clockPeriod_;
    ULONG pendingDivisor_ = 0; // under the port lock; 0 none
    // Between the open's initialisation and the close, under the port lock: a service run
    // finishing after the close must not switch the UART back on.
    bool on_ = false;
};

} // namespace fw
