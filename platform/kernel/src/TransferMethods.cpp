// The three ways a request's data reaches a driver (buffered, direct, neither),
// set up in one place for user mode's requests and for those a driver builds.
#include <algorithm>
#include <cstring>

#include "IoManager.h"

namespace kernel::detail {
namespace {

// Fills in an IRP's next stack location and attaches the sender's data the way the control code or
// the device's flags ask. Control codes and reads or writes have separate entry points, which
// share one helper for the system buffer and one for locked pages. Memory comes from the caller's
// allocate function. On false, whatever was already attached stays on the IRP, since nothing is
// undone here.
bool GiveSystemBuffer(PIRP irp, ULONG size, const TransferBuffers& how)
{
    if (size == 0)
        return true;
    irp->AssociatedIrp.SystemBuffer = how.allocate(size, how.context);
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    return irp->AssociatedIrp.SystemBuffer != nullptr;
}

bool LockSenderPages(
    PIRP irp, void* buffer, ULONG length, LOCK_OPERATION operation, const TransferBuffers& how)
{
    if (length == 0)
        return true;
    // The MDL is attached to the IRP before its pages are locked, so a failed lock still leaves it
    // reachable through MdlAddress.
    irp->MdlAddress = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
    return irp->MdlAddress != nullptr
        && NT_SUCCESS(MmProbeAndLockPagesSafe(irp->MdlAddress, how.mode, operation));
}

} // namespace

bool SetUpControlTransfer(PIRP irp, ULONG code, void* input, ULONG inputLength, void* output,
    ULONG outputLength, const TransferBuffers& how, bool& buffered)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    ULONG method = METHOD_FROM_CTL_CODE(code);
    buffered = method == METHOD_BUFFERED;
    switch (method) {
    // With 8 bytes in and 2 out the buffer gets 8 bytes, so the input copy fits.
    case METHOD_BUFFERED: {
        // One buffer both ways: the input in, the results out.
        if (!GiveSystemBuffer(irp, std::max(inputLength, outputLength), how))
            return false;
        if (input != nullptr && inputLength > 0)
            std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        return true;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (!GiveSystemBuffer(irp, inputLength, how))
            return false;
        if (input != nullptr && inputLength > 0)
            std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        if (output == nullptr)
            return true;
        // The access is the driver's: it reads the sender's pages for in direct and writes them
        // for out direct.
        return LockSenderPages(
            irp, output, outputLength, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess, how);
    default:
        next->Parameters.DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
        return true;
    }
}

bool SetUpReadWriteTransfer(PIRP irp, PDEVICE_OBJECT device, UCHAR major, void* buffer, ULONG length,
    const TransferBuffers& how, bool& buffered)
{
    // Read and Write parameters share their layout, so this sets a write's length too.
    IoGetNextIrpStackLocation(irp)->Parameters.Read.Length = length;
    buffered = (device->Flags & DO_BUFFERED_IO) != 0;
    if (buffered) {
        // An empty transfer gets a one-byte buffer if the caller wants a non-null SystemBuffer;
        // otherwise nothing is allocated.
        ULONG size = length == 0 && how.bufferEmptyReadWrite ? 1 : length;
        if (!GiveSystemBuffer(irp, size, how))
            return false;
        if (major == IRP_MJ_WRITE && length > 0)
            std::memcpy(irp->AssociatedIrp.SystemBuffer, buffer, length);
        return true;
    }
    if (device->Flags & DO_DIRECT_IO)
        return LockSenderPages(irp, buffer, length, major == IRP_MJ_READ ? IoWriteAccess : IoReadAccess, how);
    irp->UserBuffer = buffer;
    return true;
}

} // namespace kernel::detail
