// The serial port device's requests: the serial I/O controls and the board's internal
// requests.
#include <framework/SerialPortDevice.h>

#include "SerialPortCompletion.h"

#include <cstring>

namespace fw {

// ---- the serial requests

NTSTATUS CSerialPortDevice::DeviceControl(PVOID, PVOID, PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // The table lookup is also the filter: a code without a rule ends here, so the switch and
    // Settings below only see codes the table lists.
    const SerialRequestRule* rule = FindSerialRequest(code);
    if (rule == nullptr)
        return CompleteIrp(irp, STATUS_NOT_IMPLEMENTED);
    // Both lengths are checked against the rule before anything touches the system buffer. The
    // handlers below rely on this and copy from it without a length check of their own.
    const NTSTATUS fits = CheckSerialRequest(*rule, inLength, outLength);
    if (!NT_SUCCESS(fits))
        return CompleteIrp(irp, fits);
    // Every code of the table is buffered: input and output share the system buffer.
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
        return SetBaudRate(irp);
    case IOCTL_SERIAL_SET_LINE_CONTROL:
        return SetLineControl(irp);
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
        return ImmediateChar(irp);
    case IOCTL_SERIAL_SET_WAIT_MASK:
        return SetWaitMask(irp);
    case IOCTL_SERIAL_WAIT_ON_MASK:
        return WaitOnMask(irp);
    case IOCTL_SERIAL_PURGE:
        return Purge(irp);
    case IOCTL_SERIAL_GET_PROPERTIES: {
        SERIAL_COMMPROP properties {};
        FillProperties(&properties);
        std::memcpy(buffer, &properties, sizeof properties);
        return CompleteIrp(irp, STATUS_SUCCESS, sizeof properties);
    }
    case lumaproto::kCodeSerialBaudMask: {
        const ULONG mask = BaudRateMask();
        std::memcpy(buffer, &mask, sizeof mask);
        return CompleteIrp(irp, STATUS_SUCCESS, sizeof mask);
    }
    default:
        break;
    }
    // Table codes without a case above are handled by the port state. Input and output are the
    // same memory here, so Settings must read its input before it writes an answer.
    ULONG_PTR information = 0;
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const NTSTATUS status = state_.Settings(code, buffer, inLength, buffer, outLength, &information);
    KeReleaseSpinLock(&portLock_, irql);
    return CompleteIrp(irp, status, information);
}

