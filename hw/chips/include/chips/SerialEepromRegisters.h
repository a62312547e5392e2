// The Microwire configuration EEPROM's pins as the test board shows them in its
// serial-EEPROM register, and the part's geometry and commands. Shared by the part's
// model, the framework's Microwire routines and their tests.
#pragma once

#include <cstdint>

namespace seeprom {

// The part: 256 words of 16 bits, 8-bit word addresses, most significant bit first.
inline constexpr std::uint32_t SEEPROM_WORDS = 256;
inline constexpr std::uint32_t SEEPROM_BYTES = 2 * SEEPROM_WORDS;
// A command after its start bit: 2 opcode bits and 8 address bits.
inline constexpr unsigned SEEPROM_COMMAND_BITS = 10;
inline constexpr std::uint32_t SEEPROM_OP_READ = 0x200; // 10 aaaaaaaa
inline constexpr std::uint32_t SEEPROM_OP_WRITE = 0x100; // 01 aaaaaaaa
inline constexpr std::uint32_t SEEPROM_OP_ERASE = 0x300; // 11 aaaaaaaa
inline constexpr std::uint32_t SEEPROM_OP_EWEN = 0x0C0; // 00 11xxxxxx
inline constexpr std::uint32_t SEEPROM_OP_EWDS = 0x000; // 00 00xxxxxx
inline constexpr std::uint32_t SEEPROM_OP_MASK = 0x300;
inline constexpr std::uint32_t SEEPROM_OP_SPECIAL_MASK = 0x3C0; // opcode 00 and its two sub-bits

// The test board's pin register (BAR 2 of the EEPROM test board).
inline constexpr std::uint64_t SEEPROM_REG_PINS = 0x0;
inline constexpr std::uint32_t SEEPROM_PIN_CS = 0x1; // chip select, host-driven
inline constexpr std::uint32_t SEEPROM_PIN_SK = 0x2; // clock, host-driven
inline constexpr std::uint32_t SEEPROM_PIN_DI = 0x4; // data towards the part, host-driven
inline constexpr std::uint32_t SEEPROM_PIN_DO = 0x8; // data from the part, read-only
// The window also holds the 1-Wire line (chips/OneWireRegisters.h).
inline constexpr std::uint64_t SEEPROM_WINDOW_SIZE = 0x2000;

} // namespace seeprom
