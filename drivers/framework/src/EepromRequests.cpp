// The board's cached image of its configuration EEPROM and the two requests on it
// (0x809, 0x80A). One lock covers the first read, every copy out of the image and
// every write through to the part, so a reader never sees a half-read or freed image
// and two writers leave the part equal to the image.
#include <framework/BoardDevice.h>
#include <framework/Pool.h>

namespace fw {

void CBoardDevice::LockEeprom()
{
    KeWaitForSingleObject(&eepromLock_, Executive, KernelMode, FALSE, nullptr);
}

void CBoardDevice::UnlockEeprom()
{
    KeReleaseMutex(&eepromLock_, FALSE);
}

void CBoardDevice::DropEepromImage()
{
    FreePool(eepromImage_);
    eepromImage_ = nullptr;
}

NTSTATUS CBoardDevice::LoadEepromImage()
{
    if (eepromImage_ != nullptr)
        return STATUS_SUCCESS;
    SerialEepromPinRoutine routine = nullptr;
    PVOID port = nullptr;
    if (!EepromPins(&routine, &port))
        return STATUS_UNSUCCESSFUL;
    eepromImage_ = static_cast<PUCHAR>(AllocatePool(EepromBytes(), false));
    if (eepromImage_ == nullptr)
        return STATUS_NO_MEMORY;
    bool read = false;
    {
        CSerialEepromTransaction transaction(routine, port);
        read = SerialEepromReadAll(eepromImage_, EepromBytes(), 0);
    }
    if (!read) {
        DropEepromImage();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

namespace {

// The request's byte offset, and whether offset + length stays inside the part
// (in 64 bits: an offset near 4 GiB must not wrap round to a small sum).
bool EepromRange(CBoardDevice* board, PVOID in, ULONG length, ULONG* offset)
{
    RtlCopyMemory(offset, in, sizeof *offset);
    return static_cast<ULONGLONG>(*offset) + length <= board->EepromBytes();
}

} // namespace

NTSTATUS IoctlReadEeprom(CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    ULONG offset = 0;
    if (!EepromRange(board, in, outLength, &offset))
        return STATUS_UNSUCCESSFUL;
    board->LockEeprom();
    const NTSTATUS status = board->LoadEepromImage();
    if (NT_SUCCESS(status) && outLength != 0)
        RtlCopyMemory(out, board->EepromImage() + offset, outLength);
    board->UnlockEeprom();
    return status;
}

NTSTATUS IoctlWriteEeprom(CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    ULONG offset = 0;
    if (!EepromRange(board, in, outLength, &offset))
        return STATUS_UNSUCCESSFUL;
    board->LockEeprom();
    NTSTATUS status = board->LoadEepromImage();
    if (NT_SUCCESS(status) && outLength != 0) {
        PUCHAR image = board->EepromImage();
        RtlCopyMemory(image + offset, out, outLength);
        // The whole words that hold the bytes written.
        const ULONG firstWord = offset / 2;
        ULONG bytes = outLength + (offset & 1);
        bytes += bytes & 1;
        SerialEepromPinRoutine routine = nullptr;
        PVOID port = nullptr;
        board->EepromPins(&routine, &port);
        bool written = false;
        {
            CSerialEepromTransaction transaction(routine, port);
            written = SerialEepromWrite(image + 2 * firstWord, bytes, firstWord);
        }
        if (!written) {
            // The part holds some words old and some new: the next request reads it again
            // rather than answer bytes it never took.
            board->DropEepromImage();
            status = STATUS_UNSUCCESSFUL;
        }
    }
    board->UnlockEeprom();
    return status;
}

} // namespace fw
