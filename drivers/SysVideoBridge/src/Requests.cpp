// The request tables of the video-bridge driver, its family row, and the handlers of
// its own requests: the silicon id (0x800), register and local-bus reads (0x80C),
// local-bus lists and command-FIFO blocks (0xC00) and board-memory writes (0xC06).
#include <sysvideobridge/Board.h>

#include <framework/OneWire.h>
#include <videobridge/RequestRules.h>

using namespace fw;

namespace vbr {

const fw::RegisterRoutes& VideoBridgeRoutes();

namespace {

using namespace lumaproto;

NTSTATUS IoctlBoardId(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp& irp)
{
    // Only the builds whose boards carry the 1-Wire ROM read it.
    if (!Build().readsBoardId)
        return STATUS_UNSUCCESSFUL;
    return IoctlReadBoardId(board, owner, in, inLength, out, outLength, irp);
}

NTSTATUS IoctlReadRegister(CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CVideoBridgeBoard*>(base);
    return ReadRoutedRegister(VideoBridgeRoutes(), board->RegisterTargets(), board, in, out);
}

NTSTATUS IoctlWriteRegisterList(CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CVideoBridgeBoard*>(base);
    return WriteRoutedRegisterList(VideoBridgeRoutes(), board->RegisterTargets(), in, inLength);
}

NTSTATUS IoctlBoardWrite(CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CVideoBridgeBoard*>(base);
    if (outLength % VB_BOARD_WRITE_MULTIPLE != 0)
        return STATUS_UNSUCCESSFUL;
    if (outLength == 0)
        return STATUS_SUCCESS;
    const BoardWriteIn request = ReadLayout<BoardWriteIn>(in);
    NTSTATUS status = board->WriteBoardMemory(request.offset, static_cast<const ULONG*>(out), outLength);
    // A transfer that did not start or finish is this request's failure, whatever the
    // engine said.
    return NT_SUCCESS(status) ? status : STATUS_UNSUCCESSFUL;
}

constexpr IoctlTables MakeTables()
{
    IoctlTables t {};
    auto low = [&t](ULONG function, IoctlHandler handler) { t.low[function - kLowFirst] = handler; };
    auto high = [&t](ULONG function, IoctlHandler handler) { t.high[function - kHighFirst] = handler; };
    low(kReadBoardId, IoctlBoardId);
    low(kLockUserBuffer, IoctlLockUserBuffer);
    low(kReleaseDmaBuffer, IoctlReleaseDmaBuffer);
    low(kRegisterEvent, IoctlRegisterEvent);
    low(kReleaseEvent, IoctlReleaseEvent);
    low(kPopSignal, IoctlPopSignal);
    low(kWriteEeprom, IoctlWriteEeprom);
    low(kReadEeprom, IoctlReadEeprom);
    low(kReadRegister, IoctlReadRegister);
    low(kGetPciIds, IoctlGetPciIds);
    low(kCheckEvent, IoctlCheckEvent);
    low(kAllocKernelBuffer, IoctlAllocKernelBuffer);
    low(kQueryMapRegisters, IoctlQueryMapRegisters);
    t.lowStart[kLockUserBuffer - kLowFirst] = StartLockUserBuffer;
    t.lowStart[kAllocKernelBuffer - kLowFirst] = StartAllocKernelBuffer;
    high(kWriteRegisterList, IoctlWriteRegisterList);
    high(kUnsupported4, IoctlUnsupported);
    high(kUnsupported5, IoctlUnsupported);
    high(kBoardWrite, IoctlBoardWrite);
    high(kReadRegisterBlock, IoctlReadRegisterBlock);
    high(kWriteRegisterBlock, IoctlWriteRegisterBlock);
    high(kGetPciLocation, IoctlGetPciLocation);
    high(kSelectProgramKind, IoctlUnsupported);
    return t;
}

} // namespace

const IoctlTables kRequestTables = MakeTables();
// 257 signal queues: one per channel group the acquisition arms, and the default.
const BoardFamily kFamily { .tables = &kRequestTables,
    .rules = &kRequestRules,
    .signalChannels = 32,
    .unboundSignalValue = 4,
    .signalQueues = 257 };

} // namespace vbr
