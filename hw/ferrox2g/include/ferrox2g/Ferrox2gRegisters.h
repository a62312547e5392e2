// The second-generation Camera Link board as its driver and its simulation both see
// it: the three windows, the board register window's offsets and bits, board memory,
// and the rows of the seven board models. Bridge registers (window 0) are in
// framework/BridgeRegisters.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace fx2g {

// Windows: 0 the bus bridge's registers, 1 the board register window (the FPGA's),
// 2 the second board window, whose offset 0 is the block-write engine's data port.
inline constexpr unsigned FX2G_WINDOW_BRIDGE = 0;
inline constexpr unsigned FX2G_WINDOW_REGISTERS = 1;
inline constexpr unsigned FX2G_WINDOW_DATA = 2;
inline constexpr unsigned FX2G_WINDOW_COUNT = 3;
inline constexpr std::uint64_t FX2G_WINDOW0_SIZE = 0x1000;
inline constexpr std::uint64_t FX2G_WINDOW1_SIZE = 0x40000;
inline constexpr std::uint64_t FX2G_WINDOW2_SIZE = 0x40000;

// Board register window (window 1). Live only once the FPGA is configured; before,
// only FX2G_REG_CONFIG_DATA answers and every other offset reads 0.
inline constexpr std::uint64_t FX2G_REG_EVENT_SOURCE = 0x0000; // 6 bits per source; also the FPGA's control
inline constexpr std::uint32_t FX2G_CONTROL_START = 0x40000000; // written once configured, then ...
inline constexpr std::uint32_t FX2G_CONTROL_RUN = 0x1001; // ... this, 20 ms later
inline constexpr std::uint32_t FX2G_CONTROL_HALT = 0x80000000; // stops the FPGA's engines before a reset
inline constexpr std::uint32_t FX2G_CONTROL_STOP = 0x82082; // written when the board is removed
// Connecting event source s routes its camera's events into event status byte s: the
// command below at bit 6s here, and FX2G_SOURCE2_CONNECT at bit 16s in
// FX2G_REG_EVENT_SOURCE2; the disconnect commands undo it.
inline constexpr unsigned FX2G_SOURCE_SHIFT = 6;
inline constexpr std::uint32_t FX2G_SOURCE_CONNECT = 0x10;
inline constexpr std::uint32_t FX2G_SOURCE_DISCONNECT = 0x20;
inline constexpr unsigned FX2G_SOURCE2_SHIFT = 16;
inline constexpr std::uint32_t FX2G_SOURCE2_CONNECT = 0x4555;
inline constexpr std::uint32_t FX2G_SOURCE2_DISCONNECT = 0x8AAA;
inline constexpr std::uint64_t FX2G_REG_ONEWIRE = 0x1000; // the 1-Wire line, chips/OneWireRegisters.h
inline constexpr std::uint64_t FX2G_REG_RUN_ENABLE = 0x2000; // 10 bits per channel
inline constexpr unsigned FX2G_RUN_BITS_PER_CHANNEL = 10;
inline constexpr std::uint32_t FX2G_RUN_RUNNING = 0x100; // of a channel's 10 bits: a program runs
inline constexpr std::uint32_t FX2G_RUN_STOP = 0x200; // of a channel's 10 bits: stop command
inline constexpr std::uint64_t FX2G_REG_INT_STATUS = 0x3000; // main interrupt status, read-only
inline constexpr std::uint32_t FX2G_INT_EVENT_GROUP = 0xFFFF; // bit s: event status byte s is not 0
inline constexpr std::uint32_t FX2G_INT_BLOCK_WRITE_DONE = 1u << 19;
inline constexpr std::uint32_t FX2G_INT_SERIAL0 = 1u << 20;
inline constexpr std::uint32_t FX2G_INT_MAILBOX = 1u << 21;
inline constexpr std::uint32_t FX2G_INT_SERIAL1 = 1u << 22;
inline constexpr std::uint32_t FX2G_INT_STATUS_B = 1u << 24;
inline constexpr std::uint32_t FX2G_INT_STATUS_A = 1u << 25;
inline constexpr std::uint64_t FX2G_REG_LIST0 = 0x4000; // + c * FX2G_CHANNEL_STRIDE
inline constexpr std::uint64_t FX2G_REG_LIST1 = 0x4800; // + c * FX2G_CHANNEL_STRIDE
inline constexpr std::uint64_t FX2G_CHANNEL_STRIDE = 0x1000;
inline constexpr std::uint64_t FX2G_REG_DESCRIPTOR_FETCH = 0x7000;
// The block-write engine's registers (0x9000, 0x9800, 0xA000, 0xB000) are in
// chips/BlockWriteRegisters.h.

