// The video-bridge boards' length rules: what each private request must hold before its
// handler looks at anything else (the dispatcher applies them first). A request that
// fails its rule answers STATUS_UNSUCCESSFUL and changes nothing.
#pragma once

#include <lumaproto/BoardProtocol.h>
#include <videobridge/VideoBridgeRequests.h>

namespace vbr {

// Each row keys a length rule by function, and fields a row leaves out keep the defaults of
// lumaproto::LengthRule. Allocating a kernel buffer and querying map registers name
// kStatusInvalidParameter as their own failure status. The sizeof minimums follow the request
// structs, so a changed layout moves its rule too. A minimum covers only the bytes it counts: with
// minIn 4, a block request of 4 bytes passes that minimum, so a handler that reads past the first
// 32-bit word must check the length itself. Rows marked noCheck leave length checks to their
// handlers.
inline constexpr lumaproto::LengthRule kRequestRuleRows[] = {
    { .function = lumaproto::kReadBoardId, .minOut = 8 },
    { .function = lumaproto::kLockUserBuffer, .minIn = 16, .minOut = 4, .methods = lumaproto::kBufferedOnly },
    { .function = lumaproto::kReleaseDmaBuffer, .minIn = 4 },
    { .function = lumaproto::kRegisterEvent, .minIn = 8, .minOut = 4 },
    { .function = lumaproto::kReleaseEvent, .minIn = 4 },
    { .function = lumaproto::kPopSignal, .minIn = 4, .minOut = 12 },
    { .function = lumaproto::kWriteEeprom, .minIn = 4 },
    { .function = lumaproto::kReadEeprom, .minIn = 4 },
    { .function = lumaproto::kReadRegister,
        .minIn = sizeof(ReadRegisterIn),
        .minOut = sizeof(ReadRegisterOut) },
    { .function = lumaproto::kGetPciIds, .minOut = 20 },
    { .function = lumaproto::kCheckEvent, .noCheck = true },
    { .function = lumaproto::kAllocKernelBuffer,
        .minIn = 8,
        .minOut = 16,
        .status = lumaproto::kStatusInvalidParameter,
        .methods = lumaproto::kBufferedOnly },
    { .function = lumaproto::kQueryMapRegisters, .minOut = 4, .status = lumaproto::kStatusInvalidParameter },
    { .function = lumaproto::kWriteRegisterList, .minIn = sizeof(RegisterListHead), .inWords = true },
    { .function = lumaproto::kUnsupported4, .noCheck = true },
    { .function = lumaproto::kUnsupported5, .noCheck = true },
    { .function = lumaproto::kBoardWrite, .minIn = sizeof(BoardWriteIn), .outWords = true },
    { .function = lumaproto::kReadRegisterBlock, .minIn = 4 },
    { .function = lumaproto::kWriteRegisterBlock, .minIn = 4 },
    { .function = lumaproto::kGetPciLocation, .minOut = 8 },
    { .function = lumaproto::kSelectProgramKind, .noCheck = true },
};

// Built from the rows during compilation, so the table needs no start-up initializer and is ready
// before any request arrives; a row added above enters it without a change here.
inline constexpr lumaproto::RuleTable kRequestRules = lumaproto::MakeRuleTable(kRequestRuleRows);

} // namespace vbr
