// The first-generation Camera Link board as its driver and its simulation both see it:
// the three windows, the board register window's offsets and bits, descriptor memory,
// and the rows of its builds and models. The bridge (window 0) is the register block:
// its offsets and bits are regblock's, chips/BusBridgeRegisters.h; the board write
// engine talks the ask/ready protocol of chips/BlockWriteRegisters.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace fx1g {

// Windows: 0 the bridge's registers, 1 the board register window, 2 the data port.
inline constexpr unsigned FX1G_WINDOW_BRIDGE = 0;
inline constexpr unsigned FX1G_WINDOW_REGISTERS = 1;
inline constexpr unsigned FX1G_WINDOW_DATA = 2;
inline constexpr unsigned FX1G_WINDOW_COUNT = 3;
inline constexpr std::uint64_t FX1G_WINDOW0_SIZE = 0x100;
inline constexpr std::uint64_t FX1G_WINDOW1_SIZE = 0x40000;
inline constexpr std::uint64_t FX1G_WINDOW2_SIZE = 0x1000;

// What the bridge is given when the FPGA came up (window 0, regblock offsets).
inline constexpr std::uint32_t FX1G_BRIDGE_DMA0_MODE = 0x293C3; // DMA channel 0's chained walk
inline constexpr std::uint32_t FX1G_BRIDGE_DMA1_MODE = 0x203C3; // DMA channel 1's descriptor copy
inline constexpr std::uint32_t FX1G_BRIDGE_THRESHOLDS = 0x30030660;
// Bridge control bits the reset sets besides the pulse (general outputs 18 and 19).
inline constexpr std::uint32_t FX1G_BRIDGE_OUTPUTS = (1u << 18) | (1u << 19);

// Board register window (window 1). Live only once the FPGA is configured; before,
// only FX1G_REG_CONFIG_PORT answers.
inline constexpr std::uint64_t FX1G_REG_CONTROL = 0x0000; // board control and event routing
inline constexpr std::uint32_t FX1G_CONTROL_START = 0x40000000; // written once configured, then ...
inline constexpr std::uint32_t FX1G_CONTROL_RUN = 0x1001; // ... this, 20 ms later
inline constexpr std::uint32_t FX1G_CONTROL_STOP = 0x82082; // written when the board is removed
// Event source s: FX1G_SOURCE_CONNECT/DISCONNECT at bit 6s of FX1G_REG_CONTROL, and
// FX1G_SOURCE2_CONNECT/DISCONNECT at bit 16s of FX1G_REG_EVENT_ROUTING.
inline constexpr unsigned FX1G_SOURCE_SHIFT = 6;
inline constexpr std::uint32_t FX1G_SOURCE_CONNECT = 0x10;
inline constexpr std::uint32_t FX1G_SOURCE_DISCONNECT = 0x20;
inline constexpr unsigned FX1G_SOURCE2_SHIFT = 16;
inline constexpr std::uint32_t FX1G_SOURCE2_CONNECT = 0x4555;
inline constexpr std::uint32_t FX1G_SOURCE2_DISCONNECT = 0x8AAA;
// Line control: the 1-Wire line (chips/OneWireRegisters.h) and the serial ports' masks.
inline constexpr std::uint64_t FX1G_REG_LINE_CONTROL = 0x1000;
inline constexpr std::uint32_t FX1G_LINE_SERIAL0_MASK = 0x80000000; // the interrupt routine's port 0 step
inline constexpr std::uint32_t FX1G_LINE_SERIAL1_MASK = 0x20000000; // ... port 1's
inline constexpr std::uint64_t FX1G_REG_CHANNEL_CONTROL = 0x2000; // ten bits per channel
inline constexpr unsigned FX1G_CHANNEL_BITS = 10;
inline constexpr std::uint32_t FX1G_CHANNEL_RUN = 0x100; // of a channel's ten bits
inline constexpr std::uint32_t FX1G_CHANNEL_STOP = 0x200;
// Both channels stopped (the removal's write).
inline constexpr std::uint32_t FX1G_CHANNELS_STOP
    = FX1G_CHANNEL_STOP | FX1G_CHANNEL_STOP << FX1G_CHANNEL_BITS;