// 0xC000: mailbox interrupt control, the PSoC's ISSP pins and the PSoC's control.
inline constexpr std::uint64_t FX2G_REG_CONTROL = 0xC000;
inline constexpr std::uint32_t FX2G_MAILBOX_ARM = 0x100; // raise FX2G_INT_MAILBOX while the mailbox is ready
inline constexpr std::uint32_t FX2G_MAILBOX_ACK = 0x200; // disarm: the cause drops
inline constexpr std::uint32_t FX2G_PSOC_PROGRAM
    = 0x400; // the PSoC's pins to the ISSP port; it stops answering
inline constexpr std::uint32_t FX2G_PSOC_RUN = 0x800; // the PSoC runs its firmware
// ISSP pins: each pin has a high, a low and a release (both) bit.
inline constexpr std::uint32_t FX2G_ISSP_RESET_HIGH = 0x200000;
inline constexpr std::uint32_t FX2G_ISSP_RESET_LOW = 0x100000;
inline constexpr std::uint32_t FX2G_ISSP_SDATA_HIGH = 0x80000;
inline constexpr std::uint32_t FX2G_ISSP_SDATA_LOW = 0x40000;
inline constexpr std::uint32_t FX2G_ISSP_SCLK_HIGH = 0x20000;
inline constexpr std::uint32_t FX2G_ISSP_SCLK_LOW = 0x10000;
inline constexpr std::uint32_t FX2G_ISSP_PINS = 0x3F0000; // every pin bit above
inline constexpr std::uint32_t FX2G_ISSP_SDATA_IN = 1u << 18; // read: the SDATA level
// The local-bus mailbox. Ready (status bit 8) means the controller takes an address
// (written to the data register after clearing ready) or, after one, holds its answer.
// A word nobody answers leaves the transaction pending; clearing ready then drops it
// and the controller is ready again.
inline constexpr std::uint64_t FX2G_REG_MAILBOX_STATUS = 0xC800;
inline constexpr std::uint32_t FX2G_MAILBOX_READY = 0x100; // read: ready; write: clear it
inline constexpr std::uint64_t FX2G_REG_MAILBOX_DATA = 0xD000; // write: the word; read: the 16-bit answer
inline constexpr std::uint32_t FX2G_LOCAL_BUS_PSOC_ID = 0xC1020000; // answers the PSoC's firmware id

// The block writer: words written to the data register, then status bit 0 reads 1 once
// the board has taken them all.
inline constexpr std::uint64_t FX2G_REG_BLOCK_WRITER_STATUS = 0x10000;
inline constexpr std::uint32_t FX2G_BLOCK_WRITER_DONE = 0x1;
inline constexpr std::uint64_t FX2G_REG_BLOCK_WRITER_DATA = 0x20000;

inline constexpr std::uint64_t FX2G_REG_EVENT_SOURCE2 = 0x11000;
inline constexpr std::uint64_t FX2G_REG_EVENT_STATUS = 0x12000; // byte s of source s; write back to clear
// Three measurement registers (low 16 bits) of the models with statistics registers;
// the third is port 1's control register on the two-port model.
inline constexpr std::uint64_t FX2G_REG_STATISTICS = 0x13000; // + k * FX2G_STATISTICS_STRIDE
inline constexpr std::uint64_t FX2G_STATISTICS_STRIDE = 0x800;
inline constexpr unsigned FX2G_STATISTICS = 3;
inline constexpr std::uint64_t FX2G_REG_SERIAL1 = 0x14000; // writing 1 acknowledges the port's cause
inline constexpr std::uint64_t FX2G_REG_SERIAL0 = 0x16000;
// The Camera Link UARTs (chips/UartRegisters.h for their bits): each port's control
// register is FX2G_REG_SERIALp, where the interrupt routine's 1 masks the UART's request.
inline constexpr std::uint64_t FX2G_REG_UART1_DIVISOR = 0x14800;
inline constexpr std::uint64_t FX2G_REG_UART1_DATA = 0x15000;
inline constexpr std::uint64_t FX2G_REG_UART1_STATUS = 0x15800;
inline constexpr std::uint64_t FX2G_REG_UART0_DIVISOR = 0x16800;
inline constexpr std::uint64_t FX2G_REG_UART0_DATA = 0x17000;
inline constexpr std::uint64_t FX2G_REG_UART0_STATUS = 0x17800;
inline constexpr unsigned FX2G_SERIAL_PORTS_MAX = 2;
// Per port: control, status, data, divisor.
inline constexpr std::uint32_t FX2G_UART_REGISTERS[FX2G_SERIAL_PORTS_MAX][4] = {
    { FX2G_REG_SERIAL0, FX2G_REG_UART0_STATUS, FX2G_REG_UART0_DATA, FX2G_REG_UART0_DIVISOR },
    { FX2G_REG_SERIAL1, FX2G_REG_UART1_STATUS, FX2G_REG_UART1_DATA, FX2G_REG_UART1_DIVISOR },
};
// Each port's cause in the main interrupt status.
inline constexpr std::uint32_t FX2G_INT_SERIAL[FX2G_SERIAL_PORTS_MAX]
    = { FX2G_INT_SERIAL0, FX2G_INT_SERIAL1 };
