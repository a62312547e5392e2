// The first generation's length rules: what each of its private requests must hold
// before its handler looks at anything else (the dispatcher applies them first).
#pragma once

#include <ferrox1g/Ferrox1gRequests.h>
#include <lumaproto/BoardProtocol.h>

namespace fx1g {

// States, one row per request function, the buffer lengths a request must bring before its handler
// runs, and hands the rows to the rule table built below. A row with a count field has a minimum
// input long enough to contain that u32: the region request's count at 48 ends at byte 52, exactly
// its minimum, and the channel setup's at 40 ends at 44 of 52. Lowering such a minimum below the
// end of its count would let a request pass it without holding the count. Designated initializers
// must follow the member order of LengthRule, so a new row keeps the order used here.
inline constexpr lumaproto::LengthRule kRequestRuleRows[] = {
    { .function = lumaproto::kReadBoardId, .minOut = 8 },
    { .function = lumaproto::kLockUserBuffer, .minIn = 16, .minOut = 4, .methods = lumaproto::kBufferedOnly },
    { .function = lumaproto::kReleaseDmaBuffer, .minIn = 4 },
    { .function = lumaproto::kRegisterEvent, .minIn = 8, .minOut = 4 },
    { .function = lumaproto::kReleaseEvent, .minIn = 4 },
    { .function = lumaproto::kPopSignal, .minIn = 4, .minOut = 12 },
    { .function = lumaproto::kSurfaceStatus, .minIn = 16 },
    { .function = lumaproto::kChannelBuffers, .minIn = 32 },
    { .function = lumaproto::kWriteEeprom, .minIn = 4 },
    { .function = lumaproto::kReadEeprom, .minIn = 4 },
    { .function = lumaproto::kBuildDmaProgram,
        .minIn = FX1G_PROGRAM_REQUEST_BYTES,
        .minOut = 4,
        .countOffset = FX1G_PROGRAM_COUNT_OFFSET,
        .perCount = 4 },
    { .function = lumaproto::kReadRegister, .minIn = 4, .minOut = 4 },
    { .function = lumaproto::kLoadFirmware }, // firmware already applied answers before any check
    { .function = lumaproto::kPostSignal, .minIn = 20 },
    { .function = lumaproto::kGetPciIds, .minOut = sizeof(PciIdsOut) },
    { .function = lumaproto::kBuildRegionProgram,
        .minIn = FX1G_REGION_REQUEST_BYTES,
        .minOut = 4,
        .countOffset = FX1G_REGION_COUNT_OFFSET,
        .perCount = FX1G_REGION_BYTES },
    { .function = lumaproto::kCheckEvent, .noCheck = true },
    { .function = lumaproto::kAllocKernelBuffer,
        .minIn = 8,
        .minOut = 16,
        .status = lumaproto::kStatusInvalidParameter,
        .methods = lumaproto::kBufferedOnly },
    { .function = lumaproto::kQueryMapRegisters, .minOut = 4, .status = lumaproto::kStatusInvalidParameter },
    { .function = lumaproto::kWriteRegisterList, .minIn = 4, .inWords = true },
    { .function = lumaproto::kBuildDmaProgram2,
        .minIn = FX1G_PROGRAM_REQUEST_BYTES,
        .minOut = 4,
        .countOffset = FX1G_PROGRAM_COUNT_OFFSET,
        .perCount = 4 },
    { .function = lumaproto::kReleaseDmaProgram, .minIn = 4 },
    { .function = lumaproto::kChannelSetup,
        .minIn = 52,
        .countOffset = 40,
        .perCount = 4,
        .zeroCountIsBase = true },
    { .function = lumaproto::kUnsupported4, .noCheck = true },
    { .function = lumaproto::kUnsupported5, .noCheck = true },
    { .function = lumaproto::kBoardWrite, .minIn = 4, .outWords = true },
    { .function = lumaproto::kSerialInit },
    { .function = lumaproto::kSerialWrite },
    { .function = lumaproto::kSerialRead },
    { .function = lumaproto::kNotImplemented, .noCheck = true },
    { .function = lumaproto::kReadRegisterBlock, .minIn = 4 },
    { .function = lumaproto::kWriteRegisterBlock, .minIn = 4 },
    { .function = lumaproto::kGetPciLocation, .minOut = 8 },
    { .function = lumaproto::kSerialReset },
    { .function = lumaproto::kSelectProgramKind, .minIn = 12 },
    { .function = lumaproto::kSetDescriptorLimit, .minIn = sizeof(DescriptorLimitIn) },
    { .function = lumaproto::kChannelCounter, .minIn = 12, .minOut = 4 },
    { .function = lumaproto::kGetBoardStatus, .minOut = 4 },
};

// Being constexpr, the table is worked out by the compiler from the rows above, so no start-up
// code has to run before the first request can be checked, and rows that MakeRuleTable cannot
// evaluate as a constant stop the build. A changed row reaches the table with no second list to
// edit. Being inline, it is one object shared by the sources that include this header.
inline constexpr lumaproto::RuleTable kRequestRules = lumaproto::MakeRuleTable(kRequestRuleRows);

} // namespace fx1g
