// The PSoC's in-system programming pins as one 32-bit register shows them (each write
// moves one pin: high, low or released; a read shows the data line in bit 18), the
// part's geometry, and where the test board puts that register. Shared by the
// framework's programmer, the part's model and their tests.
#pragma once

#include <cstdint>

namespace issp {

// Pins: 0 the part's reset input, 1 the data line, 2 the clock.
inline constexpr unsigned ISSP_PIN_RESET = 0;
inline constexpr unsigned ISSP_PIN_SDATA = 1;
inline constexpr unsigned ISSP_PIN_SCLK = 2;
// Per pin the write that drives it high, low, or lets it go (both bits).
inline constexpr std::uint32_t ISSP_SET_HIGH[3] = { 0x200000, 0x80000, 0x20000 };
inline constexpr std::uint32_t ISSP_SET_LOW[3] = { 0x100000, 0x40000, 0x10000 };
inline constexpr std::uint32_t ISSP_RELEASE[3] = { 0x300000, 0xC0000, 0x30000 };
// Read: the data line's level.
inline constexpr std::uint32_t ISSP_SDATA_LEVEL = 1u << 18;

// The part: 64-byte blocks (and its RAM buffer of one block).
inline constexpr std::uint32_t ISSP_BLOCK_BYTES = 64;
// Where a firmware image keeps its u32 identifier (little-endian), which the running
// part reports to the board.
inline constexpr std::uint32_t ISSP_FIRMWARE_ID_OFFSET = 0x40;

// The EEPROM test board's window (chips/SerialEepromRegisters.h) also carries a
// PSoC, its pins at this offset.
inline constexpr std::uint64_t ISSP_TEST_REG_PINS = 0x1800;

} // namespace issp
