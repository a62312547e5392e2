// The two bus bridges' registers as window 0 of a board shows them (byte offsets of
// 32-bit registers) and the bits the driver writes and reads. Shared by the framework's
// bridges, the boards' models and their tests.
#pragma once

#include <cstdint>

namespace pcibridge {

// The on-board PCI bridge. Its control registers take set/clear pairs: writing a pair's
// set bit raises a line, writing its clear bit lowers it; other bits are left as they are.
inline constexpr std::uint64_t PB_REG_CONTROL = 0x00; // also pin port 0 (serial EEPROM)
inline constexpr std::uint64_t PB_REG_INTERRUPT = 0x20; // interrupt and DMA channel control
inline constexpr std::uint64_t PB_REG_VERSION = 0x40; // read: version; also pin port 1 (flash)
inline constexpr std::uint64_t PB_REG_DMA_CONTROL = 0x60;
inline constexpr std::uint64_t PB_REG_DMA1_ADDRESS = 0x80;
inline constexpr std::uint64_t PB_REG_CONFIG_DATA = 0xA0; // one FPGA configuration byte
inline constexpr std::uint64_t PB_WINDOW_SIZE = 0x100;

inline constexpr std::uint32_t PB_VERSION = 0x72; // the low byte of PB_REG_VERSION
inline constexpr std::uint32_t PB_VERSION_MASK = 0xFF;

// PB_REG_CONTROL.
inline constexpr std::uint32_t PB_CTRL_FPGA_DONE = 1u << 11; // read: configuration done
inline constexpr std::uint32_t PB_CTRL_CONFIG_END_HIGH = 0x1000;
inline constexpr std::uint32_t PB_CTRL_CONFIG_END_LOW = 0x2000;
inline constexpr std::uint32_t PB_CTRL_CONFIG_START_PULSE = 0x6000; // begin the start pulse
inline constexpr std::uint32_t PB_CTRL_CONFIG_START_RELEASE = 0x8000; // end it
inline constexpr std::uint32_t PB_CTRL_STATUS_B_HIGH = 0x10000;
inline constexpr std::uint32_t PB_CTRL_STATUS_B_LOW = 0x20000;
inline constexpr std::uint32_t PB_CTRL_STATUS_A_HIGH = 0x40000;
inline constexpr std::uint32_t PB_CTRL_STATUS_A_LOW = 0x80000;
inline constexpr std::int64_t PB_CONFIG_START_PULSE_US = 300;

// A pin port's register (PB_REG_CONTROL or PB_REG_VERSION).
inline constexpr std::uint32_t PB_PIN_DATA_OUT = 1u << 23; // read: the chip's data out
inline constexpr std::uint32_t PB_PIN_DATA_IN_HIGH = 0x05000000;
inline constexpr std::uint32_t PB_PIN_DATA_IN_LOW = 0x06000000;
inline constexpr std::uint32_t PB_PIN_SAMPLE = 0x08000000; // latch data out for the read
inline constexpr std::uint32_t PB_PIN_CLOCK_HIGH = 0x10000000;
inline constexpr std::uint32_t PB_PIN_CLOCK_LOW = 0x20000000;
inline constexpr std::uint32_t PB_PIN_SELECT_HIGH = 0x40000000; // chip select inactive
inline constexpr std::uint32_t PB_PIN_SELECT_LOW = 0x80000000; // chip select active

// PB_REG_INTERRUPT. Reads show the pending events in bits 16-19; writing an event's bit
// shifted up by 8 acknowledges it.
inline constexpr std::uint32_t PB_INT_DMA0_DONE = 1u << 16;
inline constexpr std::uint32_t PB_INT_DMA1_DONE = 1u << 17;
inline constexpr std::uint32_t PB_INT_DMA_OTHER = 1u << 18;
inline constexpr std::uint32_t PB_INT_BOARD = 1u << 19; // the board logic's line
inline constexpr std::uint32_t PB_INT_ACK_MASK = 0x70000; // the events acknowledged by the shift
inline constexpr unsigned PB_INT_ACK_SHIFT = 8;
inline constexpr std::uint32_t PB_INT_RESET = 0xAA;
inline constexpr std::uint32_t PB_INT_DMA0_RESET = 2;
inline constexpr std::uint32_t PB_INT_DMA1_RESET = 8;
inline constexpr std::uint32_t PB_INT_DMA1_ON_DEMAND = 0x3000045;

// PB_REG_DMA_CONTROL.
inline constexpr std::uint32_t PB_DMA0_TO_HOST = 1;
inline constexpr std::uint32_t PB_DMA0_RESET = 2;
inline constexpr std::uint32_t PB_DMA1_FROM_HOST = 0x10000;
inline constexpr std::uint32_t PB_DMA1_RESET = 0x20000;
inline constexpr std::uint32_t PB_DMA1_ACTIVE = 1u << 20; // read: channel 1 still fetches

} // namespace pcibridge

