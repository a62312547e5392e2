// The Q3 boards' length rules: what each of their private requests must hold before its
// handler looks at anything else (the dispatcher applies them first).
#pragma once

#include <lumaproto/BoardProtocol.h>

namespace q3 {

// A program request's record: 176 bytes with one buffer index, 4 more per further one,
// the count of buffers at offset 92.
inline constexpr std::uint32_t Q3_PROGRAM_RECORD_BYTES = 176;
inline constexpr std::uint32_t Q3_PROGRAM_COUNT_AT = 92;
// A channel setup: 52 bytes with one program index, 4 more per further one, the count at 40.
inline constexpr std::uint32_t Q3_SETUP_RECORD_BYTES = 52;
inline constexpr std::uint32_t Q3_SETUP_COUNT_AT = 40;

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
        .minIn = Q3_PROGRAM_RECORD_BYTES,
        .minOut = 4,
        .countOffset = Q3_PROGRAM_COUNT_AT,
        .perCount = 4 },
    { .function = lumaproto::kReadRegister, .minIn = 4, .minOut = 4 },
    { .function = lumaproto::kLoadFirmware }, // firmware already applied answers before any check
    { .function = lumaproto::kPostSignal, .minIn = 20 },
    { .function = lumaproto::kSetBoardVariant }, // a short input changes nothing and succeeds
    { .function = lumaproto::kGetPciIds, .minOut = 20 },
    { .function = lumaproto::kCheckEvent, .noCheck = true },
    { .function = lumaproto::kAllocKernelBuffer,
        .minIn = 8,
        .minOut = 16,
        .status = lumaproto::kStatusInvalidParameter,
        .methods = lumaproto::kBufferedOnly },
    { .function = lumaproto::kQueryMapRegisters, .minOut = 4, .status = lumaproto::kStatusInvalidParameter },
    { .function = lumaproto::kWriteRegisterList, .minIn = 4, .inWords = true },
    { .function = lumaproto::kBuildDmaProgram2,
        .minIn = Q3_PROGRAM_RECORD_BYTES,
        .minOut = 4,
        .countOffset = Q3_PROGRAM_COUNT_AT,
        .perCount = 4 },
    { .function = lumaproto::kReleaseDmaProgram, .minIn = 4 },
    { .function = lumaproto::kChannelSetup,
        .minIn = Q3_SETUP_RECORD_BYTES,
        .countOffset = Q3_SETUP_COUNT_AT,
        .perCount = 4,
        .zeroCountIsBase = true },
    { .function = lumaproto::kUnsupported4, .noCheck = true },
    { .function = lumaproto::kUnsupported5, .noCheck = true },
    // The data (the output buffer) is checked by the handler: a multiple of 8 bytes.
    { .function = lumaproto::kBoardWrite, .minIn = 4 },
    { .function = lumaproto::kSerialInit },
    { .function = lumaproto::kReadRegisterBlock, .minIn = 4 },
    { .function = lumaproto::kWriteRegisterBlock, .minIn = 4 },
    { .function = lumaproto::kGetPciLocation, .minOut = 8 },
    { .function = lumaproto::kSerialReset },
    { .function = lumaproto::kSelectProgramKind, .noCheck = true },
};

inline constexpr lumaproto::RuleTable kRequestRules = lumaproto::MakeRuleTable(kRequestRuleRows);

} // namespace q3
