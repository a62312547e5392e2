// The request tables of the first-generation board driver, its family row, and the
// requests it answers its own way: registers (0x80C, 0xC00), the PCI ids (0x814), the
// descriptor limit (0xC13), the line counters (0xC14), firmware (0x80E) and board
// writes (0xC06).
#include <sysferrox/BoardDevice.h>

#include <ferrox1g/Ferrox1gRequests.h>
#include <ferrox1g/RequestRules.h>
#include <framework/FirmwareFile.h>
#include <framework/OneWire.h>
#include <framework/Support.h>

using namespace fw;

namespace fx1g {

namespace {

using namespace lumaproto;

constexpr ULONG kPieceLimit = 0x10000;
constexpr ULONG kPiece = 0xFFFC;

CGen1BoardDevice* BoardOf(CBoardDevice* board)
{
    return static_cast<CGen1BoardDevice*>(board);
}

// Requests whose work comes with the board's DMA programs and serial ports: each says
// so, once per call, and fails.
NTSTATUS IoctlNotBuiltYet(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp& irp)
{
    const ULONG code = IoGetCurrentIrpStackLocation(irp.Irp())->Parameters.DeviceIoControl.IoControlCode;
    DbgPrint("%srequest 0x%X is not served by this build yet\n", Build().messagePrefix,
        static_cast<unsigned>(FunctionOf(code)));
    return STATUS_NOT_IMPLEMENTED;
}

// A port's initialisation first loads the bitstream file, as the ports do once they
// exist; the port itself comes with them.
NTSTATUS IoctlSerialInit(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp& irp)
{
    const NTSTATUS status = ReadLcaFromFile(board);
    if (!NT_SUCCESS(status))
        return status;
    return IoctlNotBuiltYet(board, owner, in, inLength, out, outLength, irp);
}

NTSTATUS IoctlReadRegister(CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    const ULONG offset = ReadLayout<ULONG>(in);
    const BoardWindow& window = BoardOf(base)->Windows()->window[FX1G_WINDOW_REGISTERS];
    // A register of the board window, whole: nothing outside the mapping is read.
    if (offset % 4 != 0 || !window.Holds(offset, sizeof(ULONG)))
        return STATUS_UNSUCCESSFUL;
    WriteLayout(out, READ_REGISTER_ULONG(window.Register(offset)));
    return STATUS_SUCCESS;
}

// Writes the list's words to the register-list port under the interrupt's
// synchronisation, then reads the channel control register as the board expects.
class CListWrite : public CSyncCall {
public:
    CListWrite(CGen1BoardDevice* board, const UCHAR* words, ULONG count)
        : board_(board)
        , words_(words)
        , count_(count)
    {
    }
    BOOLEAN Run() override
    {
        for (ULONG i = 0; i < count_; ++i) {
            ULONG word;
            RtlCopyMemory(&word, words_ + 4 * i, sizeof word);
            board_->WriteRegister(FX1G_REG_LIST_PORT, word);
        }
        board_->ReadRegister(FX1G_REG_CHANNEL_CONTROL);
        return TRUE;
    }

private:
    CGen1BoardDevice* board_;
    const UCHAR* words_;
    ULONG count_;
};

NTSTATUS IoctlWriteRegisterList(CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    CGen1BoardDevice* board = BoardOf(base);
    CListWrite write(board, static_cast<const UCHAR*>(in), inLength / 4);
    // Without an interrupt nothing was written: the caller hears so.
    return RunSynchronized(board->Interrupt(), write) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlGetPciIds(CBoardDevice* board, PVOID*, PVOID, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    const PciResources& ids = *board->Resources();
    PciIdsOut answer;
    answer.vendorId = ids.vendorId;
    answer.deviceId = ids.deviceId;
    answer.subsystemVendorId = ids.subsystemVendorId;
    answer.subsystemId = ids.subsystemId;
    // Four words: the fifth stays as the dispatcher left the reply (zeroed).
    RtlCopyMemory(out, &answer, offsetof(PciIdsOut, unused));
    return STATUS_SUCCESS;
}

NTSTATUS IoctlSetDescriptorLimit(CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID, ULONG, IoctlIrp&)
{
    BoardOf(board)->SetDescriptorLimit(ReadLayout<DescriptorLimitIn>(in).limited != 0);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlChannelCounter(CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    const ULONG channel = ReadLayout<fx1g::ChannelCounterIn>(in).channel != 0 ? 1 : 0;
    const ULONG counter = BoardOf(base)->ReadRegister(
        static_cast<ULONG>(FX1G_REG_LINE_COUNTER + channel * FX1G_CHANNEL_STRIDE));
    WriteLayout(out, counter >> FX1G_LINE_COUNTER_SHIFT);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlLoadFirmware(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    return board->ApplyFirmwareImage(in, inLength);
}

NTSTATUS IoctlBoardWrite(CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    const ULONGLONG first = ULONGLONG { ReadLayout<BoardWriteIn>(in).offset } + FX1G_DESCRIPTOR_BASE;
    // A range past the 32-bit board space would wrap onto its start.
    if (first > 0xFFFFFFFFull || first + outLength > 0x100000000ull)
        return STATUS_UNSUCCESSFUL;
    const auto address = static_cast<ULONG>(first);
    const auto* words = static_cast<const ULONG*>(out);
    for (ULONG done = 0; done < outLength;) {
        const ULONG remaining = outLength - done;
        const ULONG piece = remaining < kPieceLimit ? remaining : kPiece;
        // Only the last piece is waited for: the earlier ones are copied, so none reads
        // the caller's buffer once the request completed.
        if (!BoardOf(base)->WriteBoardMemory(address + done, words + done / 4, piece, piece == remaining))
            return STATUS_UNSUCCESSFUL;
        done += piece;
    }
    return STATUS_SUCCESS;
}

constexpr IoctlTables MakeTables()
{
    IoctlTables t {};
    auto low = [&t](ULONG function, IoctlHandler handler) { t.low[function - kLowFirst] = handler; };
    auto high = [&t](ULONG function, IoctlHandler handler) { t.high[function - kHighFirst] = handler; };
    low(kReadBoardId, IoctlReadBoardId);
    low(kLockUserBuffer, IoctlLockUserBuffer);
    low(kReleaseDmaBuffer, IoctlReleaseDmaBuffer);
    low(kRegisterEvent, IoctlRegisterEvent);
    low(kReleaseEvent, IoctlReleaseEvent);
    low(kPopSignal, IoctlPopSignal);
    low(kSurfaceStatus, IoctlSurfaceStatus);
    low(kChannelBuffers, IoctlChannelBuffers);
    low(kWriteEeprom, IoctlWriteEeprom);
    low(kReadEeprom, IoctlReadEeprom);
    low(kBuildDmaProgram, IoctlNotBuiltYet);
    low(kReadRegister, IoctlReadRegister);
    low(kLoadFirmware, IoctlLoadFirmware);
    low(kPostSignal, IoctlPostSignal);
    low(kGetPciIds, IoctlGetPciIds);
    low(kBuildRegionProgram, IoctlNotBuiltYet);
    low(kCheckEvent, IoctlCheckEvent);
    low(kAllocKernelBuffer, IoctlAllocKernelBuffer);
    low(kQueryMapRegisters, IoctlQueryMapRegisters);
    t.lowStart[kLockUserBuffer - kLowFirst] = StartLockUserBuffer;
    t.lowStart[kAllocKernelBuffer - kLowFirst] = StartAllocKernelBuffer;
    high(kWriteRegisterList, IoctlWriteRegisterList);
    high(kBuildDmaProgram2, IoctlNotBuiltYet);
    high(kReleaseDmaProgram, IoctlNotBuiltYet);
    high(kChannelSetup, IoctlChannelSetup);
    high(kUnsupported4, IoctlUnsupported);
    high(kUnsupported5, IoctlUnsupported);
    high(kBoardWrite, IoctlBoardWrite);
    high(kSerialInit, IoctlSerialInit);
    high(kSerialWrite, IoctlNotBuiltYet);
    high(kSerialRead, IoctlNotBuiltYet);
    high(kNotImplemented, IoctlNotImplemented);
    high(kReadRegisterBlock, IoctlReadRegisterBlock);
    high(kWriteRegisterBlock, IoctlWriteRegisterBlock);
    high(kGetPciLocation, IoctlGetPciLocation);
    high(kSerialReset, IoctlNotBuiltYet);
    high(kSelectProgramKind, IoctlNotBuiltYet);
    high(kSetDescriptorLimit, IoctlSetDescriptorLimit);
    high(kChannelCounter, IoctlChannelCounter);
    high(kGetBoardStatus, IoctlGetBoardStatus);
    return t;
}

} // namespace

const IoctlTables kRequestTables = MakeTables();
const BoardFamily kFamily {
    .tables = &kRequestTables, .rules = &kRequestRules, .eepromBytes = 256, .queueNoPool = STATUS_NO_MEMORY
};

} // namespace fx1g
