// The bus bridges' registers (window 0) and bits as the board decodes them.
#pragma once

#include <cstdint>

namespace simfx2g::bridge {

// The on-board PCI bridge. Its control register and its flash pin register take
// set/clear pairs: each line has a bit that raises it and a bit that lowers it.
inline constexpr std::uint64_t PCI_CONTROL = 0x00; // EEPROM pins, configuration lines, status outputs
inline constexpr std::uint64_t PCI_INTERRUPT = 0x20; // events and their acknowledge, DMA control
inline constexpr std::uint64_t PCI_VERSION = 0x40; // version in the low byte; flash pins
inline constexpr std::uint64_t PCI_DMA_CONTROL = 0x60;
inline constexpr std::uint64_t PCI_DMA1_ADDRESS = 0x80;
inline constexpr std::uint64_t PCI_CONFIG_DATA = 0xA0; // one configuration byte per write

inline constexpr std::uint32_t PIN_CS_HIGH = 0x40000000;
inline constexpr std::uint32_t PIN_CS_LOW = 0x80000000;
inline constexpr std::uint32_t PIN_SK_HIGH = 0x10000000;
inline constexpr std::uint32_t PIN_SK_LOW = 0x20000000;
inline constexpr std::uint32_t PIN_DI_STROBE = 0x04000000; // with one of the two below
inline constexpr std::uint32_t PIN_DI_HIGH = 0x01000000;
inline constexpr std::uint32_t PIN_DI_LOW = 0x02000000;
inline constexpr std::uint32_t PIN_SAMPLE = 0x08000000; // latch data out into PIN_DO
inline constexpr std::uint32_t PIN_DO = 1u << 23; // read
// Read-back of the levels the host set.
inline constexpr std::uint32_t PIN_CS_LEVEL = PIN_CS_HIGH;
inline constexpr std::uint32_t PIN_SK_LEVEL = PIN_SK_HIGH;
inline constexpr std::uint32_t PIN_DI_LEVEL = PIN_DI_HIGH;

inline constexpr std::uint32_t CONTROL_DONE = 1u << 11; // read: the FPGA reports done
inline constexpr std::uint32_t CONTROL_END_HIGH = 0x1000;
inline constexpr std::uint32_t CONTROL_END_LOW = 0x2000;
inline constexpr std::uint32_t CONTROL_PROGRAM_ON = 0x4000; // blank the FPGA, open a configuration
inline constexpr std::uint32_t CONTROL_PROGRAM_OFF = 0x8000;
inline constexpr std::uint32_t CONTROL_STATUS_B_HIGH = 0x10000;
inline constexpr std::uint32_t CONTROL_STATUS_B_LOW = 0x20000;
inline constexpr std::uint32_t CONTROL_STATUS_A_HIGH = 0x40000;
inline constexpr std::uint32_t CONTROL_STATUS_A_LOW = 0x80000;

inline constexpr std::uint32_t INTERRUPT_EVENTS = 0x70000; // bits 16-18: bridge events
inline constexpr unsigned INTERRUPT_ACK_SHIFT = 8; // writing an event's bit << 8 acknowledges it
inline constexpr std::uint32_t INTERRUPT_BOARD = 1u << 19; // read: the board logic asks
inline constexpr std::uint32_t INTERRUPT_CLEAR_ALL = 0xA0; // of 0xAA: every event dropped
inline constexpr std::uint32_t PCI_VERSION_VALUE = 0x72;

// The register block of boards without the PCI bridge.
inline constexpr std::uint64_t BLOCK_DMA_MODE = 0x08;
inline constexpr std::uint64_t BLOCK_CONFIG = 0x18; // bit 6: the configuration end line
inline constexpr std::uint32_t BLOCK_CONFIG_END = 1u << 6;
inline constexpr std::uint64_t BLOCK_STATUS = 0x68;
inline constexpr std::uint32_t BLOCK_STATUS_BOARD = 1u << 15; // read: the board logic asks
inline constexpr std::uint32_t BLOCK_STATUS_DMA0 = 1u << 21;
inline constexpr std::uint32_t BLOCK_STATUS_DMA1 = 1u << 22;
inline constexpr std::uint64_t BLOCK_PINS = 0x6C;
inline constexpr std::uint32_t BLOCK_PIN_SK = 1u << 24;
inline constexpr std::uint32_t BLOCK_PIN_CS = 1u << 25;
inline constexpr std::uint32_t BLOCK_PIN_DI = 1u << 26;
inline constexpr std::uint32_t BLOCK_PIN_DO = 1u << 27; // read, latched by BLOCK_PIN_SAMPLE
inline constexpr std::uint32_t BLOCK_PROGRAM = 1u << 30; // its rise blanks the FPGA, opens a configuration
inline constexpr std::uint32_t BLOCK_PIN_SAMPLE = 1u << 31;
inline constexpr std::uint64_t BLOCK_DMA0_MODE = 0x80;
inline constexpr std::uint64_t BLOCK_DMA0_ADDRESS = 0x90;
inline constexpr std::uint64_t BLOCK_DMA1_MODE = 0x94;
inline constexpr std::uint64_t BLOCK_DMA1_ADDRESS = 0xA4;
inline constexpr std::uint64_t BLOCK_DMA0_COMMAND = 0xA8; // a byte
inline constexpr std::uint64_t BLOCK_DMA1_COMMAND = 0xA9; // a byte
inline constexpr std::uint64_t BLOCK_THRESHOLDS = 0xB0;

} // namespace simfx2g::bridge
