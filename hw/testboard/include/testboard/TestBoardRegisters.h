// Registers of the generic test board: a small PCI function with a bit of
// everything a real board has, for the layer's own tests. Offsets are byte offsets
// in BAR 0 (registers) or BAR 1 (on-board memory).
#pragma once

#include <cstdint>

namespace testboard {

inline constexpr std::uint16_t TB_VENDOR_ID = 0x5AB0;
inline constexpr std::uint16_t TB_DEVICE_ID = 0x0001;
inline constexpr std::uint16_t TB_SUBSYSTEM_VENDOR_ID = 0x5AB0;
inline constexpr std::uint16_t TB_SUBSYSTEM_ID = 0x0100;
inline constexpr std::uint8_t TB_REVISION_ID = 0x02;

inline constexpr std::uint64_t TB_BAR0_SIZE = 0x1000;
inline constexpr std::uint64_t TB_BAR1_SIZE = 0x1000;
inline constexpr std::uint64_t TB_BAR2_SIZE = 0x20; // I/O BAR of a board made with ports

// BAR 0
inline constexpr std::uint64_t TB_REG_ID = 0x000; // read-only board identifier
inline constexpr std::uint32_t TB_ID_VALUE = 0x7E570001;
inline constexpr std::uint64_t TB_REG_SCRATCH = 0x004; // plain, all bits writable
inline constexpr std::uint64_t TB_REG_CONTROL = 0x008; // plain, low 16 bits writable
inline constexpr std::uint64_t TB_REG_INT_STATUS = 0x010; // write one to clear
inline constexpr std::uint64_t TB_REG_INT_ENABLE = 0x014; // plain; the line is (status & enable) != 0
inline constexpr std::uint64_t TB_REG_INT_ENABLE_SET = 0x018; // writing 1 sets enable bits
inline constexpr std::uint64_t TB_REG_INT_ENABLE_CLEAR = 0x01C; // writing 1 clears enable bits
inline constexpr std::uint64_t TB_REG_EVENT_LATCH = 0x020; // read to clear; bits latched by the board
inline constexpr std::uint64_t TB_REG_DOORBELL = 0x024; // commands below
inline constexpr std::uint64_t TB_REG_DMA_ADDRESS_LOW = 0x030; // host bus address, low half
inline constexpr std::uint64_t TB_REG_DMA_ADDRESS_HIGH = 0x034; // host bus address, high half
inline constexpr std::uint64_t TB_REG_DMA_LENGTH = 0x038; // bytes, at most TB_BAR1_SIZE
inline constexpr std::uint64_t TB_REG_DMA_STATUS = 0x03C; // read-only, bits below
inline constexpr std::uint64_t TB_REG_TIMER = 0x040; // doorbell: microseconds until TB_INT_TIMER
inline constexpr std::uint64_t TB_REG_FIFO = 0x050; // 32-bit fifo, depth 8: loops writes back to reads
inline constexpr std::uint64_t TB_REG_LANES = 0x060; // plain 32-bit register for byte-lane access
inline constexpr std::uint64_t TB_REG_HALF = 0x064; // plain 16-bit register
// BAR 1
inline constexpr std::uint64_t TB_RAM = 0x000; // TB_BAR1_SIZE bytes of board memory
// BAR 2 (ports, on a board made with them)
inline constexpr std::uint64_t TB_PORT_ID = 0x00; // read-only, TB_ID_VALUE
inline constexpr std::uint64_t TB_PORT_SCRATCH = 0x04; // plain 32-bit, byte lanes
inline constexpr std::uint64_t TB_PORT_FIFO = 0x08; // 32-bit fifo, depth 8: loops writes back to reads
inline constexpr std::uint64_t TB_PORT_FIFO8 = 0x0C; // 8-bit fifo, depth 16: loops writes back to reads
inline constexpr std::uint64_t TB_PORT_HALF = 0x10; // plain 16-bit
inline constexpr std::uint32_t TB_PORT_FIFO8_DEPTH = 16;

inline constexpr std::uint32_t TB_FIFO_DEPTH = 8;

// TB_REG_INT_STATUS / TB_REG_INT_ENABLE bits
inline constexpr std::uint32_t TB_INT_SOFTWARE = 0x1; // raised by TB_DOORBELL_RAISE
inline constexpr std::uint32_t TB_INT_DMA_DONE = 0x2; // a transfer finished (or failed)
inline constexpr std::uint32_t TB_INT_TIMER = 0x4; // the timer ran out
inline constexpr std::uint32_t TB_INT_ALL = TB_INT_SOFTWARE | TB_INT_DMA_DONE | TB_INT_TIMER;

// TB_REG_DOORBELL commands
inline constexpr std::uint32_t TB_DOORBELL_RAISE = 0x1; // raise TB_INT_SOFTWARE
inline constexpr std::uint32_t TB_DOORBELL_DMA_TO_HOST = 0x2; // board memory -> host, after TB_DMA_TIME_NS
inline constexpr std::uint32_t TB_DOORBELL_DMA_FROM_HOST = 0x4; // host -> board memory, after TB_DMA_TIME_NS
inline constexpr std::uint32_t TB_DOORBELL_LATCH = 0x8; // latch TB_LATCH_VALUE into TB_REG_EVENT_LATCH

// What TB_DOORBELL_LATCH sets in TB_REG_EVENT_LATCH.
inline constexpr std::uint32_t TB_LATCH_VALUE = 0x5A;

// TB_REG_DMA_STATUS bits
inline constexpr std::uint32_t TB_DMA_BUSY = 0x1;
inline constexpr std::uint32_t TB_DMA_DONE = 0x2;
inline constexpr std::uint32_t TB_DMA_ERROR = 0x4; // the host refused the transfer

inline constexpr std::int64_t TB_DMA_TIME_NS = 10'000;

} // namespace testboard
