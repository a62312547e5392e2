// What the serial port device's files share: how they complete a request.
#pragma once

#include <framework/SerialPortDevice.h>

namespace fw::serialport {

// The boost a finished serial request gives its waiter.
inline constexpr CCHAR kSerialBoost = 2;

inline void Finish(PIRP irp, NTSTATUS status, ULONG_PTR information, CCHAR boost = kSerialBoost)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, boost);
}

} // namespace fw::serialport

using fw::serialport::Finish;
