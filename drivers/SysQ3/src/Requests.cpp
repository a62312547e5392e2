// The request tables of the Q3 board driver, and its family row.
#include <sysq3/Q3Board.h>

#include <framework/OneWire.h>
#include <q3/RequestRules.h>

using namespace fw;

namespace q3 {

namespace {

using namespace lumaproto;

constexpr IoctlTables MakeTables()
{
    // Value-initialised first, so a request with no line below keeps the table's empty default.
    IoctlTables t {};
    // The index is the code's distance from the table's first code. Nothing checks it, so a code
    // must go through the helper of its own range.
    auto low = [&t](ULONG function, IoctlHandler handler) { t.low[function - kLowFirst] = handler; };
    auto high = [&t](ULONG function, IoctlHandler handler) { t.high[function - kHighFirst] = handler; };
    low(kReadBoardId, IoctlReadBoardId);
    low(kLockUserBuffer, IoctlLockUserBuffer);
    low(kReleaseDmaBuffer, IoctlReleaseDmaBuffer);
    low(kRegisterEvent, IoctlRegisterEvent);
    low(kReleaseEvent, IoctlReleaseEvent);
    low(kPopSignal, IoctlPopSignal);
    low(kWriteEeprom, IoctlWriteEeprom);
    low(kReadEeprom, IoctlReadEeprom);
    low(kReadRegister, IoctlReadRegister);
    // The container is kept even when no entry fits the current variant, so a later
    // kSetBoardVariant can load from it.
    low(kLoadFirmware, IoctlSetFirmwareImage);
    low(kPostSignal, IoctlPostSignal);
    low(kSetBoardVariant, IoctlSetBoardVariant);
    low(kGetPciIds, IoctlPciIdentity);
    low(kCheckEvent, IoctlCheckEvent);
    low(kAllocKernelBuffer, IoctlAllocKernelBuffer);
    low(kQueryMapRegisters, IoctlQueryMapRegisters);
    low(kSurfaceStatus, IoctlSurfaceStatus);
    low(kChannelBuffers, IoctlChannelBuffers);
    high(kChannelSetup, IoctlChannelSetup);
    // These two requests have a start handler besides their entry in low; both arrays use the same
    // index.
    t.lowStart[kLockUserBuffer - kLowFirst] = StartLockUserBuffer;
    t.lowStart[kAllocKernelBuffer - kLowFirst] = StartAllocKernelBuffer;
    high(kWriteRegisterList, IoctlWriteRegisterList);
    high(kUnsupported4, IoctlUnsupported);
    high(kUnsupported5, IoctlUnsupported);
    high(kSelectProgramKind, IoctlUnsupported);
    // The input buffer holds only the board address; the data to write arrives through the
    // handler's output buffer.
    high(kBoardWrite, IoctlWriteBoardMemory);
    high(kSerialInit, IoctlSerialInit);
    high(kReadRegisterBlock, IoctlReadRegisterBlock);
    high(kWriteRegisterBlock, IoctlWriteRegisterBlock);
    high(kGetPciLocation, IoctlGetPciLocation);
    return t;
}

} // namespace

const IoctlTables kRequestTables = MakeTables();
// Holds a pointer to kRequestTables, which therefore needs static lifetime.
const BoardFamily kFamily { .tables = &kRequestTables, .rules = &kRequestRules, .signalChannels = 13 };

} // namespace q3
