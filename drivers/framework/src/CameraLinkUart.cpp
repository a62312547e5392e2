// The Camera Link UART: rates and divisors, the registers the port operations write,
// and the service routine of the port's DPC.
#include <framework/CameraLinkUart.h>

#include <chips/UartRegisters.h>

#include <iterator>

namespace fw {

namespace {

// The rates the UART runs, with the capability bit each adds (0: none defined).
struct Rate {
    ULONG rate;
    ULONG flag;
};
constexpr Rate kRates[] = {
    { 600, SERIAL_BAUD_600 },
    { 1200, SERIAL_BAUD_1200 },
    { 1800, SERIAL_BAUD_1800 },
    { 2400, SERIAL_BAUD_2400 },
    { 3600, 0 },
    { 4800, SERIAL_BAUD_4800 },
    { 7200, SERIAL_BAUD_7200 },
    { 9600, SERIAL_BAUD_9600 },
    { 14400, SERIAL_BAUD_14400 },
    { 19200, SERIAL_BAUD_19200 },
    { 28800, 0 },
    { 38400, SERIAL_BAUD_38400 },
    { 57600, SERIAL_BAUD_57600 },
    { 115200, SERIAL_BAUD_115200 },
    { 230400, 0 },
};

constexpr ULONG SettableRates()
{
    ULONG flags = 0;
    for (const Rate& rate : kRates)
        flags |= rate.flag;
    return flags;
}
static_assert(SettableRates() == 0x67FE0);

// GET_PROPERTIES' words: a serial service, RS-232, total and interval time-outs,
// settable rate, 8 data bits, one stop bit without parity.
constexpr ULONG kServiceSerial = 0x1;
constexpr ULONG kSubTypeRs232 = 0x1;
constexpr ULONG kTotalAndIntervalTimeouts = 0x40 | 0x80;
constexpr ULONG kSettableRate = 0x2;
constexpr USHORT kEightDataBits = 0x8;
constexpr USHORT kOneStopNoParity = 0x1 | 0x100;

// Words read per service run at most: a receive bit that never clears (a board gone
// strange) must not hold the DPC for ever; what is left raises the interrupt again.
constexpr ULONG kReceiveRunLimit = 1024;
// A board that left the bus reads all ones.
constexpr ULONG kAllOnes = 0xFFFFFFFF;

} // namespace

bool CCameraLinkUart::ComputeDivisor(ULONG rate, ULONG clockPeriod, ULONG* divisor)
{
    bool known = false;
    for (const Rate& entry : kRates)
        known = known || entry.rate == rate;
    if (!known || clockPeriod == 0)
        return false;
    *divisor = uart::UartDivisor(clockPeriod, rate) & 0xFFFF;
    return true;
}

CCameraLinkUart::CCameraLinkUart(const KmDeviceBirth& birth, CBoardDevice* board, ULONG portIndex,
    const BoardWindow* window, const UartRegisterOffsets* registers, ULONG clockPeriod)
    : CSerialPortDevice(birth, board, portIndex)
    , window_(window)
    , registers_(registers)
    , clockPeriod_(clockPeriod)
{
}

ULONG CCameraLinkUart::ReadRegister(ULONG offset) const
{
    return READ_REGISTER_ULONG(window_->Register(offset));
}

void CCameraLinkUart::WriteRegister(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(window_->Register(offset), value);
    KeMemoryBarrier();
}

void CCameraLinkUart::FillProperties(SERIAL_COMMPROP* p)
{
    p->PacketLength = 64;
    p->PacketVersion = 2;
    p->ServiceMask = kServiceSerial;
    p->MaxBaud = kRates[std::size(kRates) - 1].rate;
    p->ProvSubType = kSubTypeRs232;
    p->ProvCapabilities = kTotalAndIntervalTimeouts;
    p->SettableParams = kSettableRate;
    p->SettableBaud = SettableRates();
    p->SettableData = kEightDataBits;
    p->SettableStopParity = kOneStopNoParity;
}

NTSTATUS CCameraLinkUart::SetBaudRate(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    SERIAL_BAUD_RATE rate {};
    if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof rate)
        return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(&rate, irp->AssociatedIrp.SystemBuffer, sizeof rate);
    ULONG divisor = 0;
    if (!ComputeDivisor(rate.BaudRate, clockPeriod_, &divisor))
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
    SetStoredBaudRate(rate.BaudRate);
    return QueueBaudChange(irp, divisor);
}

