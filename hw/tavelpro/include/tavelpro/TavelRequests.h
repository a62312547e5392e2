// The Tavel Pro control device's private requests: the exact codes it switches on,
// the layouts of the requests its board side serves, and every code's length rule as
// data. Codes are the shared protocol's (lumaproto::Code); the control device selects
// by the whole code, so a function sent by another method is not its request.
#pragma once

#include <lumaproto/BoardProtocol.h>

#include <cstddef>
#include <cstdint>

namespace tavel {

using lumaproto::Code;
using lumaproto::kMethodInDirect;
using lumaproto::kMethodOutDirect;

inline constexpr std::uint32_t TP_READ_BOARD_ID = Code(0x800); // silicon id of board in[1]
inline constexpr std::uint32_t TP_LOCK_USER_BUFFER = Code(0x801);
inline constexpr std::uint32_t TP_RELEASE_BUFFER = Code(0x802);
inline constexpr std::uint32_t TP_REGISTER_EVENT = Code(0x803);
inline constexpr std::uint32_t TP_DELETE_SIGNAL_QUEUE = Code(0x804);
inline constexpr std::uint32_t TP_POP_SIGNAL = Code(0x805);
inline constexpr std::uint32_t TP_SURFACE = Code(0x806);
inline constexpr std::uint32_t TP_SEQUENCING = Code(0x807);
inline constexpr std::uint32_t TP_WRITE_EEPROM = Code(0x809, kMethodOutDirect); // 0x222026
inline constexpr std::uint32_t TP_READ_EEPROM = Code(0x80A, kMethodInDirect); // 0x222029
inline constexpr std::uint32_t TP_BUILD_PROGRAM = Code(0x80B);
inline constexpr std::uint32_t TP_READ_REGISTER = Code(0x80C);
inline constexpr std::uint32_t TP_CHANNEL_COMMAND = Code(0x80D);
inline constexpr std::uint32_t TP_RELEASE_SURFACE = Code(0x810);
inline constexpr std::uint32_t TP_SUBSCRIBE = Code(0x817);
inline constexpr std::uint32_t TP_UNSUBSCRIBE = Code(0x818);
inline constexpr std::uint32_t TP_UPDATE_FIRMWARE = Code(0x819);
inline constexpr std::uint32_t TP_CHECK_SIGNAL_QUEUE = Code(0x81B);
inline constexpr std::uint32_t TP_ALLOC_KERNEL_BUFFER = Code(0x81F);
inline constexpr std::uint32_t TP_MANY_MAP_REGISTERS = Code(0x820);
inline constexpr std::uint32_t TP_BOARD_COUNT = Code(0xC00);
inline constexpr std::uint32_t TP_BOARD_TYPES = Code(0xC01);
inline constexpr std::uint32_t TP_BOARD_INFO = Code(0xC02);
inline constexpr std::uint32_t TP_CHANNEL_TABLE = Code(0xC03);
inline constexpr std::uint32_t TP_CHANNEL_CREATE = Code(0xC04);
inline constexpr std::uint32_t TP_SOFTWARE_TRIGGER = Code(0xC0B);
inline constexpr std::uint32_t TP_ARM_WATCHDOG = Code(0xC0C);

// A request to a board: in[1] the board index (0x800, 0x809, 0x80A, 0x819).
struct BoardRequestIn {
    std::uint32_t word0;
    std::uint32_t board;
    std::uint32_t decoder;
    std::uint32_t word3;
};
static_assert(offsetof(BoardRequestIn, board) == 4 && offsetof(BoardRequestIn, decoder) == 8);
static_assert(sizeof(BoardRequestIn) == 16);

// Most channel requests begin with this header.
struct ChannelHeader {
    std::uint32_t key;
    std::uint32_t board;
    std::uint32_t decoder;
    std::uint32_t connector;
};
static_assert(sizeof(ChannelHeader) == 16);

struct BoardIdOut { // 0x800: the 64 bits of the board identifier
    std::uint32_t low;
    std::uint32_t high;
};
static_assert(sizeof(BoardIdOut) == 8);

// 0x809: the output buffer carries the request, the bytes come from the caller's
// address space.
struct EepromWriteRequest {
    std::uint64_t data;
    std::uint32_t offset;
    std::uint32_t length;
};
static_assert(offsetof(EepromWriteRequest, offset) == 8 && offsetof(EepromWriteRequest, length) == 12);
static_assert(sizeof(EepromWriteRequest) == 16);

// 0x80C: a register of decoder `header.decoder` of board `header.board`, or an I2C
// read when the address has bits 24..27 set (device in byte 0, register in byte 1,
// two bytes when byte 2 is not 0).
struct ReadRegisterIn {
    ChannelHeader header;
    std::uint32_t address;
};
static_assert(offsetof(ReadRegisterIn, address) == 16 && sizeof(ReadRegisterIn) == 20);
inline constexpr std::uint32_t TP_I2C_ADDRESS_LIMIT = 0x0F000000; // below: a register offset
inline constexpr std::uint32_t TP_I2C_CACHED_BITS = 0x0F000000; // all set: a cached I2C read

// 0xC03: the operation in the top byte of the first word; operation 1 writes registers.
struct ChannelTableIn {
    std::uint32_t keyAndOperation;
    std::uint32_t board;
    std::uint32_t decoder;
    std::uint32_t connector;
};
static_assert(sizeof(ChannelTableIn) == 16);
inline constexpr unsigned TP_TABLE_OPERATION_SHIFT = 24;
inline constexpr std::uint32_t TP_TABLE_WRITE_REGISTERS = 1;

// One register write of 0xC03 operation 1: register = (value & mask) | (register & ~mask).
struct RegisterEntry {
    std::uint32_t address;
    std::uint32_t mask;
    std::uint32_t value;
};
static_assert(offsetof(RegisterEntry, mask) == 4 && offsetof(RegisterEntry, value) == 8);
static_assert(sizeof(RegisterEntry) == 12);

struct BoardIndexIn { // 0x820, 0xC02: in[0] the board index
    std::uint32_t board;
};
static_assert(sizeof(BoardIndexIn) == 4);

struct BoardInfoOut { // 0xC02: exactly 32 bytes
    std::uint32_t deviceFunction; // PCI device << 3
    std::uint32_t bus;
    char name[16]; // the board device's name, NUL-terminated
    std::uint32_t connectors;
    std::uint32_t modelFlags;
};
static_assert(offsetof(BoardInfoOut, name) == 8 && offsetof(BoardInfoOut, connectors) == 24);
static_assert(offsetof(BoardInfoOut, modelFlags) == 28 && sizeof(BoardInfoOut) == 32);

struct WordOut { // 0xC00, 0x820
    std::uint32_t value;
};
static_assert(sizeof(WordOut) == 4);

// A code's length rule. A buffer "present" is one of at least one byte; a rule's
// minimum of 1 says only that. `inExact` asks for exactly minIn bytes;
// `outPerBoard` asks for that many bytes per registered board as well.
struct LengthRule {
    std::uint32_t code = 0;
    std::uint32_t minIn = 0;
    std::uint32_t minOut = 0;
    std::uint32_t status = lumaproto::kStatusInvalidParameter;
    bool inExact = false;
    std::uint32_t outPerBoard = 0;
};

inline constexpr LengthRule kRequestRules[] = {
    { .code = TP_READ_BOARD_ID, .minIn = 16, .minOut = 8 },
    { .code = TP_LOCK_USER_BUFFER, .minIn = 16, .minOut = 4 },
    { .code = TP_RELEASE_BUFFER, .minIn = 4, .inExact = true },
    { .code = TP_REGISTER_EVENT, .minIn = 8, .minOut = 4 },
    { .code = TP_DELETE_SIGNAL_QUEUE, .minIn = 4 },
    { .code = TP_POP_SIGNAL, .minIn = 4, .minOut = 12 },
    { .code = TP_SURFACE, .minIn = 16, .status = lumaproto::kStatusUnsuccessful },
    { .code = TP_SEQUENCING, .minIn = 32, .status = lumaproto::kStatusUnsuccessful },
    { .code = TP_WRITE_EEPROM, .minIn = 16, .status = lumaproto::kStatusUnsuccessful },
    { .code = TP_READ_EEPROM, .minIn = 16, .status = lumaproto::kStatusUnsuccessful },
    { .code = TP_BUILD_PROGRAM, .minIn = 192, .minOut = 4 },
    { .code = TP_READ_REGISTER, .minIn = 20 },
    { .code = TP_CHANNEL_COMMAND, .minIn = 104 },
    { .code = TP_RELEASE_SURFACE, .minIn = 20 },
    { .code = TP_SUBSCRIBE, .minIn = 36 },
    { .code = TP_UNSUBSCRIBE, .minIn = 36 },
    { .code = TP_UPDATE_FIRMWARE, .minIn = 16, .status = lumaproto::kStatusUnsuccessful },
    { .code = TP_CHECK_SIGNAL_QUEUE, .minIn = 4 },
    { .code = TP_ALLOC_KERNEL_BUFFER, .minIn = 8, .minOut = 16 },
    { .code = TP_MANY_MAP_REGISTERS, .minIn = 4, .minOut = 4 },
    { .code = TP_BOARD_COUNT, .minOut = 4 },
    { .code = TP_BOARD_TYPES, .minOut = 1, .outPerBoard = 4 },
    { .code = TP_BOARD_INFO, .minIn = 32, .minOut = 32 },
    { .code = TP_CHANNEL_TABLE, .minIn = 17 },
    { .code = TP_CHANNEL_CREATE, .minIn = 20 },
    { .code = TP_SOFTWARE_TRIGGER, .minIn = 16 },
    { .code = TP_ARM_WATCHDOG, .minIn = 4 },
};

// The rule of a code; null for a code the control device does not serve.
constexpr const LengthRule* FindRule(std::uint32_t code)
{
    for (const LengthRule& rule : kRequestRules)
        if (rule.code == code)
            return &rule;
    return nullptr;
}

// Whether the buffers satisfy the rule, with `boards` registered; in 64 bits.
constexpr bool LengthsFit(
    const LengthRule& rule, std::uint32_t inLength, std::uint32_t outLength, std::uint32_t boards)
{
    if (rule.inExact ? inLength != rule.minIn : inLength < rule.minIn)
        return false;
    if (outLength < rule.minOut)
        return false;
    return static_cast<std::uint64_t>(outLength) >= static_cast<std::uint64_t>(rule.outPerBoard) * boards;
}

constexpr bool RulesDistinct()
{
    for (const LengthRule& a : kRequestRules)
        for (const LengthRule& b : kRequestRules)
            if (&a != &b && a.code == b.code)
                return false;
    return true;
}
static_assert(RulesDistinct(), "two length rules for one code");

} // namespace tavel