inline constexpr std::uint64_t FX2G_REG_STATUS_B = 0x19000; // written with bit 0 set: acknowledged
inline constexpr std::uint64_t FX2G_REG_STATUS_A = 0x1A000;
inline constexpr std::uint32_t FX2G_STATUS_ACK = 0x1;
inline constexpr std::uint64_t FX2G_REG_CHANNEL_STATUS = 0x1C000; // + c * FX2G_CHANNEL_STRIDE
inline constexpr std::uint32_t FX2G_CHANNEL_LAST_FRAME = 1u << 15;
inline constexpr std::uint32_t FX2G_CHANNEL_COUNTER_REPORT = 1u << 14;
inline constexpr std::uint32_t FX2G_CHANNEL_ERROR_A = 1u << 13;
inline constexpr std::uint32_t FX2G_CHANNEL_ERROR_B = 1u << 12;
inline constexpr std::uint64_t FX2G_REG_CHANNEL_COUNTER = 0x1E000; // + c * FX2G_CHANNEL_STRIDE
// Bits of a source's event byte (FX2G_REG_EVENT_STATUS) that the channel engine raises itself; the others
// (0, 5, 6, 7: trigger and camera conditions) come from outside the board.
inline constexpr std::uint8_t FX2G_EVENT_RUN_DROP = 1u << 1; // the channel's program ended
inline constexpr std::uint8_t FX2G_EVENT_END_OF_FRAME = 1u << 2;
inline constexpr std::uint8_t FX2G_EVENT_START_OF_FRAME = 1u << 3;
// The register-block bridge feeds the bitstream through this register of window 1;
// firmware entries name it as their configuration data register.
inline constexpr std::uint64_t FX2G_REG_CONFIG_DATA = 0x30000;
// The configured design's id (the bitstream's): firmware entries check done here.
inline constexpr std::uint64_t FX2G_REG_DESIGN_ID = 0x38000;

// Board memory, written through the block-write engine at bus addresses from
// FX2G_BOARD_MEMORY_BASE: a bank per channel, channel c's at D + (c << 28).
inline constexpr std::uint32_t FX2G_BOARD_MEMORY_BASE = 0x40000000;
inline constexpr unsigned FX2G_BANK_SHIFT = 28;
inline constexpr unsigned FX2G_CHANNELS = 2;

// A descriptor in a bank: four little-endian words, bus address high and low, control,
// link. A list register and a link hold D + 16 * index (the bank's channel part left
// out); a link also carries FX2G_DESCRIPTOR_LINK_VALID, the last one is D + 0xC.
inline constexpr unsigned FX2G_DESCRIPTOR_BYTES = 16;
inline constexpr std::uint32_t FX2G_DESCRIPTOR_COUNT_MASK = 0xFFFFFF; // of the control word
inline constexpr std::uint32_t FX2G_DESCRIPTOR_LAST = 1u << 24;
inline constexpr std::uint32_t FX2G_DESCRIPTOR_DISCARD = 1u << 26;
inline constexpr std::uint32_t FX2G_DESCRIPTOR_LINK_VALID = 0x8;
inline constexpr std::uint32_t FX2G_DESCRIPTOR_LAST_LINK = 0xC;

// The bus bridge a model carries.
enum class BridgeKind : std::uint8_t { PciBridge, RegisterBlock };