// Written once configured: DMA channel 0 already running, or being started.
inline constexpr std::uint32_t FX1G_CHANNEL_CONTROL_RESUME = 0x1000000;
inline constexpr std::uint32_t FX1G_CHANNEL_CONTROL_IDLE = 0x400000;
inline constexpr std::uint64_t FX1G_REG_INT_STATUS = 0x3000; // main interrupt status, read-only
inline constexpr std::uint32_t FX1G_INT_EVENT_GROUP = 0xFFFF; // the event word is not 0
inline constexpr std::uint32_t FX1G_INT_BOARD_WRITE = 1u << 19; // the board write engine is ready
inline constexpr std::uint32_t FX1G_INT_SERIAL0 = 1u << 20;
inline constexpr std::uint32_t FX1G_INT_SERIAL1 = 1u << 21;
inline constexpr std::uint32_t FX1G_INT_SERIAL0_DONE = 1u << 22;
inline constexpr std::uint32_t FX1G_INT_SERIAL1_DONE = 1u << 23;
inline constexpr std::uint32_t FX1G_INT_STATUS_B = 1u << 24;
inline constexpr std::uint32_t FX1G_INT_STATUS_A = 1u << 25;
// Program start, line gap and second start of channel c (+ c * FX1G_CHANNEL_STRIDE).
inline constexpr std::uint64_t FX1G_REG_PROGRAM_START = 0x4000;
inline constexpr std::uint64_t FX1G_REG_LINE_GAP = 0x4400;
inline constexpr std::uint64_t FX1G_REG_SECOND_START = 0x4800;
inline constexpr std::uint64_t FX1G_CHANNEL_STRIDE = 0x1000;
inline constexpr std::uint64_t FX1G_REG_DESCRIPTOR_BASE = 0x7000; // written D once configured
// The board write engine's registers (0x9000, 0x9800, 0xA000, 0xB000) are the ask/ready
// row of chips/BlockWriteRegisters.h.
inline constexpr std::uint64_t FX1G_REG_EVENT_ROUTING = 0x11000;
inline constexpr std::uint64_t FX1G_REG_EVENT_WORD = 0x12000; // byte s of source s; write back to clear
inline constexpr std::uint32_t FX1G_EVENT_RUN_EDGES = 0x202; // event bits that may end a run
inline constexpr std::uint64_t FX1G_REG_SERIAL1 = 0x14000; // 1 masks port 1's request, 0 lets it through
inline constexpr std::uint64_t FX1G_REG_SERIAL0 = 0x16000;
inline constexpr std::uint64_t FX1G_REG_STATUS_B = 0x19000; // written back with bit 0 set: acknowledged
inline constexpr std::uint64_t FX1G_REG_STATUS_A = 0x1A000;
inline constexpr std::uint32_t FX1G_STATUS_ACK = 0x1;
inline constexpr std::uint32_t FX1G_STATUS_CLEAR = 0xFFFFFFFE; // written, then 1, once configured
inline constexpr std::uint64_t FX1G_REG_CONFIG_PORT = 0x1B000; // one bitstream byte per write
inline constexpr std::uint64_t FX1G_REG_CHANNEL_FLAGS = 0x1C000; // + c * FX1G_CHANNEL_STRIDE
inline constexpr std::uint64_t FX1G_REG_LINE_COUNTER
    = 0x1E000; // + c * FX1G_CHANNEL_STRIDE, lines in bits 16-31
inline constexpr unsigned FX1G_LINE_COUNTER_SHIFT = 16;
inline constexpr std::uint64_t FX1G_REG_LIST_PORT = 0x20000; // register-list words, one after another
inline constexpr unsigned FX1G_CHANNELS = 2;

// Descriptor memory: 16-byte descriptors {host bus address, board address | flags,
// byte count, next}, reached at FX1G_DESCRIPTOR_BASE + 16 * index through the board
// write engine and walked by bridge DMA channel 0 from its descriptor pointer.
inline constexpr std::uint32_t FX1G_DESCRIPTOR_BASE = 0x40000000;
inline constexpr std::uint32_t FX1G_DESCRIPTOR_BYTES = 16;
inline constexpr std::uint32_t FX1G_DESCRIPTOR_ENTRIES = 0x80000; // the board's descriptor slots
// The idle descriptor (index 0): moves 16 bytes into the scratch page and links to
// itself, so a walk that finished its program parks there.
inline constexpr std::uint32_t FX1G_IDLE_BOARD_WORD = 0x40000010;
inline constexpr std::uint32_t FX1G_IDLE_BYTES = 16;
// Descriptor 0 in board memory, its bytes going to the host (regblock::RB_DESC_TO_HOST):
// bridge DMA channel 0's pointer once configured, and the idle descriptor's own link.
inline constexpr std::uint32_t FX1G_IDLE_LINK = 0x40000008;

