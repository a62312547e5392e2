// The Q3 boards as their driver and their simulation both see them: the three windows,
// the board register window's offsets and bits (one engine's, the second engine's lying
// Q3_ENGINE_STRIDE higher), board memory, the firmware container's fields of this family
// and the rows of the three board models. Bridge registers (window 0) are the register
// block's, in chips/BusBridgeRegisters.h.
#pragma once

#include <chips/BlockWriteRegisters.h>

#include <cstdint>
#include <string_view>

namespace q3 {

// Windows: 0 the bridge's register block, 1 the board register window (the FPGA's), 2 the
// data ports of the transfer engines.
inline constexpr unsigned Q3_WINDOW_BRIDGE = 0;
inline constexpr unsigned Q3_WINDOW_REGISTERS = 1;
inline constexpr unsigned Q3_WINDOW_DATA = 2;
inline constexpr unsigned Q3_WINDOW_COUNT = 3;
inline constexpr std::uint64_t Q3_WINDOW0_SIZE = 0x1000;
inline constexpr std::uint64_t Q3_WINDOW1_SIZE = 0x80000;
inline constexpr std::uint64_t Q3_WINDOW2_SIZE = 0x40000;

// Engine e's registers lie e * Q3_ENGINE_STRIDE above engine 0's, and its data port
// e * Q3_DATA_PORT_STRIDE into window 2.
inline constexpr unsigned Q3_ENGINES_MAX = 2;
inline constexpr std::uint64_t Q3_ENGINE_STRIDE = 0x40000;
inline constexpr std::uint64_t Q3_DATA_PORT_STRIDE = 0x20000;
// The odd channel of an engine has its per-channel registers this far above the even's.
inline constexpr std::uint64_t Q3_CHANNEL_STRIDE = 0x1000;

// Board register window (window 1). Live only once the FPGA is configured; before,
// only Q3_REG_CONFIG_DATA answers and every other offset reads 0.
inline constexpr std::uint64_t Q3_REG_INT_STATUS = 0x0000; // engine 0's causes; also the board's control
inline constexpr std::uint64_t Q3_REG_INT_STATUS1 = 0x43000; // engine 1's causes (two-engine boards)
// Causes of an engine's status: each reads 1 while its source asks, and is acknowledged
// where its source is.
inline constexpr std::uint32_t Q3_INT_EVEN_CHANNEL = 1u << 0; // event status of the even channel
inline constexpr std::uint32_t Q3_INT_ODD_CHANNEL = 1u << 8; // ... of the odd channel
inline constexpr std::uint32_t Q3_INT_UART_EVEN = 1u << 12; // the engine's first UART
inline constexpr std::uint32_t Q3_INT_UART_ODD = 1u << 13; // its second
inline constexpr std::uint32_t Q3_INT_TRANSFER = 1u << 19; // the transfer engine is ready while asked
inline constexpr std::uint32_t Q3_INT_MAILBOX = 1u << 21; // the mailbox is ready while armed (engine 0)
inline constexpr std::uint32_t Q3_INT_STATUS_B = 1u << 24; // acknowledged in Q3_REG_RESET_B
inline constexpr std::uint32_t Q3_INT_STATUS_A = 1u << 25; // acknowledged in Q3_REG_RESET_A
// Words the driver writes to Q3_REG_INT_STATUS (the board's control).
inline constexpr std::uint32_t Q3_CONTROL_RESET = 0x40000000; // resets the engine's logic
inline constexpr std::uint32_t Q3_CONTROL_HALT = 0x40040; // after configuration, and after an image failed
inline constexpr std::uint32_t Q3_CONTROL_RUN = 0x1001; // the engines run
inline constexpr std::uint32_t Q3_CONTROL_IMAGE_DONE = 0x80080; // a board-memory image started
inline constexpr std::uint32_t Q3_CONTROL_IMAGE_FAILED = 0x2002; // after Q3_CONTROL_HALT
inline constexpr std::uint32_t Q3_CONTROL_STOP = 0x82082; // written when the board stops
inline constexpr std::uint64_t Q3_REG_ONEWIRE = 0x1000; // the 1-Wire line, chips/OneWireRegisters.h
// Interrupt enable: a 2-bit field per source; 1 << shift enables a channel's
// program-done source, 2 << shift disables it. The board clears the enable bit when the
// channel's program completes.
inline constexpr std::uint64_t Q3_REG_INT_ENABLE = 0x2000;
inline constexpr std::uint32_t Q3_ENABLE_ON = 1;
inline constexpr std::uint32_t Q3_ENABLE_OFF = 2;
inline constexpr std::uint32_t Q3_ENABLE_FIELD = 3;
inline constexpr std::uint32_t Q3_ENABLE_STOP_ALL = 0x22AAAAA; // every source off (the stop sequence)
inline constexpr std::uint32_t Q3_ENABLE_PARK = 0x400000; // the park descriptor's walk, at start
// The field of channel c starts at Q3_ENABLE_SHIFT[c].
inline constexpr unsigned Q3_CHANNEL_RECORDS = 13;
inline constexpr unsigned Q3_ENABLE_SHIFT[12] = { 8, 18, 8, 18, 4, 14, 2, 12, 24, 20, 10, 0 };
// What the DMA-done word of an engine holds for its even and odd channel.
inline constexpr std::uint32_t Q3_DONE_EVEN = 0x100;
inline constexpr std::uint32_t Q3_DONE_ODD = 0x40000;
inline constexpr std::uint64_t Q3_REG_FIRST_DESCRIPTOR = 0x4000; // 24 bits; + Q3_CHANNEL_STRIDE odd
inline constexpr std::uint32_t Q3_DESCRIPTOR_ADDRESS_MASK = 0xFFFFFF;
inline constexpr std::uint64_t Q3_REG_DESCRIPTOR_BASE = 0x7000; // the engine's descriptor base
// The transfer engines talk ask/ready (chips/BlockWriteRegisters.h): 0x9000 request,
// 0x9800 ready, 0xA000 address, 0xB000 length, each engine's in its own register range.
constexpr bwe::BlockWriteProtocol TransferProtocol(std::uint32_t shift, const char* name)
{
    bwe::BlockWriteProtocol row = bwe::BWE_ASK_READY;
    row.name = name;
    row.request += shift;
    row.status += shift;
    row.address += shift;
    row.length += shift;
    return row;
}
inline constexpr bwe::BlockWriteProtocol Q3_TRANSFER_PROTOCOL[2] = {
    TransferProtocol(0, "q3 engine 0"),
    TransferProtocol(static_cast<std::uint32_t>(Q3_ENGINE_STRIDE), "q3 engine 1"),
};
// Register-write blocks: words written to the FIFO, then status bit 0 reads 1 once the
// board took them all. Block 1 (two-engine boards) is engine 1's.
inline constexpr std::uint64_t Q3_REG_BLOCK_STATUS = 0x8000;
inline constexpr std::uint32_t Q3_BLOCK_DONE = 0x1;
inline constexpr std::uint64_t Q3_REG_BLOCK_FIFO = 0x20000;
inline constexpr std::uint32_t Q3_BLOCK_ID0 = 0x0E700000; // 0xC00's first word naming block 0
inline constexpr std::uint32_t Q3_BLOCK_ID1 = 0x0E700001; // ... block 1
// Channel control: bits 0-15 for the even channel, 16-31 for the odd.
inline constexpr std::uint64_t Q3_REG_CHANNEL_CONTROL = 0x11000;
inline constexpr std::uint32_t Q3_CHANNEL_START = 1;
inline constexpr std::uint32_t Q3_CHANNEL_STOP = 2;
inline constexpr unsigned Q3_CHANNEL_CONTROL_ODD_SHIFT = 16;
inline constexpr std::uint64_t Q3_REG_CHANNEL_AUX = 0x12000; // + Q3_CHANNEL_STRIDE odd

// 0x15000: mailbox interrupt control, the PSoC's control and its ISSP pins.
inline constexpr std::uint64_t Q3_REG_CONTROL = 0x15000;
inline constexpr std::uint32_t Q3_MAILBOX_ARM = 0x100; // raise Q3_INT_MAILBOX while the mailbox is ready
inline constexpr std::uint32_t Q3_MAILBOX_ACK = 0x200; // disarm: the cause drops
inline constexpr std::uint32_t Q3_PSOC_PROGRAM = 0x400; // the PSoC is held for programming
inline constexpr std::uint32_t Q3_PSOC_RUN = 0x800; // the PSoC runs its firmware
// ISSP pins: each pin has a high, a low and a release (both) bit.
inline constexpr std::uint32_t Q3_ISSP_RESET_HIGH = 0x200000;
inline constexpr std::uint32_t Q3_ISSP_RESET_LOW = 0x100000;
inline constexpr std::uint32_t Q3_ISSP_SDATA_HIGH = 0x80000;
inline constexpr std::uint32_t Q3_ISSP_SDATA_LOW = 0x40000;
inline constexpr std::uint32_t Q3_ISSP_SCLK_HIGH = 0x20000;
inline constexpr std::uint32_t Q3_ISSP_SCLK_LOW = 0x10000;
inline constexpr std::uint32_t Q3_ISSP_PINS = 0x3F0000; // every pin bit above
inline constexpr std::uint32_t Q3_ISSP_SDATA_IN = 1u << 18; // read: the SDATA level
// The local-bus mailbox: ready (status bit 8) means the controller takes a word
// (written to the data register after clearing ready) or, after one, holds its answer.
inline constexpr std::uint64_t Q3_REG_MAILBOX_STATUS = 0x15800;
inline constexpr std::uint32_t Q3_MAILBOX_READY = 0x100; // read: ready; write: clear it
inline constexpr std::uint64_t Q3_REG_MAILBOX_DATA = 0x16000; // write: the word; read: the 16-bit answer
inline constexpr std::uint32_t Q3_MAILBOX_ANSWER_MASK = 0xFFFF;
inline constexpr std::uint32_t Q3_LOCAL_BUS_PSOC_ID = 0xC1020000; // answers the PSoC's firmware id
// 0x80C: an address with this top byte reads local-bus word (address & 0xFFFFFF) << 8;
// 0xC00: a list whose first word is Q3_LOCAL_BUS_LIST sends its other words.
inline constexpr std::uint32_t Q3_LOCAL_BUS_READ = 0xF1000000;
inline constexpr unsigned Q3_LOCAL_BUS_SHIFT = 8;
inline constexpr std::uint32_t Q3_LOCAL_BUS_LIST = 0xFFFFFF01;

inline constexpr std::uint64_t Q3_REG_SCRATCH = 0x17000; // reads back what was written
// Board-memory image handshake: the image's start value written to the start register
// begins the board's work; the done register reads Q3_IMAGE_DONE once it is done.
inline constexpr std::uint64_t Q3_REG_IMAGE_START = 0x18000;
inline constexpr std::uint64_t Q3_REG_IMAGE_DONE = 0x18800;
inline constexpr std::uint32_t Q3_IMAGE_DONE = 0x1;
inline constexpr std::uint64_t Q3_REG_RESET_B = 0x19000; // bit 0 acknowledges Q3_INT_STATUS_B
inline constexpr std::uint64_t Q3_REG_RESET_A = 0x1A000; // bit 0 acknowledges Q3_INT_STATUS_A
inline constexpr std::uint32_t Q3_RESET_ACK = 0x1;
inline constexpr std::uint32_t Q3_RESET_ALL = 0xFFFFFFFE; // ResetEngines: everything, then ...
inline constexpr std::uint32_t Q3_RESET_RELEASE = 0x1; // ... this
inline constexpr std::uint64_t Q3_REG_CHANNEL_EVENTS
    = 0x1C000; // + Q3_CHANNEL_STRIDE odd; low 8 bits written back
inline constexpr std::uint64_t Q3_REG_PROGRAM_START = 0x1E000; // + Q3_CHANNEL_STRIDE odd; write 1
// The configuration port: a blank FPGA takes its bitstream here, byte by byte.
inline constexpr std::uint64_t Q3_REG_CONFIG_DATA = 0x30000;

// Descriptor memory of engine e: 16-byte slots from Q3_DESCRIPTOR_BASE[e], slot 0 the
// engine's park descriptor.
inline constexpr std::uint32_t Q3_DESCRIPTOR_BASE[Q3_ENGINES_MAX] = { 0x40000000, 0x60000000 };
inline constexpr std::uint32_t Q3_DESCRIPTOR_BYTES = 16;
inline constexpr std::uint32_t Q3_DESCRIPTOR_SLOTS = 0x80000; // 8 MiB per engine
inline constexpr std::uint32_t Q3_DESCRIPTOR_LINK = 0x8; // word 3: next | this
inline constexpr std::uint32_t Q3_DESCRIPTOR_PARK = 0x10; // the park descriptor's board address
// The bridge's DMA thresholds and on-demand modes the board wants.
inline constexpr std::uint32_t Q3_DMA_THRESHOLDS[4] = { 16, 112, 16, 112 };
// Board-memory writes go in chunks of at most this many bytes; a rest below
// Q3_CHUNK_WHOLE goes in one.
inline constexpr std::uint32_t Q3_CHUNK_BYTES = 0xFFFC;
inline constexpr std::uint32_t Q3_CHUNK_WHOLE = 0x10000;

// Firmware container entries of this family (offsets from the entry's start): kind 1
// (FPGA) reads the common fields; kind 2 (board-memory image) adds its handshake.
inline constexpr std::uint32_t Q3_KPX_KIND_IMAGE = 2;
inline constexpr std::uint32_t Q3_KPX_IMAGE_ADDRESS = 100; // board address of the image
inline constexpr std::uint32_t Q3_KPX_IMAGE_POLL_US = 104;
inline constexpr std::uint32_t Q3_KPX_IMAGE_DONE_WINDOW = 108;
inline constexpr std::uint32_t Q3_KPX_IMAGE_DONE_OFFSET = 112;
inline constexpr std::uint32_t Q3_KPX_IMAGE_DONE_MASK = 116;
inline constexpr std::uint32_t Q3_KPX_IMAGE_DONE_VALUE = 120;
inline constexpr std::uint32_t Q3_KPX_IMAGE_START_WINDOW = 124;
inline constexpr std::uint32_t Q3_KPX_IMAGE_START_OFFSET = 128;
inline constexpr std::uint32_t Q3_KPX_IMAGE_START_VALUE = 132;
inline constexpr std::uint32_t Q3_KPX_IMAGE_POLLS = 501;

// One board model: what the board is, as its driver build and the simulation share it.
// The driver names are also the module list beside this header (modules.txt).
struct ModelRow {
    std::string_view driver; // the module's name
    std::string_view deviceName; // "\Device\<deviceName><n>", "\\.\<deviceName><n>"
    std::string_view serviceKey; // the Parameters key's service name
    std::string_view messagePrefix; // the board's messages begin with it
    std::string_view typeText; // GetTypeText, with its line feed ("" for none)
    std::uint16_t vendorId;
    std::uint16_t deviceId;
    std::uint16_t subsystemVendorId;
    std::uint16_t subsystemId;
    unsigned engines; // acquisition engines: 2 channels each
    unsigned comPorts;
    std::uint32_t lineAlignment; // line lengths round up to a multiple of it
    unsigned busMasterMessages; // times the start prints the bus-master message
    std::string_view firmwareKey; // the registry value naming the firmware file ("" none)
    std::uint32_t firmwareLimit; // the largest firmware file read
};

// The PCI ids are this installation's own: every model answers the family's vendor and
// device id and tells itself by its subsystem id.
inline constexpr std::uint16_t Q3_VENDOR_ID = 0x1D9C;
inline constexpr std::uint16_t Q3_DEVICE_ID = 0x0C33;

inline constexpr ModelRow Q3_MODELS[] = {
    {
        .driver = "lastrum",
        .deviceName = "Lastrum",
        .serviceKey = "Lastrum",
        .messagePrefix = "LASTRUM.SYS: ",
        .typeText = "Type: QUARN Lastrum\n",
        .vendorId = Q3_VENDOR_ID,
        .deviceId = Q3_DEVICE_ID,
        .subsystemVendorId = Q3_VENDOR_ID,
        .subsystemId = 0x0001,
        .engines = 2,
        .comPorts = 4,
        .lineAlignment = 8,
        .busMasterMessages = 2,
        .firmwareKey = "KPX",
        .firmwareLimit = 0x400000,
    },
    {
        .driver = "vintor",
        .deviceName = "Vintor",
        .serviceKey = "Vintor",
        .messagePrefix = "VINTOR.SYS: ",
        .typeText = "Type: QUARN Vintor\n",
        .vendorId = Q3_VENDOR_ID,
        .deviceId = Q3_DEVICE_ID,
        .subsystemVendorId = Q3_VENDOR_ID,
        .subsystemId = 0x0002,
        .engines = 1,
        .comPorts = 0,
        .lineAlignment = 4,
        .busMasterMessages = 2,
        .firmwareKey = "",
        .firmwareLimit = 0,
    },
    {
        .driver = "cadrel",
        .deviceName = "Cadrel",
        .serviceKey = "Cadrel",
        .messagePrefix = "CADREL.SYS: ",
        .typeText = "Type: QUARN Cadrel\n",
        .vendorId = Q3_VENDOR_ID,
        .deviceId = Q3_DEVICE_ID,
        .subsystemVendorId = Q3_VENDOR_ID,
        .subsystemId = 0x0003,
        .engines = 1,
        .comPorts = 0,
        .lineAlignment = 8,
        .busMasterMessages = 1,
        .firmwareKey = "",
        .firmwareLimit = 0,
    },
};

// What every row keeps to: one or two engines, ports only where the UARTs are (two per
// engine), an alignment of a power of two, a firmware file only with its key.
constexpr bool RowConsistent(const ModelRow& row)
{
    return row.engines >= 1 && row.engines <= Q3_ENGINES_MAX && row.comPorts <= 2 * row.engines
        && row.lineAlignment != 0 && (row.lineAlignment & (row.lineAlignment - 1)) == 0
        && (row.busMasterMessages == 1 || row.busMasterMessages == 2)
        && row.firmwareKey.empty() == (row.firmwareLimit == 0);
}

constexpr bool RowsConsistent()
{
    for (const ModelRow& row : Q3_MODELS)
        if (!RowConsistent(row))
            return false;
    for (const ModelRow& a : Q3_MODELS)
        for (const ModelRow& b : Q3_MODELS)
            if (&a != &b
                && (a.driver == b.driver || a.deviceName == b.deviceName || a.subsystemId == b.subsystemId))
                return false;
    return true;
}
static_assert(RowsConsistent(), "a model row contradicts itself or repeats another's name or ids");

// The row of a driver name; null when no model has it.
constexpr const ModelRow* FindModel(std::string_view driver)
{
    for (const ModelRow& row : Q3_MODELS)
        if (row.driver == driver)
            return &row;
    return nullptr;
}

// Engine e's copy of an engine register.
constexpr std::uint64_t EngineRegister(unsigned engine, std::uint64_t offset)
{
    return offset + engine * Q3_ENGINE_STRIDE;
}

} // namespace q3
