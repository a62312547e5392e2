// The Bt878 video decoder's register window (BAR 0 of its video function) under its
// data-sheet names, the bits the drivers and the decoder's model use, and the I2C
// master's register layout. Shared by the chip's model, its driver and their tests.
#pragma once

#include <cstdint>

namespace bt878 {

// PCI identity: the video function and the chip's second (audio) function.
inline constexpr std::uint16_t BT878_VENDOR_ID = 0x109E;
inline constexpr std::uint16_t BT878_VIDEO_DEVICE_ID = 0x036E;
inline constexpr std::uint16_t BT878_AUDIO_DEVICE_ID = 0x0878;
inline constexpr std::uint32_t BT878_VIDEO_FUNCTION = 0;
inline constexpr std::uint32_t BT878_AUDIO_FUNCTION = 1;
inline constexpr std::uint64_t BT878_WINDOW_SIZE = 0x1000; // BAR 0

inline constexpr std::uint64_t BT878_REG_DSTATUS = 0x000; // device status
inline constexpr std::uint32_t BT878_DSTATUS_PRES = 1u << 7; // video present
inline constexpr std::uint32_t BT878_DSTATUS_PLOCK = 1u << 2; // PLL out of lock (sticky until written 0)
inline constexpr std::uint64_t BT878_REG_SRESET = 0x07C; // any write resets the chip
inline constexpr std::uint64_t BT878_REG_TGCTRL = 0x084; // timing generator control
inline constexpr std::uint32_t BT878_TGCTRL_TGCKI_MASK = 0x18; // clock input select
inline constexpr std::uint32_t BT878_TGCTRL_TGCKI_XTAL = 0x00; // the crystal
inline constexpr std::uint32_t BT878_TGCTRL_TGCKI_PLL = 0x08; // the PLL
inline constexpr std::uint64_t BT878_REG_PLL_F_LO = 0x0F0; // PLL fraction, low byte
inline constexpr std::uint64_t BT878_REG_PLL_F_HI = 0x0F4; // PLL fraction, high byte
inline constexpr std::uint64_t BT878_REG_PLL_XCI = 0x0F8; // PLL integer and crystal select
inline constexpr std::uint64_t BT878_REG_INT_STAT = 0x100; // pending sources; write 1 to clear
inline constexpr std::uint64_t BT878_REG_INT_MASK = 0x104; // enabled sources
inline constexpr std::uint64_t BT878_REG_GPIO_DMA_CTL = 0x10C; // FIFO and RISC engine enables
inline constexpr std::uint32_t BT878_DMA_CTL_FIFO_ENABLE = 1u << 0;
inline constexpr std::uint32_t BT878_DMA_CTL_RISC_ENABLE = 1u << 1;
inline constexpr std::uint64_t BT878_REG_I2C = 0x110; // the I2C master (layout below)
inline constexpr std::uint64_t BT878_REG_RISC_STRT_ADD = 0x114; // DMA program start address
inline constexpr std::uint64_t BT878_REG_GPIO_OUT_EN = 0x118; // 1: the pin is an output
inline constexpr std::uint64_t BT878_REG_GPIO_DATA = 0x200; // the pins

// The PLL values that turn a 28.636363 MHz crystal into 35.468950 MHz.
inline constexpr std::uint32_t BT878_PLL_F_HI_VALUE = 0xDC;
inline constexpr std::uint32_t BT878_PLL_F_LO_VALUE = 0xF9;
inline constexpr std::uint32_t BT878_PLL_XCI_VALUE = 0x8E;

// Interrupt sources (INT_STAT, INT_MASK).
inline constexpr std::uint32_t BT878_INT_VSYNC = 1u << 1;
inline constexpr std::uint32_t BT878_INT_I2CDONE = 1u << 8;
inline constexpr std::uint32_t BT878_INT_GPINT = 1u << 9;
inline constexpr std::uint32_t BT878_INT_RISCI = 1u << 11;
inline constexpr std::uint32_t BT878_INT_FBUS = 1u << 12;
inline constexpr std::uint32_t BT878_INT_FTRGT = 1u << 13;
inline constexpr std::uint32_t BT878_INT_FDSR = 1u << 14;
inline constexpr std::uint32_t BT878_INT_SCERR = 1u << 19;
inline constexpr std::uint32_t BT878_INT_FIELD = 1u << 24; // status only: set while an even field arrives
inline constexpr std::uint32_t BT878_INT_RACK = 1u << 25; // status only: the last I2C byte was acknowledged
// The sources the status register keeps (the rest of its bits read 0).
inline constexpr std::uint32_t BT878_INT_SOURCES = 0x000FFFFF;

// I2C register: bits 31..24 the address byte (7-bit address << 1 | read) or, with
// NOSTART, a data byte; 23..16 the first data byte; 15..8 the second data byte, or on
// a read the byte received; 7..0 the control bits below.
inline constexpr unsigned BT878_I2C_ADDR_SHIFT = 24;
inline constexpr unsigned BT878_I2C_DB1_SHIFT = 16;
inline constexpr unsigned BT878_I2C_DB2_SHIFT = 8;
inline constexpr std::uint32_t BT878_I2C_READ = 1u << BT878_I2C_ADDR_SHIFT; // read bit of the address byte
inline constexpr std::uint32_t BT878_I2C_MODE = 1u << 7; // hardware (byte) mode
inline constexpr std::uint32_t BT878_I2C_RATE = 1u << 6; // fast rate
inline constexpr std::uint32_t BT878_I2C_NOSTOP = 1u << 5; // keep the bus after this transfer
inline constexpr std::uint32_t BT878_I2C_NOSTART = 1u << 4; // continue the transfer: no start, no address
inline constexpr std::uint32_t BT878_I2C_SYNC = 1u << 3; // clock-stretching synchronisation
inline constexpr std::uint32_t BT878_I2C_W3B = 1u << 2; // three bytes: address and both data bytes
inline constexpr std::uint32_t BT878_I2C_SCL = 1u << 1; // clock released
inline constexpr std::uint32_t BT878_I2C_SDA = 1u << 0; // data released
inline constexpr std::uint32_t BT878_I2C_CONTROL = 0xFF;

// Each GPIO pin is a bit of GPIO_OUT_EN and GPIO_DATA.
inline constexpr unsigned BT878_GPIO_PINS = 24;
inline constexpr std::uint32_t BT878_GPIO_MASK = (1u << BT878_GPIO_PINS) - 1;

} // namespace bt878
