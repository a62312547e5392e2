// The request tables of the Rundel-Novik board, the family's row, and the requests it
// serves over its windows: 0x80C, 0xC00, and 0x803 with a 4-byte handle.
#include <sysrundelnovik/RundelNovikBoard.h>

#include <rundelnovik/RequestRules.h>
#include <rundelnovik/RundelNovikRequests.h>

#include <framework/OneWire.h>

using namespace fw;

namespace rn {

// Defined with their subsystems.
NTSTATUS IoctlLoadBitstream(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlWriteSerialEeprom(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlReadSerialEeprom(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);
NTSTATUS IoctlWriteBoardMemory(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);

namespace {

using namespace lumaproto;

// 0x80C: one FPGA register, at a word offset inside the mapped window 1. PASSIVE_LEVEL.
NTSTATUS IoctlReadFpgaRegister(CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CRundelNovikBoard*>(base);
    const OffsetIn request = ReadLayout<OffsetIn>(in);
    const BoardWindow& window = board->Windows()->window[RN_WINDOW_REGISTERS];
    if (request.offset % 4 != 0 || !window.Holds(request.offset, 4))
        return STATUS_UNSUCCESSFUL;
    WriteLayout(out, RegisterOut { board->ReadRegister(request.offset) });
    return STATUS_SUCCESS;
}

// The FIFO's words and the channel status read after them, as one step the interrupt
// routine's register traffic does not interleave.
class CFifoCall : public CSyncCall {
public:
    CFifoCall(CRundelNovikBoard* board, const UCHAR* words, ULONG count)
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
            board_->WriteRegister(static_cast<ULONG>(RN_REG_FIFO), word);
        }
        (void)board_->ReadRegister(static_cast<ULONG>(RN_REG_CHANNEL_CONTROL));
        return TRUE;
    }

private:
    CRundelNovikBoard* board_;
    const UCHAR* words_;
    ULONG count_;
};

// 0xC00: the output buffer's words (whole, at least one: the rule's) into the FIFO.
NTSTATUS IoctlWriteFifo(CBoardDevice* base, PVOID*, PVOID, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CRundelNovikBoard*>(base);
    if (!board->Windows()->window[RN_WINDOW_REGISTERS].Holds(RN_REG_FIFO, 4))
        return STATUS_UNSUCCESSFUL;
    CFifoCall call(board, static_cast<const UCHAR*>(out), outLength / 4);
    board->Synchronized(call);
    return STATUS_SUCCESS;
}

// 0x803 of a module whose handles are 4 bytes: zero-extended, then the framework's.
NTSTATUS IoctlRegisterEventNarrow(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp& irp)
{
    const RegisterEvent32In narrow = ReadLayout<RegisterEvent32In>(in);
    RegisterEventIn wide { narrow.event };
    return IoctlRegisterEvent(board, owner, &wide, sizeof wide, out, outLength, irp);
}

constexpr IoctlTables MakeTables(bool narrowHandles)
{
    IoctlTables t {};
    auto low = [&t](ULONG function, IoctlHandler handler) { t.low[function - kLowFirst] = handler; };
    auto high = [&t](ULONG function, IoctlHandler handler) { t.high[function - kHighFirst] = handler; };
    low(kReadBoardId, IoctlReadBoardId);
    low(kLockUserBuffer, IoctlLockUserBuffer);
    low(kReleaseDmaBuffer, IoctlReleaseDmaBuffer);
    low(kRegisterEvent, narrowHandles ? IoctlRegisterEventNarrow : IoctlRegisterEvent);
    low(kReleaseEvent, IoctlReleaseEvent);
    low(kPopSignal, IoctlPopSignal);
    low(kWriteEeprom, IoctlWriteSerialEeprom);
    low(kReadEeprom, IoctlReadSerialEeprom);
    low(kReadRegister, IoctlReadFpgaRegister);
    low(kLoadFirmware, IoctlLoadBitstream);
    low(kPostSignal, IoctlPostSignal);
    low(kGetPciIds, IoctlGetPciIds);
    low(kCheckEvent, IoctlCheckEvent);
    low(kAllocKernelBuffer, IoctlAllocKernelBuffer);
    low(kQueryMapRegisters, IoctlQueryMapRegisters);
    t.lowStart[kLockUserBuffer - kLowFirst] = StartLockUserBuffer;
    t.lowStart[kAllocKernelBuffer - kLowFirst] = StartAllocKernelBuffer;
    high(kWriteRegisterList, IoctlWriteFifo);
    high(kBoardWrite, IoctlWriteBoardMemory);
    high(kReadRegisterBlock, IoctlReadRegisterBlock);
    high(kWriteRegisterBlock, IoctlWriteRegisterBlock);
    high(kGetPciLocation, IoctlGetPciLocation);
    high(kGetBoardStatus, IoctlGetBoardStatus);
    return t;
}

constexpr bool kNarrowHandles = FindDriver(LUMAGRAB_DRIVER_MODULE)->eventHandleBytes == 4;
const IoctlTables kRequestTables = MakeTables(kNarrowHandles);
const BoardFamily kFamily {
    .tables = &kRequestTables,
    .rules = kNarrowHandles ? &kNarrowHandleRequestRules : &kRequestRules,
    .eepromBytes = RN_EEPROM_BYTES,
    .signalChannels = RN_CHANNELS,
};

} // namespace

const BoardFamily& Family()
{
    return kFamily;
}

} // namespace rn