NTSTATUS CCameraLinkUart::SetLineControl(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    SERIAL_LINE_CONTROL line {};
    if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof line)
        return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(&line, irp->AssociatedIrp.SystemBuffer, sizeof line);
    // The UART frames 8 data bits, no parity, one stop bit, and nothing else.
    const bool runs = line.StopBits == STOP_BIT_1 && line.Parity == NO_PARITY && line.WordLength == 8;
    return CompleteIrp(irp, runs ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER, 0);
}

void CCameraLinkUart::SetPendingDivisor(ULONG divisor)
{
    pendingDivisor_ = divisor;
}

void CCameraLinkUart::EnableInterrupts()
{
    WriteRegister(registers_->control, uart::UART_CONTROL_RUN);
}

NTSTATUS CCameraLinkUart::InitUart(PIRP irp)
{
    KIRQL irql;
    LockPort(&irql);
    ULONG divisor = 0;
    // The stored rate is always one of the table's.
    ComputeDivisor(StoredBaudRate(), clockPeriod_, &divisor);
    WriteRegister(registers_->divisor, divisor);
    WriteRegister(registers_->control, uart::UART_CONTROL_RUN);
    on_ = true;
    UnlockPort(irql);
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

void CCameraLinkUart::DisableUart()
{
    pendingDivisor_ = 0;
    on_ = false;
    WriteRegister(registers_->control, uart::UART_CONTROL_OFF);
}

void CCameraLinkUart::WriteTransmitWord(USHORT word)
{
    WriteRegister(registers_->data, word);
}

void CCameraLinkUart::ServiceInterrupt()
{
    const ULONG status = ReadRegister(registers_->status);
    if (status == kAllOnes || Gone())
        return;
    WriteRegister(registers_->status, status);

    ULONG now = status;
    for (ULONG words = 0; (now & uart::UART_STATUS_RX_READY) && words < kReceiveRunLimit; ++words) {
        const ULONG word = ReadRegister(registers_->data);
        WriteRegister(registers_->status, uart::UART_STATUS_RX_TAKEN);
        if (ReceiveWord(static_cast<USHORT>(word & uart::UART_DATA_MASK)))
            break;
        now = ReadRegister(registers_->status);
    }
    if (status & (uart::UART_STATUS_OVERRUN | uart::UART_STATUS_FRAMING))
        NoteLineErrors((status & uart::UART_STATUS_OVERRUN) != 0, (status & uart::UART_STATUS_FRAMING) != 0);

    // A new rate goes to the UART only between characters.
    bool applied = false;
    KIRQL irql;
    LockPort(&irql);
    if (pendingDivisor_ != 0 && (ReadRegister(registers_->status) & uart::UART_STATUS_TX_READY)) {
        WriteRegister(registers_->divisor, pendingDivisor_);
        pendingDivisor_ = 0;
        applied = true;
    }
    UnlockPort(irql);
    if (applied)
        BaudChangeApplied();

    if (ReadRegister(registers_->status) & uart::UART_STATUS_TX_READY)
        TransmitReady(uart::UART_TX_RUN);

    ServiceWait();

    // Under the port lock, so that a write or rate change starting now either has its
    // enable written after this or finds the transmitter not idle.
    LockPort(&irql);
    if (on_)
        WriteRegister(registers_->control,
            TransmitterIdle() ? uart::UART_CONTROL_RECEIVE_ONLY : uart::UART_CONTROL_RUN);
    UnlockPort(irql);
}

} // namespace fw