// One board model: what the board is, as its driver build and the simulation share it.
// Rows name their fields; the driver names are also the module list beside this header
// (modules.txt), which the build reads and fx2g_model_tests checks against the rows.
struct ModelRow {
    std::string_view driver; // "fxb2": device and link prefix, message prefix
    std::string_view serviceKey; // the Parameters key's service name
    std::string_view typeText; // GetTypeText, with its line feed
    std::uint16_t vendorId;
    std::uint16_t deviceId;
    std::uint16_t subsystemVendorId;
    std::uint16_t subsystemId;
    unsigned serialPorts;
    std::uint32_t uartClockPeriodNs;
    std::uint32_t planeChunk; // 0: unlimited
    std::uint32_t descriptorMaximum;
    bool contiguousPath;
    bool statisticsHook; // statistics registers, read at every end of program
    std::uint32_t descriptorBase; // D
    std::uint32_t descriptorsPerChannel; // each channel's descriptor memory, in descriptors
    std::uint32_t kindBPageLimit; // host pages of 256 descriptors a kind B list may take
    std::uint32_t kindBBlockPointers; // blocks of 64 of those pages
    std::uint32_t chainBufferBytes; // 32 bytes of chain record per page
    bool dma64; // the board reaches host memory above 4 GiB
    BridgeKind bridge;
};

// The PCI ids are this installation's own: every model answers the family's vendor
// and device id and tells itself by its subsystem id.
inline constexpr std::uint16_t FX2G_VENDOR_ID = 0x1D9C;
inline constexpr std::uint16_t FX2G_DEVICE_ID = 0x0B20;

inline constexpr ModelRow FX2G_MODELS[] = {
    {
        .driver = "fxb2",
        .serviceKey = "fxb2",
        .typeText = "Type: Ferrox B2\n",
        .vendorId = FX2G_VENDOR_ID,
        .deviceId = FX2G_DEVICE_ID,
        .subsystemVendorId = FX2G_VENDOR_ID,
        .subsystemId = 0x0001,
        .serialPorts = 2,
        .uartClockPeriodNs = 8,
        .planeChunk = 0x1000,
        .descriptorMaximum = 0x2000,
        .contiguousPath = false,
        .statisticsHook = false,
        .descriptorBase = 0x40002000,
        .descriptorsPerChannel = 2014720,
        .kindBPageLimit = 7870,
        .kindBBlockPointers = 123,
        .chainBufferBytes = 0x3E000,
        .dma64 = true,
        .bridge = BridgeKind::PciBridge,
    },
    {
        .driver = "fxfullqz",
        .serviceKey = "fxfullqz",
        .typeText = "Type: Ferrox FM1\n",
        .vendorId = FX2G_VENDOR_ID,
        .deviceId = FX2G_DEVICE_ID,
        .subsystemVendorId = FX2G_VENDOR_ID,
        .subsystemId = 0x0002,
        .serialPorts = 1,
        .uartClockPeriodNs = 8,
        .planeChunk = 0x1000,
        .descriptorMaximum = 0x2000,
        .contiguousPath = true,
        .statisticsHook = false,
        .descriptorBase = 0x40002000,
        .descriptorsPerChannel = 4120064,
        .kindBPageLimit = 16094,
        .kindBBlockPointers = 252,
        .chainBufferBytes = 0x7E000,
        .dma64 = true,
        .bridge = BridgeKind::PciBridge,
    },
    {
        .driver = "fxcfae",
        .serviceKey = "fxcfae",
        .typeText = "Type: Ferrox Pondrel CFA PCIe\n",
        .vendorId = FX2G_VENDOR_ID,
        .deviceId = FX2G_DEVICE_ID,
        .subsystemVendorId = FX2G_VENDOR_ID,
        .subsystemId = 0x0003,
        .serialPorts = 1,
        .uartClockPeriodNs = 10,
        .planeChunk = 0,
        .descriptorMaximum = 0x3FFFC,
        .contiguousPath = false,
        .statisticsHook = true,
        .descriptorBase = 0x40000000,
        .descriptorsPerChannel = 2080768,
        .kindBPageLimit = 8128,
        .kindBBlockPointers = 127,
        .chainBufferBytes = 0x40000,
        .dma64 = false,
        .bridge = BridgeKind::PciBridge,
    },
    {
        .driver = "fxfm1",
        .serviceKey = "fxfm1",
        .typeText = "Type: Ferrox FM1\n",
        .vendorId = FX2G_VENDOR_ID,
        .deviceId = FX2G_DEVICE_ID,
        .subsystemVendorId = FX2G_VENDOR_ID,
        .subsystemId = 0x0004,
        .serialPorts = 1,
        .uartClockPeriodNs = 8,
        .planeChunk = 0x1000,
        .descriptorMaximum = 0x2000,
        .contiguousPath = true,
        .statisticsHook = false,
        .descriptorBase = 0x40002000,
        .descriptorsPerChannel = 4120064,
        .kindBPageLimit = 16094,
        .kindBBlockPointers = 252,
        .chainBufferBytes = 0x7E000,
        .dma64 = true,
        .bridge = BridgeKind::PciBridge,
    },
    {
        .driver = "fxb1",
        .serviceKey = "fxb1",
        .typeText = "Type: Ferrox B1\n",
        .vendorId = FX2G_VENDOR_ID,
        .deviceId = FX2G_DEVICE_ID,
        .subsystemVendorId = FX2G_VENDOR_ID,
        .subsystemId = 0x0005,
        .serialPorts = 1,
        .uartClockPeriodNs = 8,
        .planeChunk = 0x1000,
        .descriptorMaximum = 0x2000,
        .contiguousPath = true,
        .statisticsHook = false,
        .descriptorBase = 0x40002000,
        .descriptorsPerChannel = 2022912,
        .kindBPageLimit = 7902,
        .kindBBlockPointers = 124,
        .chainBufferBytes = 0x3E000,
        .dma64 = true,
        .bridge = BridgeKind::PciBridge,
    },
    {
        .driver = "fxcfa",
        .serviceKey = "CFA",
        .typeText = "Type: Ferrox Pondrel CFA\n",
        .vendorId = FX2G_VENDOR_ID,
        .deviceId = FX2G_DEVICE_ID,
        .subsystemVendorId = FX2G_VENDOR_ID,
        .subsystemId = 0x0006,
        .serialPorts = 1,
        .uartClockPeriodNs = 10,
        .planeChunk = 0,
        .descriptorMaximum = 0x3FFFC,
        .contiguousPath = false,
        .statisticsHook = true,
        .descriptorBase = 0x40000000,
        .descriptorsPerChannel = 2080768,
        .kindBPageLimit = 8128,
        .kindBBlockPointers = 127,
        .chainBufferBytes = 0x40000,
        .dma64 = false,
        .bridge = BridgeKind::RegisterBlock,
    },
    {
        .driver = "fxgorvin",
        .serviceKey = "Gorvin",
        .typeText = "Type: Ferrox Gorvin\n",
        .vendorId = FX2G_VENDOR_ID,
        .deviceId = FX2G_DEVICE_ID,
        .subsystemVendorId = FX2G_VENDOR_ID,
        .subsystemId = 0x0007,
        .serialPorts = 1,
        .uartClockPeriodNs = 10,
        .planeChunk = 0,
        .descriptorMaximum = 0x3FFFC,
        .contiguousPath = false,
        .statisticsHook = false,
        .descriptorBase = 0x40000000,
        .descriptorsPerChannel = 983040,
        .kindBPageLimit = 3840,
        .kindBBlockPointers = 60,
        .chainBufferBytes = 0x1E000,
        .dma64 = false,
        .bridge = BridgeKind::RegisterBlock,
    },
};

