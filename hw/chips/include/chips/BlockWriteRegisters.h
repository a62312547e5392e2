// Registers of the boards' block-write engine, a register-level transfer unit: byte
// offsets in the board register window, plus its data port in the third window.
// Shared by the framework's engine, the engine's model and their tests.
#pragma once

#include <cstdint>

namespace bwe {

inline constexpr std::uint64_t BWE_REG_INT_CONTROL = 0x9000; // write-only commands below
inline constexpr std::uint32_t BWE_INT_ENABLE_DONE = 0x1; // raise the line while done
inline constexpr std::uint32_t BWE_INT_DISABLE_DONE = 0x2; // stop raising it
inline constexpr std::uint64_t BWE_REG_STATUS = 0x9800; // writing BWE_STATUS_DONE clears it
inline constexpr std::uint32_t BWE_STATUS_DONE = 0x10000; // idle: the last transfer finished
inline constexpr std::uint64_t BWE_REG_ADDRESS = 0xA000; // board address of the next transfer
inline constexpr std::uint64_t BWE_REG_LENGTH = 0xB000; // its length in bytes; starts it
inline constexpr std::uint64_t BWE_DATA_PORT = 0x0; // in the third window: the transfer's words

// The window sizes the engine needs: the register window holds its registers.
inline constexpr std::uint64_t BWE_REGISTER_WINDOW_SIZE = 0x10000;
inline constexpr std::uint64_t BWE_DATA_WINDOW_SIZE = 0x1000;

// The model's board memory and how long a transfer takes once its last word came.
inline constexpr std::uint64_t BWE_MEMORY_SIZE = 0x10000;
inline constexpr std::int64_t BWE_TRANSFER_TIME_NS = 5'000;

} // namespace bwe