// Takes one immediate character at a time: while currentImmediate_ is set, a further request is
// answered busy. A request that becomes current stays pending and is completed elsewhere.
NTSTATUS CSerialPortDevice::ImmediateChar(PIRP irp)
{
    UCHAR character = 0;
    std::memcpy(&character, irp->AssociatedIrp.SystemBuffer, 1);
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    if (currentImmediate_ != nullptr) {
        KeReleaseSpinLock(&portLock_, irql);
        return CompleteIrp(irp, STATUS_DEVICE_BUSY);
    }
    // When the IRP can't be made current it is finished here as cancelled, after the lock is
    // dropped, and the caller still gets STATUS_PENDING.
    if (!MakeCurrent(irp, &currentImmediate_, CancelImmediate)) {
        KeReleaseSpinLock(&portLock_, irql);
        Finish(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    // The character and the wait flag are in place before interrupts are enabled, all in the same
    // hold of portLock_ that made the IRP current.
    immediateChar_ = character;
    state_.SetWaitForImmediate(true);
    EnableInterrupts();
    KeReleaseSpinLock(&portLock_, irql);
    return STATUS_PENDING;
}

// A new mask also ends a wait left from the old one: that wait succeeds with an event mask of 0.
// It is taken under the lock but finished after the release, so no completion runs with portLock_
// held.
NTSTATUS CSerialPortDevice::SetWaitMask(PIRP irp)
{
    ULONG mask = 0;
    std::memcpy(&mask, irp->AssociatedIrp.SystemBuffer, sizeof mask);
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    state_.SetWaitMask(mask);
    PIRP waiting = TakeCurrent(&currentWait_, nullptr);
    KeReleaseSpinLock(&portLock_, irql);
    if (waiting != nullptr) {
        ULONG none = 0;
        std::memcpy(waiting->AssociatedIrp.SystemBuffer, &none, sizeof none);
        Finish(waiting, STATUS_SUCCESS, sizeof none);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// Ends in one of three ways: refused if the mask is 0 or another wait is current, completed at
// once if events are already recorded, or left pending as currentWait_. One hold of portLock_
// covers the checks and MakeCurrent, so SetWaitMask can't slip in between.
NTSTATUS CSerialPortDevice::WaitOnMask(PIRP irp)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    if (state_.WaitMask() == 0 || currentWait_ != nullptr) {
        KeReleaseSpinLock(&portLock_, irql);
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    const ULONG events = state_.TakeWaitEvents();
    if (events != 0) {
        KeReleaseSpinLock(&portLock_, irql);
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &events, sizeof events);
        return CompleteIrp(irp, STATUS_SUCCESS, sizeof events);
    }
    if (!MakeCurrent(irp, &currentWait_, CancelWait)) {
        KeReleaseSpinLock(&portLock_, irql);
        ULONG none = 0;
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &none, sizeof none);
        Finish(irp, STATUS_CANCELLED, sizeof none);
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(&portLock_, irql);
    return STATUS_PENDING;
}

NTSTATUS CSerialPortDevice::Purge(PIRP irp)
{
    ULONG mask = 0;
    std::memcpy(&mask, irp->AssociatedIrp.SystemBuffer, sizeof mask);
    // The four purge flags fill bits 0 to 3, so 0x0F is the largest mask accepted and 0x10 is
    // refused before anything is cancelled.
    if (mask >= 16)
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    // The waiting writes are cancelled before the current one, so that ending the current write
    // doesn't find an older queued write to start. The read branch keeps the same order.
    if (mask & SERIAL_PURGE_TXABORT) {
        writeQueue_.CancelQueued();
        CompleteWrite(STATUS_CANCELLED, nullptr);
    }
    if (mask & SERIAL_PURGE_RXABORT) {
        readQueue_.CancelQueued();
        CompleteRead(STATUS_CANCELLED, nullptr);
    }
    if (mask & SERIAL_PURGE_RXCLEAR) {
        KIRQL irql;
        KeAcquireSpinLock(&portLock_, &irql);
        state_.ClearRing();
        KeReleaseSpinLock(&portLock_, irql);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// ---- internal requests from the board

NTSTATUS CSerialPortDevice::InternalDeviceControl(PIRP irp)
{
    const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    // Keeps the low 11 bits of the control code's function number and drops method, access and
    // device type. Function 0x801 therefore gives 1, the same as function 1.
    switch ((code >> 2) & 0x7FF) {
    case 0:
        if (Gone())
            return Refuse(irp);
        return InitPort(irp);
    case 1:
        return ResetPort(irp);
    default:
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
}

// The state is reset and setUp_ raised in one hold of the lock. InitUart then runs without it and
// supplies the result for the IRP.
NTSTATUS CSerialPortDevice::InitPort(PIRP irp)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    state_.ResetState();
    setUp_ = true;
    KeReleaseSpinLock(&portLock_, irql);
    return InitUart(irp);
}

// Unlike InitPort this also runs for a device that is gone: its requests still have to end, but
// the UART is left alone and the reset reports success.
NTSTATUS CSerialPortDevice::ResetPort(PIRP irp)
{
    const bool gone = Gone();
    EndRequests(gone ? STATUS_NO_SUCH_DEVICE : STATUS_CANCELLED);
    if (!gone) {
        KIRQL irql;
        KeAcquireSpinLock(&portLock_, &irql);
        setUp_ = false;
        DisableUart();
        KeReleaseSpinLock(&portLock_, irql);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

} // namespace fw
