// What the firmware fuzzer and its seed writer agree on: the board the containers are
// checked against.
#pragma once

#include <cstdint>

namespace firmwarefuzz {

inline constexpr std::uint32_t kPciIds = 0x0F2A1B0C; // device | vendor << 16
inline constexpr std::uint32_t kSubsystemIds = 0x0F2A0001;
inline constexpr std::uint32_t kVariant = 0;
inline constexpr std::uint64_t kWindowLengths[3] = { 0x1000, 0x10000, 0x100000 };

} // namespace firmwarefuzz