// What every row keeps to: a descriptor slot per kind B descriptor, block pointers
// for the page limit, a chain record per page, and a bank that holds the memory.
constexpr bool RowConsistent(const ModelRow& row)
{
    constexpr std::uint32_t kPerPage = 256, kPagesPerBlock = 64, kChainRecord = 32;
    return row.descriptorsPerChannel == kPerPage * row.kindBPageLimit
        && row.kindBBlockPointers == (row.kindBPageLimit + kPagesPerBlock - 1) / kPagesPerBlock
        && row.chainBufferBytes >= kChainRecord * row.kindBPageLimit
        && row.descriptorBase - FX2G_BOARD_MEMORY_BASE + 16ull * row.descriptorsPerChannel <= 1ull
            << FX2G_BANK_SHIFT
        && row.serialPorts >= 1 && row.serialPorts <= 2
        && (!row.statisticsHook || row.serialPorts == 1); // they share register 0x14000
}

constexpr bool RowsConsistent()
{
    for (const ModelRow& row : FX2G_MODELS)
        if (!RowConsistent(row))
            return false;
    for (const ModelRow& a : FX2G_MODELS)
        for (const ModelRow& b : FX2G_MODELS)
            if (&a != &b && (a.driver == b.driver || a.subsystemId == b.subsystemId))
                return false;
    return true;
}
static_assert(RowsConsistent(), "a model row contradicts itself or repeats another's name or ids");

// The row of a driver name; null when no model has it.
constexpr const ModelRow* FindModel(std::string_view driver)
{
    for (const ModelRow& row : FX2G_MODELS)
        if (row.driver == driver)
            return &row;
    return nullptr;
}

} // namespace fx2g