namespace regblock {

// The register block of boards built without the PCI bridge: plain read/write registers,
// changed by read-modify-write.
inline constexpr std::uint64_t RB_REG_MODE = 0x08;
inline constexpr std::uint64_t RB_REG_CONFIG = 0x18; // the FPGA configuration line
inline constexpr std::uint64_t RB_REG_INTERRUPT = 0x68; // interrupt status and DMA enables
inline constexpr std::uint64_t RB_REG_CONTROL = 0x6C; // configuration lines and EEPROM pins
inline constexpr std::uint64_t RB_REG_DMA0_MODE = 0x80;
inline constexpr std::uint64_t RB_REG_DMA0_DIRECTION = 0x90;
inline constexpr std::uint64_t RB_REG_DMA1_MODE = 0x94;
inline constexpr std::uint64_t RB_REG_DMA1_DIRECTION = 0xA4;
inline constexpr std::uint64_t RB_REG_DMA_COMMAND = 0xA8; // byte 0: channel 0, byte 1: channel 1
inline constexpr std::uint64_t RB_REG_DMA_THRESHOLDS = 0xB0;
inline constexpr std::uint64_t RB_WINDOW_SIZE = 0x100;

inline constexpr std::uint32_t RB_MODE_VALUE = 0x1200000;
inline constexpr std::uint32_t RB_CONFIG_LINE = 1u << 6; // raised once the bitstream is in

// RB_REG_INTERRUPT. The PCI line is up while the PCI enable is on and an enabled
// event is pending: the board's line, a DMA channel's done.
inline constexpr std::uint32_t RB_INT_PCI_ENABLE = 1u << 8;
inline constexpr std::uint32_t RB_INT_BOARD_ENABLE = 1u << 11;
inline constexpr std::uint32_t RB_INT_BOARD = 1u << 15;
inline constexpr std::uint32_t RB_INT_DMA0_ENABLE = 1u << 18;
inline constexpr std::uint32_t RB_INT_DMA1_ENABLE = 1u << 19;
inline constexpr std::uint32_t RB_INT_DMA0_DONE = 1u << 21;
inline constexpr std::uint32_t RB_INT_DMA1_DONE = 1u << 22;
inline constexpr std::uint32_t RB_INT_ON_DEMAND = 0xC0900;

// RB_REG_CONTROL.
inline constexpr std::uint32_t RB_CTRL_FPGA_DONE = 1u << 17; // read: the FPGA's done input
inline constexpr std::uint32_t RB_CTRL_CONFIG_STATUS_A = 1u << 18;
inline constexpr std::uint32_t RB_CTRL_CONFIG_STATUS_B = 1u << 19;
inline constexpr std::uint32_t RB_PIN_CLOCK = 1u << 24;
inline constexpr std::uint32_t RB_PIN_SELECT = 1u << 25;
inline constexpr std::uint32_t RB_PIN_DATA_IN = 1u << 26;
inline constexpr std::uint32_t RB_PIN_DATA_OUT = 1u << 27; // read: the chip's data out
inline constexpr std::uint32_t RB_CTRL_PULSE_29 = 1u << 29; // pulsed, after bit 30, to start a load
inline constexpr std::uint32_t RB_CTRL_PULSE_30 = 1u << 30; // pulsed first to start a load
inline constexpr std::uint32_t RB_PIN_READ_ENABLE = 1u << 31; // let data out reach bit 27
inline constexpr std::int64_t RB_CONTROL_PULSE_MS = 20;

// DMA modes (RB_REG_DMA0_MODE/RB_REG_DMA1_MODE).
inline constexpr std::uint32_t RB_DMA_MODE = 0x203C3;
inline constexpr std::uint32_t RB_DMA_MODE_WIDE = 0x603C3;
inline constexpr std::uint32_t RB_DMA_MODE_ON_DEMAND = 0x9000;

// Direction words and command bytes.
inline constexpr std::uint32_t RB_DMA_DIRECTION_TO_HOST = 1;
inline constexpr std::uint32_t RB_DMA_DIRECTION_FROM_HOST = 8;
inline constexpr std::uint8_t RB_DMA_CMD_ENABLE = 1;
inline constexpr std::uint8_t RB_DMA_CMD_START = 3;
inline constexpr std::uint8_t RB_DMA_CMD_CLEAR = 4;
inline constexpr std::uint8_t RB_DMA_CMD_ACK = 8;
inline constexpr std::uint8_t RB_DMA_CMD_DONE = 0x10; // read: the channel's walk is not running

// A chained descriptor of the register block's DMA channels (RB_REG_DMA0_DIRECTION and
// RB_REG_DMA1_DIRECTION point at the first): bus address, board address, length, and
// the next descriptor's address with these flags in its low bits.
inline constexpr std::uint32_t RB_DESC_WORDS = 4;
inline constexpr std::uint32_t RB_DESC_IN_HOST = 1; // the next descriptor lies in host memory
inline constexpr std::uint32_t RB_DESC_END = 2; // the list's last descriptor
inline constexpr std::uint32_t RB_DESC_INTERRUPT = 4; // its end raises the channel's done event
inline constexpr std::uint32_t RB_DESC_TO_HOST = 8; // board to host
inline constexpr std::uint32_t RB_DESC_FLAGS = 0xF;
inline constexpr std::uint32_t RB_DMA1_ACTIVE = 1u << 24; // RB_REG_DMA_COMMAND read: channel 1 fetches

} // namespace regblock

namespace bridgeboard {

// The test board carrying a bridge in its third window tells which by its subsystem id.
inline constexpr std::uint16_t BB_SUBSYSTEM_PCI_BRIDGE = 0x0172;
inline constexpr std::uint16_t BB_SUBSYSTEM_REGISTER_BLOCK = 0x0173;
inline constexpr std::uint32_t BB_BRIDGE_BAR = 2;
inline constexpr std::uint64_t BB_BRIDGE_WINDOW_SIZE = 0x100;

} // namespace bridgeboard
