// The 1-Wire line of the boards' silicon serial number, as the board register window
// shows it, and the ROM's protocol and slot times. Shared by the ROM's model, the
// framework's reader and their tests.
#pragma once

#include <cstdint>

namespace onewire {

inline constexpr std::uint64_t ONEWIRE_REG_LINE = 0x1000; // in the board register window
inline constexpr std::uint32_t ONEWIRE_PULL_LOW = 0x4000000; // write: pull the line low
inline constexpr std::uint32_t ONEWIRE_RELEASE = 0x8000000; // write: let it go high
inline constexpr std::uint32_t ONEWIRE_LEVEL = 0x4000000; // read: bit 26, the line's level

inline constexpr std::uint8_t ONEWIRE_READ_ROM = 0x33;
inline constexpr unsigned ONEWIRE_ROM_BITS = 64; // family code low byte, CRC high byte
inline constexpr std::uint8_t ONEWIRE_CRC_POLYNOMIAL = 0x8C; // reflected, initial 0

// Slot times in nanoseconds, as the part keeps them.
inline constexpr std::int64_t ONEWIRE_RESET_MIN_NS = 480'000; // a low this long resets the part
inline constexpr std::int64_t ONEWIRE_PRESENCE_DELAY_NS = 30'000; // release to presence pulse
inline constexpr std::int64_t ONEWIRE_PRESENCE_NS = 120'000; // the presence pulse
inline constexpr std::int64_t ONEWIRE_WRITE_ONE_MAX_NS = 15'000; // a shorter low writes 1
inline constexpr std::int64_t ONEWIRE_READ_ZERO_NS = 30'000; // the part holds a 0 this long

} // namespace onewire
