// The bridge's serial EEPROM: its pins on the bridge's control register, framed by a
// bridge reset and an FPGA reload (the running design uses the same pins), and
// requests 0x809 and 0x80A, which reach the part every time (no image is kept).
#include <sysrundelnovik/RundelNovikBoard.h>

#include <rundelnovik/RundelNovikRequests.h>

using namespace fw;
using namespace regblock;

namespace rn {

LONG CRundelNovikBoard::EepromPinCallback(const SerialEepromPinOperation& operation)
{
    auto* board = static_cast<CRundelNovikBoard*>(operation.port);
    CRundelBridge& bridge = board->bridge_;
    const ULONG control = static_cast<ULONG>(RB_REG_CONTROL);
    const auto pin = [&](ULONG bit) {
        const ULONG now = bridge.Get(control);
        bridge.Set(control, operation.level != 0 ? now | bit : now & ~bit);
    };
    switch (operation.operation) {
    case kEepromPinChipSelect:
        pin(RB_PIN_SELECT);
        return 0;
    case kEepromPinClock:
        pin(RB_PIN_CLOCK);
        return 0;
    case kEepromPinDataIn:
        pin(RB_PIN_DATA_IN);
        return 0;
    case kEepromPinDataOut:
        // Data in high lets the part's data out through the wired AND.
        bridge.Set(control, bridge.Get(control) | RB_PIN_DATA_IN);
        return (bridge.Get(control) & RB_PIN_DATA_OUT) != 0 ? 1 : 0;
    case kEepromPinBegin:
        board->ResetBridge();
        return 0;
    case kEepromPinEnd:
        // A failed reload clears the configured flag (ReloadFpga): the access itself
        // succeeded, and the next 0x80E loads the FPGA again.
        board->ReloadFpga();
        return 0;
    default:
        return -1;
    }
}

namespace {

// The part's range: whole words inside its 256 bytes, in 64 bits, checked before a
// pin moves (an odd offset or length would shift every word).
bool EepromRangeFits(ULONG offset, ULONG length)
{
    return offset % 2 == 0 && length % 2 == 0 && static_cast<ULONGLONG>(offset) + length <= RN_EEPROM_BYTES;
}

} // namespace

// 0x809: the output buffer's bytes written from the input's byte offset. PASSIVE_LEVEL.
NTSTATUS IoctlWriteSerialEeprom(
    CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CRundelNovikBoard*>(base);
    const OffsetIn request = lumaproto::ReadLayout<OffsetIn>(in);
    if (!EepromRangeFits(request.offset, outLength))
        return STATUS_UNSUCCESSFUL;
    if (outLength == 0)
        return STATUS_SUCCESS;
    // Every access resets the bridge: 0x80E, 0x809 and 0x80A of one board take turns.
    board->LockDevice();
    bool written = false;
    {
        CSerialEepromTransaction transaction(CRundelNovikBoard::EepromPinCallback, board);
        written = SerialEepromWrite(static_cast<const UCHAR*>(out), outLength, request.offset / 2);
    }
    board->UnlockDevice();
    return written ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// 0x80A: the part's bytes from the input's byte offset into the output buffer, which
// comes locked for reading and is locked again for writing first. PASSIVE_LEVEL.
NTSTATUS IoctlReadSerialEeprom(
    CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp& irp)
{
    auto* board = static_cast<CRundelNovikBoard*>(base);
    const OffsetIn request = lumaproto::ReadLayout<OffsetIn>(in);
    if (!EepromRangeFits(request.offset, outLength))
        return STATUS_UNSUCCESSFUL;
    if (outLength == 0)
        return STATUS_SUCCESS;
    PVOID data = out;
    if (irp.Irp()->MdlAddress != nullptr) {
        const NTSTATUS status = RelockDataForWriting(irp.Irp(), &data);
        if (!NT_SUCCESS(status))
            return status;
    }
    board->LockDevice();
    bool read = false;
    {
        CSerialEepromTransaction transaction(CRundelNovikBoard::EepromPinCallback, board);
        read = SerialEepromReadAll(static_cast<PUCHAR>(data), outLength, request.offset / 2);
    }
    board->UnlockDevice();
    return read ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

} // namespace rn
