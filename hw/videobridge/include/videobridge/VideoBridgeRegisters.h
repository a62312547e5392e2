// The video-bridge boards as their driver builds and their simulation both see them:
// the three windows, the register block's offsets this family adds, the board register
// window's offsets and bits, board memory, and the rows of the two driver builds. The
// register block's own registers are in chips/BusBridgeRegisters.h (regblock), the
// block-write engine's in chips/BlockWriteRegisters.h, the ISSP pins in
// chips/IsspRegisters.h.
#pragma once

#include <chips/BusBridgeRegisters.h>

#include <cstdint>
#include <string_view>

namespace vbr {

// Windows: 0 the bus bridge's register block, 1 the board's registers (the FPGA's),
// 2 the write FIFO of the block transfers (the block-write engine's data port).
inline constexpr unsigned VB_WINDOW_BRIDGE = 0;
inline constexpr unsigned VB_WINDOW_REGISTERS = 1;
inline constexpr unsigned VB_WINDOW_FIFO = 2;
inline constexpr unsigned VB_WINDOW_COUNT = 3;
inline constexpr std::uint64_t VB_WINDOW0_SIZE = regblock::RB_WINDOW_SIZE;
inline constexpr std::uint64_t VB_WINDOW1_SIZE = 0x40000;
inline constexpr std::uint64_t VB_WINDOW2_SIZE = 0x1000;

// ---- window 0: what this board uses of the register block beyond regblock's names
// DMA channel 1's single transfer (the processor mailbox's blocks): host address,
// board address, byte count; its descriptor pointer is RB_REG_DMA1_DIRECTION.
inline constexpr std::uint64_t VB_BRIDGE_DMA1_PCI_ADDRESS = 0x98;
inline constexpr std::uint64_t VB_BRIDGE_DMA1_LOCAL_ADDRESS = 0x9C;
inline constexpr std::uint64_t VB_BRIDGE_DMA1_COUNT = 0xA0;
// The command/status bytes of the two DMA channels (byte lanes of RB_REG_DMA_COMMAND).
inline constexpr std::uint64_t VB_BRIDGE_DMA0_COMMAND = regblock::RB_REG_DMA_COMMAND;
inline constexpr std::uint64_t VB_BRIDGE_DMA1_COMMAND = regblock::RB_REG_DMA_COMMAND + 1;
// The interrupt enables the firmware load writes: PCI, board line, DMA channel 1.
inline constexpr std::uint32_t VB_BRIDGE_INT_ENABLES
    = regblock::RB_INT_PCI_ENABLE | regblock::RB_INT_BOARD_ENABLE | regblock::RB_INT_DMA1_ENABLE;
static_assert(VB_BRIDGE_INT_ENABLES == 0x80900);

// ---- window 1: the board's registers
inline constexpr std::uint64_t VB_REG_CONTROL = 0x0000; // FPGA control; indicator fields (x86)
inline constexpr std::uint32_t VB_CONTROL_START = 0x40000000; // written once the FPGA is configured
inline constexpr std::uint64_t VB_REG_IO_EVENTS = 0x0800; // input/output-line events, write back to take
inline constexpr std::uint64_t VB_REG_INT_STATUS = 0x1000; // the OR of the causes below
inline constexpr std::uint32_t VB_INT_LOCAL_BUS0 = 1u << 12; // target 0 answers (armed and ready)
inline constexpr std::uint32_t VB_INT_LOCAL_BUS1 = 1u << 13; // target 1 answers
inline constexpr std::uint32_t VB_INT_IO_LINES = 1u << 14; // VB_REG_IO_EVENTS not 0
inline constexpr std::uint32_t VB_INT_GROUP_STOP = 1u << 15; // VB_REG_GROUP_STOP not 0
inline constexpr std::uint32_t VB_INT_FRAME = 1u << 16; // VB_REG_FRAME not 0
inline constexpr std::uint32_t VB_INT_SECONDARY = 1u << 17; // VB_REG_SECONDARY not 0
inline constexpr std::uint32_t VB_INT_PROCESSOR = 1u << 18; // VB_REG_PROCESSOR_EVENTS not 0
inline constexpr std::uint32_t VB_INT_TRANSFER = 1u << 19; // the block-write engine done (enabled)
inline constexpr std::uint32_t VB_INT_FAILURE = 1u << 24; // VB_REG_FAILURE not 0
inline constexpr std::uint32_t VB_INT_BOARD_EVENT = 1u << 25; // VB_REG_BOARD_EVENT not 0
// The hobrath board's 1-Wire ROM shares the status register (chips/OneWireRegisters.h:
// bit 26 pulled low or read, bit 27 released).
inline constexpr std::uint64_t VB_REG_IO_ENABLE = 0x1800; // enabled input/output-line events
inline constexpr std::uint64_t VB_REG_MODE = 0x2000; // the engines' mode word (row: start, stop)
inline constexpr std::uint64_t VB_REG_DESCRIPTOR_ALL = 0x3000; // descriptor control of every channel
inline constexpr std::uint64_t VB_REG_DESCRIPTOR_CONTROL0 = 0x4000; // channels 0-15, 2 bits each
inline constexpr std::uint64_t VB_REG_DESCRIPTOR_CONTROL1 = 0x4800; // channels 16-31
inline constexpr std::uint64_t VB_REG_SECONDARY = 0x5000; // channel secondary events, write back
inline constexpr std::uint64_t VB_REG_FRAME = 0x6000; // channel frame events, write back
inline constexpr std::uint64_t VB_REG_IDLE_POINTER = 0x7000; // where the idle descriptor lies
inline constexpr std::uint64_t VB_REG_FIRST_DESCRIPTOR = 0x8000; // + 16 ch
// The block-write engine (bwe: 0x9000 request, 0x9800 status bit 16, 0xA000 address,
// 0xB000 length; its data port is window 2's offset 0).
inline constexpr std::uint64_t VB_REG_FIFO_STATUS = 0xD000; // the command FIFO took the block
inline constexpr std::uint32_t VB_FIFO_TAKEN = 0x1;
inline constexpr std::uint64_t VB_REG_FIFO_FLUSH = VB_REG_DESCRIPTOR_CONTROL0; // read once after a block
inline constexpr std::uint64_t VB_REG_GROUP_STOP = 0xE800; // channel-group stop requests, write back
// The local bus: one request register shared with the PSoC's programming lines, one
// status register, a data register per target. Target 1 is the PSoC.
inline constexpr std::uint64_t VB_REG_LOCAL_BUS_REQUEST = 0x10000;
inline constexpr std::uint32_t VB_LOCAL_BUS_ASK[2] = { 0x1, 0x100 }; // raise the target's cause while ready
inline constexpr std::uint32_t VB_LOCAL_BUS_ACK[2] = { 0x2, 0x200 }; // drop it
inline constexpr std::uint32_t VB_PSOC_PROGRAM = 0x400; // the PSoC held, its pins to the ISSP lines
inline constexpr std::uint32_t VB_PSOC_RUN = 0x800; // the PSoC runs its firmware
inline constexpr std::uint64_t VB_REG_LOCAL_BUS_STATUS = 0x11000;
inline constexpr std::uint32_t VB_LOCAL_BUS_READY[2] = { 0x1, 0x100 }; // written back: clear ready
inline constexpr std::uint64_t VB_REG_LOCAL_BUS_DATA[2] = { 0x12000, 0x13000 };
inline constexpr std::uint32_t VB_INT_LOCAL_BUS[2] = { VB_INT_LOCAL_BUS0, VB_INT_LOCAL_BUS1 };
inline constexpr std::uint32_t VB_LOCAL_BUS_PSOC_ID = 0xC1020000; // answers the PSoC's firmware id
inline constexpr std::uint64_t VB_REG_END_REQUEST = 0x15000; // channel end requests, write back
inline constexpr std::uint64_t VB_REG_RUN_CONTROL0 = 0x16000; // channels 0-15, 2 bits each
inline constexpr std::uint64_t VB_REG_RUN_CONTROL1 = 0x16800; // channels 16-31
inline constexpr std::uint64_t VB_REG_STOPPED = 0x17000; // bit ch: the channel is stopped
inline constexpr std::uint64_t VB_REG_STOPPED_HIGH = 0x17800; // x86: channels 32-47
inline constexpr std::uint64_t VB_REG_RUN_CONTROL_HIGH = 0x18000; // x86: channels 32-47
inline constexpr std::uint64_t VB_REG_FAILURE = 0x19000; // acquisition failures, write back
inline constexpr std::uint64_t VB_REG_BOARD_EVENT = 0x1A000; // board events, write back
inline constexpr std::uint64_t VB_REG_LOCAL_BUS_CHECK = 0x1B000; // reads 0x55AAxxxx on a sound bus
inline constexpr std::uint32_t VB_LOCAL_BUS_CHECK_MARK = 0x55AA0000;
inline constexpr std::uint64_t VB_REG_LOOPBACK = 0x1C000; // reads back what was written
inline constexpr std::uint64_t VB_REG_PROCESSOR_EVENTS = 0x1E000; // processor control; events, write back
inline constexpr std::uint64_t VB_REG_COMMAND_FIFO = 0x20000; // the command FIFO's data port
inline constexpr std::uint32_t VB_COMMAND_FIFO_WORDS = 256; // its depth
inline constexpr std::uint32_t VB_COMMAND_FIFO_BYTES = 4 * VB_COMMAND_FIFO_WORDS;
// The FPGA's configuration data port (firmware entries name it) and, once configured,
// its design id (where they read done).
inline constexpr std::uint64_t VB_REG_CONFIG_DATA = 0x3C000;
inline constexpr std::uint64_t VB_REG_DESIGN_ID = 0x3D000;

// A 2-bit run- or descriptor-control field: start/load, stop/disable. The stop word
// writes the stop code into every field of a register.
inline constexpr std::uint32_t VB_FIELD_START = 1;
inline constexpr std::uint32_t VB_FIELD_STOP = 2;
inline constexpr std::uint32_t VB_STOP_ALL = 0xAAAAAAAA;
// x86: the descriptor control of channels 32-47's four groups in VB_REG_DESCRIPTOR_ALL.
inline constexpr std::uint32_t VB_STOP_GROUPS = 0x2A8;

// Board memory: descriptors and blocks at local addresses from this base.
inline constexpr std::uint32_t VB_BOARD_MEMORY_BASE = 0x40000000;
inline constexpr std::uint32_t VB_DESCRIPTOR_BYTES = 16;
// A block transfer moves at most this much while more remains; the last piece is whole.
inline constexpr std::uint32_t VB_TRANSFER_PIECE = 0xFFFC;
inline constexpr std::uint32_t VB_TRANSFER_PIECE_LIMIT = 0x10000;

// The PCI ids are this installation's own, the device ids the boards' own.
inline constexpr std::uint16_t VB_VENDOR_ID = 0x1D9C;
inline constexpr std::uint16_t VB_SUBSYSTEM_VENDOR_ID = 0x1D9C;
inline constexpr std::uint16_t VB_SUBSYSTEM_ID = 0x0042;

// One driver build: what differs between the 64-bit reference build and the older
// 32-bit one. The driver names are also the module list beside this header
// (modules.txt), which the build reads and the build tests check against the rows.
struct BuildRow {
    std::string_view driver; // the module: device and link prefix in lower case
    const char* messagePrefix; // "WISPEL.SYS: "
    const char16_t* deviceName; // "\Device\Wispel", the board index follows
    const char16_t* linkName; // "\DosDevices\Wispel"
    const char16_t* parametersKey; // its service's Parameters key
    std::uint16_t deviceId; // the boards it serves
    std::uint32_t channels; // channel records: 32, or 48 with channels 32-47
    std::uint32_t descriptorSlots; // 16-byte slots of board memory
    std::uint32_t reservedSlots; // the idle descriptor (and the completion ones)
    bool stopsHighChannels; // the stop also writes VB_REG_RUN_CONTROL_HIGH and the groups
    std::uint32_t modeStart; // VB_REG_MODE once configured
    std::uint32_t modeStop; // VB_REG_MODE at the stop
    bool loopbackCheck; // the local-bus check walks VB_REG_LOOPBACK's bits first
    bool indicators; // sets the indicator fields of VB_REG_CONTROL
    bool bootsProcessors; // boots the video processors itself
    bool readsBoardId; // 0x800 reads the 1-Wire ROM (else it fails)
    bool plainSelector; // 0xC1A also takes the processor number without bit 31
};

inline constexpr BuildRow VB_BUILDS[] = {
    {
        .driver = "wispel",
        .messagePrefix = "WISPEL.SYS: ",
        .deviceName = u"\\Device\\Wispel",
        .linkName = u"\\DosDevices\\Wispel",
        .parametersKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Wispel\\Parameters",
        .deviceId = 0x0201,
        .channels = 32,
        .descriptorSlots = 0x200000,
        .reservedSlots = 1,
        .stopsHighChannels = false,
        .modeStart = 0x10000,
        .modeStop = 0x20000,
        .loopbackCheck = false,
        .indicators = false,
        .bootsProcessors = false,
        .readsBoardId = false,
        .plainSelector = false,
    },
    {
        .driver = "hobrath",
        .messagePrefix = "HOBRATH.SYS: ",
        .deviceName = u"\\Device\\Hobrath",
        .linkName = u"\\DosDevices\\Hobrath",
        .parametersKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Hobrath\\Parameters",
        .deviceId = 0x0204,
        .channels = 48,
        .descriptorSlots = 0x70000,
        .reservedSlots = 5,
        .stopsHighChannels = true,
        .modeStart = 0x10001,
        .modeStop = 0x20002,
        .loopbackCheck = true,
        .indicators = true,
        .bootsProcessors = true,
        .readsBoardId = true,
        .plainSelector = true,
    },
};
inline constexpr std::size_t VB_BUILD_COUNT = sizeof VB_BUILDS / sizeof VB_BUILDS[0];

// A build's board memory in bytes: its descriptor slots.
constexpr std::uint64_t BoardMemoryBytes(const BuildRow& row)
{
    return std::uint64_t { row.descriptorSlots } * VB_DESCRIPTOR_BYTES;
}

constexpr bool BuildsConsistent()
{
    for (const BuildRow& a : VB_BUILDS) {
        if (a.channels != 32 && a.channels != 48)
            return false;
        if ((a.channels > 32) != a.stopsHighChannels || a.reservedSlots == 0)
            return false;
        for (const BuildRow& b : VB_BUILDS)
            if (&a != &b && (a.driver == b.driver || a.deviceId == b.deviceId))
                return false;
    }
    return true;
}
static_assert(BuildsConsistent(), "a build row contradicts itself or repeats another's name or ids");

// The row of a driver name; null when no build has it.
constexpr const BuildRow* FindBuild(std::string_view driver)
{
    for (const BuildRow& row : VB_BUILDS)
        if (row.driver == driver)
            return &row;
    return nullptr;
}

} // namespace vbr