// The limits a build's programs keep (kind B: directory pages and descriptor pages).
struct ProgramLimits {
    std::uint32_t directoryPages;
    std::uint32_t descriptorPages;
};
inline constexpr ProgramLimits FX1G_LIMITS_KIND_B = { 8, 2048 };

// One driver build: its names, registry key and messages, and what it does at start.
// The driver names are also the module list beside this header (modules.txt).
struct BuildRow {
    std::string_view driver; // the module: "fxtrunnel"
    std::string_view devicePrefix; // "\Device\" + this + board index
    std::string_view serviceKey; // the Parameters key's service name
    std::string_view messagePrefix; // the board's own messages: "FXTRUNNEL.SYS: "
    std::string_view banner; // the family's messages: "FERROX: "
    unsigned serialPorts;
    std::uint32_t mapWords; // descriptor map words of 32 slots
    ProgramLimits limits;
    // The bitstream's registry value for board types 3 and 4, and for the others.
    std::string_view valueNameCompact;
    std::string_view valueName;
    std::uint32_t bitstreamLimit; // the largest bitstream file read
    bool doneActiveHigh; // bridge control bit 17 set = configured
};

inline constexpr BuildRow FX1G_BUILDS[] = {
    {
        .driver = "fxtrunnel",
        .devicePrefix = "Trunnel",
        .serviceKey = "FxTrunnel",
        .messagePrefix = "FXTRUNNEL.SYS: ",
        .banner = "FERROX: ",
        .serialPorts = 2,
        .mapWords = 16384,
        .limits = FX1G_LIMITS_KIND_B,
        .valueNameCompact = "HARD_2_CPCI",
        .valueName = "HARD_EV",
        .bitstreamLimit = 0xA0000,
        .doneActiveHigh = true,
    },
};

// The PCI ids are the family's vendor id and a device id per model; the board type
// code follows from them. Builds tell their boards by subsystem id.
inline constexpr std::uint16_t FX1G_VENDOR_ID = 0x1D5B;

struct ModelRow {
    std::string_view name;
    std::string_view driver; // the build serving it
    std::uint16_t vendorId;
    std::uint16_t deviceId;
    std::uint16_t subsystemVendorId;
    std::uint16_t subsystemId;
    std::uint32_t typeCode; // request 0xC17's answer
};

inline constexpr ModelRow FX1G_MODELS[] = {
    { "Trunnel CPCI", "fxtrunnel", FX1G_VENDOR_ID, 0x0303, FX1G_VENDOR_ID, 0x0031, 4 },
    { "Trunnel", "fxtrunnel", FX1G_VENDOR_ID, 0x0300, FX1G_VENDOR_ID, 0x0031, 2 },
    { "Trunnel EV", "fxtrunnel", FX1G_VENDOR_ID, 0x0305, FX1G_VENDOR_ID, 0x0031, 1 },
};

// The type code of a board with these ids, as the build's start finds it.
constexpr std::uint32_t TypeCodeOf(std::uint16_t vendorId, std::uint16_t deviceId)
{
    if (vendorId == FX1G_VENDOR_ID && deviceId == 0x0303)
        return 4;
    if (vendorId == FX1G_VENDOR_ID && deviceId == 0x0300)
        return 2;
    return 1;
}

// The value naming the bitstream file of a board of `typeCode`.
constexpr std::string_view BitstreamValueName(const BuildRow& build, std::uint32_t typeCode)
{
    return typeCode == 3 || typeCode == 4 ? build.valueNameCompact : build.valueName;
}

constexpr const BuildRow* FindBuild(std::string_view driver)
{
    for (const BuildRow& row : FX1G_BUILDS)
        if (row.driver == driver)
            return &row;
    return nullptr;
}

constexpr bool HasBuild(std::string_view driver)
{
    for (const BuildRow& row : FX1G_BUILDS)
        if (row.driver == driver)
            return true;
    return false;
}

constexpr bool RowsConsistent()
{
    for (const ModelRow& model : FX1G_MODELS) {
        if (!HasBuild(model.driver) || TypeCodeOf(model.vendorId, model.deviceId) != model.typeCode)
            return false;
        for (const ModelRow& other : FX1G_MODELS)
            if (&model != &other && model.deviceId == other.deviceId)
                return false;
    }
    for (const BuildRow& build : FX1G_BUILDS)
        if (build.serialPorts < 1 || build.serialPorts > 2 || build.mapWords == 0
            || 32ull * build.mapWords > FX1G_DESCRIPTOR_ENTRIES)
            return false;
    return true;
}
static_assert(RowsConsistent(), "a first-generation row contradicts itself or another");

} // namespace fx1g
