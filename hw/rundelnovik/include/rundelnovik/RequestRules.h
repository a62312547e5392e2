// The Rundel-Novik board's length rules: what each private request it serves must hold
// before its handler looks at anything else (the dispatcher applies them first). The
// module with 4-byte handles takes a shorter 0x803.
#pragma once

#include <rundelnovik/RundelNovikRequests.h>

#include <lumaproto/BoardProtocol.h>

namespace rn {

inline constexpr lumaproto::LengthRule kRequestRuleRows[] = {
    { .function = lumaproto::kReadBoardId, .minOut = sizeof(BoardIdOut) },
    { .function = lumaproto::kLockUserBuffer,
        .minIn = sizeof(lumaproto::LockUserBufferIn),
        .minOut = 4,
        .methods = lumaproto::kBufferedOnly },
    { .function = lumaproto::kReleaseDmaBuffer, .minIn = 4 },
    { .function = lumaproto::kRegisterEvent, .minIn = sizeof(lumaproto::RegisterEventIn), .minOut = 4 },
    { .function = lumaproto::kReleaseEvent, .minIn = 4 },
    { .function = lumaproto::kPopSignal, .minIn = 4, .minOut = sizeof(lumaproto::SignalRecordOut) },
    { .function = lumaproto::kWriteEeprom, .minIn = sizeof(OffsetIn) },
    { .function = lumaproto::kReadEeprom, .minIn = sizeof(OffsetIn) },
    { .function = lumaproto::kReadRegister, .minIn = sizeof(OffsetIn), .minOut = sizeof(RegisterOut) },
    { .function = lumaproto::kLoadFirmware, .minIn = 1 }, // a bitstream of at least one byte
    { .function = lumaproto::kPostSignal, .minIn = sizeof(lumaproto::PostSignalIn) },
    { .function = lumaproto::kGetPciIds, .minOut = sizeof(lumaproto::PciIdsOut) },
    { .function = lumaproto::kCheckEvent, .noCheck = true },
    { .function = lumaproto::kAllocKernelBuffer,
        .minIn = sizeof(lumaproto::AllocKernelBufferIn),
        .minOut = sizeof(lumaproto::AllocKernelBufferOut),
        .status = lumaproto::kStatusInvalidParameter,
        .methods = lumaproto::kBufferedOnly },
    { .function = lumaproto::kQueryMapRegisters, .minOut = 4, .status = lumaproto::kStatusInvalidParameter },
    // The words are the output buffer: at least one, whole.
    { .function = lumaproto::kWriteRegisterList, .minOut = 4, .outWords = true },
    { .function = lumaproto::kBoardWrite, .minIn = sizeof(OffsetIn), .outWords = true },
    { .function = lumaproto::kReadRegisterBlock, .minIn = sizeof(OffsetIn), .outWords = true },
    { .function = lumaproto::kWriteRegisterBlock, .minIn = sizeof(OffsetIn), .outWords = true },
    { .function = lumaproto::kGetPciLocation, .minOut = sizeof(lumaproto::PciLocationOut) },
    { .function = lumaproto::kGetBoardStatus, .minOut = sizeof(ModelCodeOut) },
};

inline constexpr lumaproto::LengthRule kNarrowHandleRows[] = {
    { .function = lumaproto::kRegisterEvent, .minIn = sizeof(RegisterEvent32In), .minOut = 4 },
};

inline constexpr lumaproto::RuleTable kRequestRules = lumaproto::MakeRuleTable(kRequestRuleRows);
inline constexpr lumaproto::RuleTable kNarrowHandleRequestRules
    = lumaproto::MakeRuleTable(kRequestRuleRows, kNarrowHandleRows);

} // namespace rn
