// The request tables of the second-generation board driver, and its family row.
#include <sysferrox2g/BoardDevice.h>

#include <ferrox2g/RequestRules.h>
#include <framework/OneWire.h>

using namespace fw;

namespace fx2g {

namespace {

using namespace lumaproto;

// Fills the two handler tables, each indexed by a function code's distance from the first code of
// its range. A new request needs its line here, in the table its code belongs to.
constexpr IoctlTables MakeTables()
{
    // Value-initialised, so a slot that no line below fills stays null.
    IoctlTables t {};
    // The subtraction is unsigned: a code below kLowFirst would wrap to a huge index, so only
    // codes of the low range may go through this helper, and likewise for high.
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
    low(kLoadFirmware, IoctlLoadFirmware);
    low(kPostSignal, IoctlPostSignal);
    low(kSetBoardVariant, IoctlSetBoardVariant);
    low(kGetPciIds, IoctlGetPciIds);
    low(kCheckEvent, IoctlCheckEvent);
    low(kProgramFlash, IoctlProgramFlash);
    low(kReadFlash, IoctlReadFlash);
    low(kAllocKernelBuffer, IoctlAllocKernelBuffer);
    low(kQueryMapRegisters, IoctlQueryMapRegisters);
    low(kSurfaceStatus, IoctlSurfaceStatus);
    low(kChannelBuffers, IoctlChannelBuffers);
    low(kChannelStatistics, IoctlChannelStatistics);
    // These two requests have an entry in lowStart besides their handler in low. The index is
    // written out because the helpers reach only low and high; it must match the one low() uses.
    t.lowStart[kLockUserBuffer - kLowFirst] = StartLockUserBuffer;
    t.lowStart[kAllocKernelBuffer - kLowFirst] = StartAllocKernelBuffer;
    low(kBuildDmaProgram, IoctlBuildDmaProgram);
    // Builds can be asked for by a code in either range, and both reach the same handler.
    high(kBuildDmaProgram2, IoctlBuildDmaProgram);
    high(kReleaseDmaProgram, IoctlReleaseDmaProgram);
    high(kSelectProgramKind, IoctlSelectProgramKind);
    high(kWriteRegisterList, IoctlWriteRegisterList);
    high(kChannelSetup, IoctlChannelSetup);
    high(kChannelCounter, IoctlChannelCounter);
    // These codes get a handler of their own, so their slots are not null like those of unassigned
    // codes.
    high(kUnsupported4, IoctlUnsupported);
    high(kUnsupported5, IoctlUnsupported);
    high(kBoardWrite, IoctlBoardWrite);
    high(kSerialInit, IoctlSerialInit);
    high(kSerialWrite, IoctlSerialWrite);
    high(kSerialRead, IoctlSerialRead);
    high(kSerialReset, IoctlSerialReset);
    high(kNotImplemented, IoctlNotImplemented);
    high(kReadRegisterBlock, IoctlReadRegisterBlock);
    high(kWriteRegisterBlock, IoctlWriteRegisterBlock);
    high(kGetPciLocation, IoctlGetPciLocation);
    high(kGetBoardStatus, IoctlGetBoardStatus);
    return t;
}

} // namespace

const IoctlTables kRequestTables = MakeTables();
// Holds pointers, not copies, so the tables must live as long as the family row does.
const BoardFamily kFamily { .tables = &kRequestTables, .rules = &kRequestRules };

} // namespace fx2g
