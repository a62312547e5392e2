// The Rundel-Novik analog camera board as its driver and its simulation both see it:
// the three windows, the bridge values the driver writes, the FPGA's register offsets
// and bits, board memory and its descriptors, the two board models and the rows of the
// two driver modules. The bridge is the register block (chips/BusBridgeRegisters.h,
// namespace regblock); the block-write engine talks bwe::BWE_REQUEST_READY.
#pragma once

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>

#include <cstdint>
#include <string_view>

namespace rn {

// Windows, by memory resource in order: 0 the bridge's registers, 1 the FPGA's, 2 the
// second board window (offset 0: the block-write engine's data port).
inline constexpr unsigned RN_WINDOW_BRIDGE = 0;
inline constexpr unsigned RN_WINDOW_REGISTERS = 1;
inline constexpr unsigned RN_WINDOW_DATA = 2;
inline constexpr unsigned RN_WINDOW_COUNT = 3;
inline constexpr std::uint64_t RN_WINDOW0_SIZE = regblock::RB_WINDOW_SIZE;
inline constexpr std::uint64_t RN_WINDOW1_SIZE = 0x40000;
inline constexpr std::uint64_t RN_WINDOW2_SIZE = 0x40000;

// ---- the bridge (window 0), beyond the register block's own names
// INTCSR (regblock::RB_REG_INTERRUPT): PCI enable and the board's enable, as the FPGA load
// leaves them; DMA channel 0's enable is added once the idle loop runs.
inline constexpr std::uint32_t RN_INTCSR_RUN = regblock::RB_INT_PCI_ENABLE | regblock::RB_INT_BOARD_ENABLE;
static_assert(RN_INTCSR_RUN == 0x900);
inline constexpr std::uint32_t RN_DMA0_MODE_CHAINED = 0x293C3; // DMA channel 0: chained, demand
inline constexpr std::uint32_t RN_DMA_THRESHOLDS = 0x660;
inline constexpr std::uint64_t RN_BRIDGE_REG_JTAG = 0x40; // written 0 around a JTAG access
// CNTRL (regblock::RB_REG_CONTROL): the FPGA's configuration status reads 1 while it is
// blank; a reset raises bits 18, 19 and 30, then pulses 29, each step 20 ms apart.
inline constexpr std::uint32_t RN_CNTRL_NOT_CONFIGURED = regblock::RB_CTRL_FPGA_DONE; // bit 17, inverted
inline constexpr std::uint32_t RN_CNTRL_RESET_RAISE = 0x400C0000; // bits 30, 19, 18
inline constexpr std::uint32_t RN_CNTRL_PULSES = regblock::RB_CTRL_PULSE_29 | regblock::RB_CTRL_PULSE_30;
inline constexpr std::uint32_t RN_CNTRL_PULSES_CLEAR = 0x9FFFFFFF; // ~RN_CNTRL_PULSES
static_assert(RN_CNTRL_PULSES_CLEAR == ~RN_CNTRL_PULSES);
inline constexpr std::int64_t RN_RESET_STEP_MS = 20;
// DMA channel 0's command byte (regblock::RB_REG_DMA_COMMAND, byte 0).
inline constexpr std::uint8_t RN_DMA0_STOP = 0; // then RN_DMA0_CLEAR
inline constexpr std::uint8_t RN_DMA0_CLEAR = regblock::RB_DMA_CMD_CLEAR;
inline constexpr std::uint8_t RN_DMA0_ENABLE = regblock::RB_DMA_CMD_ENABLE; // then RN_DMA0_START
inline constexpr std::uint8_t RN_DMA0_START = regblock::RB_DMA_CMD_START;
inline constexpr std::uint8_t RN_DMA0_ACK = regblock::RB_DMA_CMD_ACK; // with the old enable bit
// PCI configuration byte the bridge reset clobbers: the interrupt line.
inline constexpr std::uint32_t RN_CONFIG_INTERRUPT_LINE = 0x3C;

// ---- the FPGA's registers (window 1). Offline while the FPGA is blank: only the
// configuration byte port answers.
inline constexpr std::uint64_t RN_REG_CONNECTOR = 0x0000; // connector control, first copy
inline constexpr std::uint32_t RN_CONNECTOR_START = 0x40000000; // written once configured, then ...
inline constexpr std::uint32_t RN_CONNECTOR_RUN = 0x1001001; // ... this, 20 ms later
inline constexpr std::uint32_t RN_CONNECTOR_STOP = 0x22082082; // written at stop
// Both copies take 6 bits per connector at bit 6c: connect or disconnect it.
inline constexpr unsigned RN_CONNECTOR_SHIFT = 6;
inline constexpr std::uint32_t RN_CONNECTOR_CONNECT = 20;
inline constexpr std::uint32_t RN_CONNECTOR_DISCONNECT = 40;
inline constexpr std::uint64_t RN_REG_CONNECTOR2 = 0x1000; // second copy; also the 1-Wire line
inline constexpr std::uint32_t RN_CONNECTOR2_STATUS20_ACK = 0x80000000; // board status bit 20 seen
// 0x1000 carries the 1-Wire line (chips/OneWireRegisters.h: bits 26 and 27).
inline constexpr std::uint64_t RN_REG_CHANNEL_CONTROL = 0x2000; // write: control; read: status
inline constexpr unsigned RN_CHANNEL_SHIFT = 6; // 6 bits per channel at bit 6ch
inline constexpr std::uint32_t RN_CHANNEL_START = 0x10; // with the mode mask: start on the head
inline constexpr std::uint32_t RN_CHANNEL_STOP = 32;
inline constexpr std::uint32_t RN_CHANNEL_GROUP = 48; // excluded from done detection by a stop
inline constexpr std::uint32_t RN_CHANNEL_BUSY = 0x10; // read: the channel is busy
inline constexpr std::uint32_t RN_CHANNEL_STOP_ALL = 0x20820; // all three stopped
inline constexpr std::uint32_t RN_CHANNEL_IDLE_START = 0x400000; // the idle loop's first start
inline constexpr std::uint32_t RN_CHANNEL_IDLE_RESTART = 0x1000000; // the idle loop runs: restart it
inline constexpr std::uint64_t RN_REG_BOARD_STATUS = 0x3000; // read only
inline constexpr std::uint32_t RN_STATUS_CONNECTOR = 0x11; // << c: connector c's event word
inline constexpr std::uint32_t RN_STATUS_TRANSFER = 1u << 12; // the block-write engine
inline constexpr std::uint32_t RN_STATUS_20 = 1u << 20;
inline constexpr std::uint32_t RN_STATUS_FLASH = 1u << 22; // the serial memory engine
inline constexpr std::uint32_t RN_STATUS_EVENTS = 1u << 25; // trigger and error events
inline constexpr std::uint64_t RN_REG_HEAD = 0x4000; // + 0x1000 ch: channel ch's head descriptor
inline constexpr std::uint64_t RN_REG_IDLE_HEAD = 0x7000; // the idle loop's head descriptor
inline constexpr std::uint64_t RN_REG_FLASH_ENABLE = 0x16000; // write 1/0; read bit 0: ready
inline constexpr std::uint32_t RN_FLASH_READY = 0x1;
inline constexpr std::uint64_t RN_REG_FLASH_DATA = 0x17000; // command / returned data
inline constexpr std::uint64_t RN_REG_EVENTS = 0x1A000; // read, written back with bit 0 set
inline constexpr std::uint32_t RN_EVENTS_ACK = 0x1;
inline constexpr std::uint32_t RN_EVENTS_ARM = 0xFFFFFFFE; // written at load, then 1
inline constexpr std::uint64_t RN_REG_CONFIG_PORT = 0x1B000; // configuration bytes, 8-bit writes
inline constexpr std::uint64_t RN_REG_CONNECTOR_EVENT = 0x1C000; // + 0x1000 c: read, write back
inline constexpr std::uint64_t RN_REG_FIFO = 0x20000; // word FIFO
inline constexpr std::uint64_t RN_REGISTER_STRIDE = 0x1000;
inline constexpr unsigned RN_CHANNELS = 3;
inline constexpr unsigned RN_CONNECTORS = 4; // the map's entries; events come from 0..2

// The block-write engine: this board's protocol row (request and ready in 0x9000,
// 0xA000 address, 0xB000 length, the data port at window 2 + 0).
inline constexpr const bwe::BlockWriteProtocol& RN_BLOCK_WRITE = bwe::BWE_REQUEST_READY;
static_assert(bwe::BWE_REQUEST_READY.request == 0x9000 && bwe::BWE_REQUEST_READY.status == 0x9000);
static_assert(bwe::BWE_REQUEST_READY.address == 0xA000 && bwe::BWE_REQUEST_READY.length == 0xB000);

// ---- board memory and descriptors
inline constexpr std::uint32_t RN_BOARD_MEMORY_BASE = 0x40000000; // local address
inline constexpr std::uint32_t RN_BOARD_MEMORY_SIZE = 4u << 20;
inline constexpr std::uint32_t RN_DESCRIPTOR_BASE = 0x40004000; // slot s at base + 16 s
inline constexpr std::uint32_t RN_DESCRIPTOR_BYTES = 16;
inline constexpr std::uint32_t RN_DESCRIPTOR_SLOTS = 261120;
inline constexpr std::uint32_t RN_DESCRIPTOR_LAST = 0x1000000; // count word: the chain's last
inline constexpr std::uint32_t RN_DESCRIPTOR_LINK = 0x40004008; // + 16 s: chained to slot s
inline constexpr std::uint32_t RN_DESCRIPTOR_END = 0x4000400C; // the last one's link
static_assert(RN_DESCRIPTOR_BASE + RN_DESCRIPTOR_BYTES * std::uint64_t { RN_DESCRIPTOR_SLOTS }
    <= std::uint64_t { RN_BOARD_MEMORY_BASE } + RN_BOARD_MEMORY_SIZE);
// The idle descriptor in slot 0: four bytes from the common buffer, linked to itself.
inline constexpr std::uint32_t RN_IDLE_BOARD_ADDRESS = RN_DESCRIPTOR_BASE;
inline constexpr std::uint32_t RN_IDLE_COUNT = 4;
inline constexpr std::uint32_t RN_IDLE_LINK = RN_DESCRIPTOR_LINK;
// 0xC06 writes board memory in pieces of this size while 0x10000 or more remain.
inline constexpr std::uint32_t RN_BOARD_WRITE_PIECE = 0xFFFC;
inline constexpr std::uint32_t RN_BOARD_WRITE_WHOLE = 0x10000;

// ---- the serial EEPROM on the bridge's CNTRL pins
inline constexpr std::uint32_t RN_EEPROM_BYTES = 256; // what the driver lets user mode reach

// ---- the two board models, told apart by their ids; the model code 0xC17 answers.
struct BoardModel {
    std::string_view name;
    std::uint32_t modelCode;
    std::uint16_t vendorId;
    std::uint16_t deviceId;
    std::uint16_t subsystemVendorId;
    std::uint16_t subsystemId;
};
// Model 2 answers 0x1A7C/0x0402; model 1's ids are this installation's own.
inline constexpr std::uint16_t RN_MODEL2_VENDOR_ID = 0x1A7C;
inline constexpr std::uint16_t RN_MODEL2_DEVICE_ID = 0x0402;
inline constexpr BoardModel RN_MODELS[] = {
    { .name = "Rundel-Novik model 1",
        .modelCode = 1,
        .vendorId = 0x1D9C,
        .deviceId = 0x0B41,
        .subsystemVendorId = 0x1D9C,
        .subsystemId = 0x0001 },
    { .name = "Rundel-Novik model 2",
        .modelCode = 2,
        .vendorId = RN_MODEL2_VENDOR_ID,
        .deviceId = RN_MODEL2_DEVICE_ID,
        .subsystemVendorId = RN_MODEL2_VENDOR_ID,
        .subsystemId = 0x0002 },
};
inline constexpr unsigned RN_MODEL_COUNT = sizeof RN_MODELS / sizeof RN_MODELS[0];

// ---- the driver modules: one source, one row each.
struct DriverRow {
    std::string_view driver; // the module's name
    std::string_view deviceName; // "\Device\" and "\DosDevices\" + this + the board number
    std::string_view prefix; // of its messages
    bool modelCodeTest; // false: every board answers model code 1
    std::uint32_t eventHandleBytes; // 0x803's handle (a narrower one is zero-extended)
};
inline constexpr DriverRow RN_DRIVERS[] = {
    { .driver = "rundel",
        .deviceName = "Rundel",
        .prefix = "RUNDEL: ",
        .modelCodeTest = true,
        .eventHandleBytes = 8 },
    { .driver = "kesper",
        .deviceName = "Kesper",
        .prefix = "KESPER: ",
        .modelCodeTest = false,
        .eventHandleBytes = 4 },
};

// The model code a module reports for a board with these ids.
constexpr std::uint32_t ModelCodeOf(const DriverRow& driver, std::uint16_t vendorId, std::uint16_t deviceId)
{
    return driver.modelCodeTest && vendorId == RN_MODEL2_VENDOR_ID && deviceId == RN_MODEL2_DEVICE_ID ? 2 : 1;
}

constexpr const DriverRow* FindDriver(std::string_view driver)
{
    for (const DriverRow& row : RN_DRIVERS)
        if (row.driver == driver)
            return &row;
    return nullptr;
}

constexpr bool RowsConsistent()
{
    for (const DriverRow& a : RN_DRIVERS)
        for (const DriverRow& b : RN_DRIVERS)
            if (&a != &b && (a.driver == b.driver || a.deviceName == b.deviceName))
                return false;
    for (const DriverRow& row : RN_DRIVERS)
        if (row.eventHandleBytes != 4 && row.eventHandleBytes != 8)
            return false;
    for (const BoardModel& model : RN_MODELS)
        if (ModelCodeOf(RN_DRIVERS[0], model.vendorId, model.deviceId) != model.modelCode)
            return false;
    return true;
}
static_assert(RowsConsistent(), "a module or model row contradicts itself or repeats another's");

} // namespace rn
