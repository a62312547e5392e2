// The Rundel-Novik board's own private requests as user mode lays them out. Their
// length rules are RequestRules.h's; the handlers copy these by bytes.
#pragma once

#include <lumaproto/BoardProtocol.h>

#include <cstddef>
#include <cstdint>

namespace rn {

// 0x809, 0x80A (a byte offset in the EEPROM), 0x80C (a window-1 offset), 0xC06 (a board
// memory offset from 0x40000000): the data, where there are any, are the output buffer.
struct OffsetIn {
    std::uint32_t offset = 0;
};
static_assert(sizeof(OffsetIn) == 4);

// 0x80C: the register's value.
struct RegisterOut {
    std::uint32_t value = 0;
};
static_assert(sizeof(RegisterOut) == 4);

// 0x800: the 1-Wire identifier, family code in the low byte, CRC in the high one.
struct BoardIdOut {
    std::uint64_t id = 0;
};
static_assert(sizeof(BoardIdOut) == 8);

// 0x803 of the module with 4-byte handles: the handle, zero-extended by the driver.
struct RegisterEvent32In {
    std::uint32_t event = 0;
};
static_assert(sizeof(RegisterEvent32In) == 4);

// 0xC17: the model code (2 or 1).
struct ModelCodeOut {
    std::uint32_t modelCode = 0;
};
static_assert(sizeof(ModelCodeOut) == 4);

// The codes user mode sends: 0x809 and 0x80A carry their data in the output buffer,
// locked for the driver (0x80A's for writing).
inline constexpr std::uint32_t kCodeWriteEeprom = lumaproto::kCodeWriteEeprom; // 0x222026
inline constexpr std::uint32_t kCodeReadEeprom = lumaproto::kCodeReadEeprom; // 0x222029
inline constexpr std::uint32_t kCodeBoardWrite
    = lumaproto::Code(lumaproto::kBoardWrite, lumaproto::kMethodInDirect);

} // namespace rn
