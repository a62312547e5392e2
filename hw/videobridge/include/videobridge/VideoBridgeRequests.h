// The video-bridge boards' own private requests as user mode lays them out: the
// register and local-bus read (0x80C), the local-bus list or command-FIFO block
// (0xC00) and the board-memory write (0xC06). Their length rules are in
// videobridge/RequestRules.h; the handlers read these by field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vbr {

// 0x80C in: below VB_READ_WINDOW_LIMIT a register of window 1; 0xF0xxxxxx a local-bus
// word of target 0, 0xF1xxxxxx of target 1 (the request word is the low 24 bits
// shifted left by 8). Out: the value, 4 bytes.
struct ReadRegisterIn {
    std::uint32_t address = 0;
};
static_assert(sizeof(ReadRegisterIn) == 4);
struct ReadRegisterOut {
    std::uint32_t value = 0;
};
static_assert(sizeof(ReadRegisterOut) == 4);
inline constexpr std::uint32_t VB_READ_WINDOW_LIMIT = 0x1000000;
inline constexpr std::uint32_t VB_READ_LOCAL_BUS0 = 0xF0000000; // .. 0xF0FFFFFF
inline constexpr std::uint32_t VB_READ_LOCAL_BUS1 = 0xF1000000; // .. 0xF1FFFFFF
inline constexpr std::uint32_t VB_READ_LOCAL_BUS_SPAN = 0x1000000;
inline constexpr unsigned VB_READ_LOCAL_BUS_SHIFT = 8;

// 0xC00 in: the first word says what the words after it are. 0xFFFFFF00..0xFFFFFF0F:
// local-bus request words of target (first & 1), replies dropped; VB_LIST_COMMAND_FIFO:
// a block for the command FIFO. The input's length is a non-zero multiple of 4.
struct RegisterListHead {
    std::uint32_t first = 0;
};
static_assert(sizeof(RegisterListHead) == 4);
inline constexpr std::uint32_t VB_LIST_LOCAL_BUS_FIRST = 0xFFFFFF00;
inline constexpr std::uint32_t VB_LIST_LOCAL_BUS_LAST = 0xFFFFFF0F;
inline constexpr std::uint32_t VB_LIST_TARGET_BIT = 0x1;
inline constexpr std::uint32_t VB_LIST_COMMAND_FIFO = 0x0E700000;

// 0xC06 in: where the data buffer's words go, from VB_BOARD_MEMORY_BASE. The data
// buffer's length is a multiple of 8.
struct BoardWriteIn {
    std::uint32_t offset = 0;
};
static_assert(sizeof(BoardWriteIn) == 4);
inline constexpr std::uint32_t VB_BOARD_WRITE_MULTIPLE = 8;

} // namespace vbr
