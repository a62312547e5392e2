// The board's side of its serial ports: each port's UART made and registered at start
// and gone at removal, the ports' DPCs, the hold a firmware reload takes on them, and
// the four board requests that reach a port (0xC09, 0xC0A, 0xC0B, 0xC11).
#include <sysferrox2g/BoardDevice.h>

#include <framework/CameraLinkUart.h>
#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>

using namespace fw;

namespace fx2g {

namespace {

constexpr fw::UartRegisterOffsets Offsets(const std::uint32_t (&row)[4])
{
    return { row[0], row[1], row[2], row[3] };
}
constexpr fw::UartRegisterOffsets kUartRegisters[FX2G_SERIAL_PORTS_MAX] = {
    Offsets(FX2G_UART_REGISTERS[0]),
    Offsets(FX2G_UART_REGISTERS[1]),
};

CSerialPortDevice* ConstructUart(const KmDeviceBirth& birth, fw::CBoardDevice* device, ULONG port, PVOID)
{
    auto* board = static_cast<CFx2gBoardDevice*>(device);
    return new (birth.storage) CCameraLinkUart(birth, board, port, &board->Windows()->window[1],
        &kUartRegisters[port == 0 ? 0 : 1], board->GetUartClockPeriod());
}

} // namespace

CCameraLinkUart* CFx2gBoardDevice::SerialPort(ULONG port) const
{
    return port < kSerialPorts ? __atomic_load_n(&ports_[port], __ATOMIC_ACQUIRE) : nullptr;
}

NTSTATUS CFx2gBoardDevice::StartSerialPort(ULONG port)
{
    if (port >= SerialPorts())
        return STATUS_SUCCESS;
    CSerialPortDevice* made = nullptr;
    const NTSTATUS status
        = ::StartSerialPort(this, port, sizeof(CCameraLinkUart), ConstructUart, nullptr, &made);
    if (!NT_SUCCESS(status))
        return status;
    __atomic_store_n(&ports_[port], static_cast<CCameraLinkUart*>(made), __ATOMIC_RELEASE);
    DbgPrint("%sCOM port initialized: %i\n", g_driverTraits->banner, static_cast<int>(port));
    return STATUS_SUCCESS;
}

void CFx2gBoardDevice::RemoveSerialPort(ULONG port)
{
    CCameraLinkUart* uart = SerialPort(port);
    if (uart == nullptr)
        return;
    __atomic_store_n(&ports_[port], nullptr, __ATOMIC_RELEASE);
    ::RemoveSerialPort(uart);
}

void CFx2gBoardDevice::SerialPortDpc(PVOID owner, ULONG port, PVOID, PVOID)
{
    if (CCameraLinkUart* uart = static_cast<CFx2gBoardDevice*>(owner)->SerialPort(port))
        uart->ServiceInterrupt();
}

// A firmware reload must not run under an open port: each port is held closed as an
// open would hold it, and those held are given back when one is open.
bool CFx2gBoardDevice::LockSerialPorts()
{
    for (ULONG port = 0; port < kSerialPorts; ++port) {
        CCameraLinkUart* uart = SerialPort(port);
        if (uart == nullptr || uart->TryHoldOpen())
            continue;
        for (ULONG taken = 0; taken < port; ++taken)
            if (CCameraLinkUart* held = SerialPort(taken))
                held->ClearOpen();
        return false;
    }
    return true;
}

void CFx2gBoardDevice::UnlockSerialPorts()
{
    for (ULONG port = 0; port < kSerialPorts; ++port)
        if (CCameraLinkUart* uart = SerialPort(port))
            uart->ClearOpen();
}

NTSTATUS CFx2gBoardDevice::Cleanup(PIRP irp)
{
    // A request the board passed to a port belongs to the board's file: nothing else
    // would end it once that handle is gone.
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    for (ULONG port = 0; port < kSerialPorts; ++port)
        if (CCameraLinkUart* uart = SerialPort(port))
            uart->EndRequestsOf(file);
    return fw::CBoardDevice::Cleanup(irp);
}

// ---------------------------------------------------------------- board requests

namespace {

// The port a request names; null past the model's last port.
CCameraLinkUart* RequestedPort(fw::CBoardDevice* device, PVOID in, ULONG inLength)
{
    return static_cast<CFx2gBoardDevice*>(device)->SerialPort(SerialPortIndexOf(in, inLength));
}

} // namespace

NTSTATUS IoctlSerialInit(
    fw::CBoardDevice* device, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CCameraLinkUart* uart = RequestedPort(device, in, inLength);
    if (uart == nullptr)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = ReadLcaFromFile(device);
    if (!NT_SUCCESS(status))
        return status;
    return PassSerialInit(uart, irp);
}

NTSTATUS IoctlSerialWrite(
    fw::CBoardDevice* device, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CCameraLinkUart* uart = RequestedPort(device, in, inLength);
    return uart != nullptr ? PassSerialWrite(uart, irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlSerialRead(
    fw::CBoardDevice* device, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CCameraLinkUart* uart = RequestedPort(device, in, inLength);
    return uart != nullptr ? PassSerialRead(uart, irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlSerialReset(
    fw::CBoardDevice* device, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CCameraLinkUart* uart = RequestedPort(device, in, inLength);
    return uart != nullptr ? SendSerialReset(uart, irp) : STATUS_UNSUCCESSFUL;
}

} // namespace fx2g
