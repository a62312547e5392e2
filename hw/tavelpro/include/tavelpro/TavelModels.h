// The Tavel boards as their driver and their simulation both see them: the six models'
// rows (type code, names, decoders, connectors, ids, straps, pins, I2C addresses), the
// I2C addresses every board shares and the configuration EEPROM's layout. The boards
// carry Bt878 decoders (chips/Bt878Registers.h); every decoder is a PCI function of
// its own, and the four-decoder models put theirs at devices 0..3 of one bus.
#pragma once

#include <chips/Bt878Registers.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavel {

// Board type codes: a bit each, as the driver library reads them (0xC01).
inline constexpr std::uint32_t TAVEL_TYPE_TAVEL = 1;
inline constexpr std::uint32_t TAVEL_TYPE_TP2 = 4;
inline constexpr std::uint32_t TAVEL_TYPE_TP3I = 16;
inline constexpr std::uint32_t TAVEL_TYPE_TP3I_OTHER = 32; // detected, but no model serves it
inline constexpr std::uint32_t TAVEL_TYPE_OMBREL = 512;
inline constexpr std::uint32_t TAVEL_TYPE_BRISEL4 = 1024;
inline constexpr std::uint32_t TAVEL_TYPE_VASKEL = 4096;
inline constexpr std::uint32_t TAVEL_TYPE_NOT_READY = 8192; // 0xC01's answer for a board not ready

inline constexpr unsigned TAVEL_MAX_DECODERS = 4;
inline constexpr unsigned TAVEL_MAX_BOARDS = 16;

// Subsystem vendor of the models told by their subsystem id; the others answer the
// chip maker's and are told apart on the I2C bus.
inline constexpr std::uint16_t TAVEL_SUBSYSTEM_VENDOR = 0x1A7C;

// I2C devices every board may carry (7-bit addresses).
inline constexpr std::uint8_t TAVEL_I2C_EEPROM = 0x50; // the configuration EEPROM
inline constexpr std::uint8_t TAVEL_I2C_PROBE_27 = 0x27; // answers on TP2 and TP3I boards
inline constexpr std::uint8_t TAVEL_I2C_PROBE_26 = 0x26; // answers on TP3I boards (watchdog expander)
inline constexpr std::uint8_t TAVEL_I2C_REGISTER_DEVICE
    = 0x58; // register-addressed reads with a repeated start
inline constexpr std::uint8_t TAVEL_I2C_MICROCONTROLLER = 0x60; // the Vaskel's microcontroller
// The probe read of 0x26 gives a byte whose low nibble tells the third-generation
// boards apart: 0 for the TP3I, anything else for the type no model serves.
inline constexpr std::uint8_t TAVEL_PROBE_26_OTHER_NIBBLE = 0x0F;
// The TP3I's expander at 0x28, written once when its video input attaches.
inline constexpr std::uint8_t TAVEL_TP3I_EXPANDER_28 = 0x28;
// The Vaskel's microcontroller (TAVEL_I2C_MICROCONTROLLER): a 1-byte write selects a
// register, a read then gives its two bytes, first byte most significant.
inline constexpr std::uint8_t TAVEL_MCU_REG_EVENTS = 0; // pending line events; reading takes them
inline constexpr std::uint8_t TAVEL_MCU_REG_EVENT_MASK = 1; // written as {1, high byte, low byte}
inline constexpr std::uint8_t TAVEL_MCU_REG_VERSION = 2; // firmware version
inline constexpr std::uint16_t TAVEL_MCU_ALL_EVENTS = 0x3F3F; // every line's three event kinds
// Position 0's GPIO pin the microcontroller holds low while it has events pending.
inline constexpr std::uint32_t TAVEL_MCU_EVENT_PIN = 1u << 8;
// The I2C words of type detection, as written to the I2C register.
inline constexpr std::uint32_t TAVEL_DETECT_READ_27 = 0x4FF48FC3;
inline constexpr std::uint32_t TAVEL_DETECT_READ_26 = 0x4D0000C3;
inline constexpr std::uint32_t TAVEL_DETECT_READ_26_W3B = 0x4D0000EF;
inline constexpr std::uint32_t TAVEL_DETECT_READ_26_AGAIN = 0x4D0000DB;
// The GPIO loopback of the first model: pin 21 driven, pin 23 follows.
inline constexpr std::uint32_t TAVEL_LOOPBACK_OUT = 1u << 21;
inline constexpr std::uint32_t TAVEL_LOOPBACK_IN = 1u << 23;
// Pulsed low then high before the general-purpose interrupt is first enabled.
inline constexpr std::uint32_t TAVEL_GPIO_GPINT_ARM = 1u << 10;

// I/O modules, probed in this order; slot i sets bit i of the model flags.
inline constexpr std::uint8_t TAVEL_IO_MODULES[] = { 0x30, 0x31, 0x32, 0x33, 0x37, 0x34 };
inline constexpr std::uint8_t TAVEL_IO_MODULE_6LINE = 0x34; // the last slot: six lines
inline constexpr std::uint8_t TAVEL_IO_PROBE_4LINE = 0x51;
inline constexpr std::uint8_t TAVEL_IO_PROBE_6LINE = 0x41;
inline constexpr std::uint8_t TAVEL_IO_INIT_4LINE = 0x5F;
inline constexpr std::uint8_t TAVEL_IO_INIT_6LINE = 0x7F;
inline constexpr std::uint32_t TAVEL_FLAG_16_CONNECTORS = 0x40; // TP3I with the 16-input extension

// The TP3I's connector extensions: each acknowledging {0xFC, 0xFF} adds 4 connectors,
// in this order, stopping at the first that does not; with none, {0x00, 0xF9}
// acknowledged at the 16-input address makes 16.
inline constexpr std::uint8_t TAVEL_TP3I_EXTENSIONS[] = { 0x20, 0x21, 0x22 };
inline constexpr std::uint8_t TAVEL_TP3I_EXTENSION16 = 0x24;
// Addresses the TP3I registers for masked writes.
inline constexpr std::uint8_t TAVEL_TP3I_SHADOWED[] = { 0x27, 0x20, 0x21, 0x22, 0x24 };

// The configuration EEPROM (256 bytes at TAVEL_I2C_EEPROM).
inline constexpr std::uint32_t TAVEL_EEPROM_SIZE = 256;
inline constexpr std::uint32_t TAVEL_EEPROM_WRITABLE = 248; // bytes 0..247 may be written by clients
inline constexpr std::uint32_t TAVEL_EEPROM_MAGIC_OFFSET = 0;
inline constexpr std::uint32_t TAVEL_EEPROM_MAGIC = 0xEE000003;
inline constexpr std::uint32_t TAVEL_EEPROM_MAGIC_VASKEL = 0xFFFFFFFF;
inline constexpr std::uint32_t TAVEL_EEPROM_SERIAL = 16; // u32 serial number
inline constexpr std::uint32_t TAVEL_EEPROM_NAME = 20; // 16 bytes, the board's name
inline constexpr std::uint32_t TAVEL_EEPROM_NAME_LENGTH = 16;
inline constexpr std::uint32_t TAVEL_EEPROM_WATCHDOG = 180; // u32 initial watchdog mode
inline constexpr std::uint32_t TAVEL_EEPROM_CHECKSUM = 248; // XOR of the dwords at 0..244
// The I2C rates the EEPROM is read at again when the first reading does not validate.
inline constexpr std::uint32_t TAVEL_EEPROM_SLOW_RATE = 137500;
inline constexpr std::uint32_t TAVEL_EEPROM_RESTORED_RATE = 2062500;

// How a model tells its decoders' straps apart (the driver's checks; the rows give
// what each position shows).
enum class StrapCheck : std::uint8_t {
    None, // the board is taken as it comes
    Brisel, // the primary decoder shows TAVEL_BRISEL_STRAPS under TAVEL_BRISEL_STRAP_MASK
    Ombrel, // bits 14 and 15 equal, bits 16/17 by position
    Vaskel, // bits 14..17 = 0b0010, position = 2 x bit 22 + bit 23
};
// Before the straps are read these GPIO pins are made inputs: GPIO_OUT_EN &= this.
inline constexpr std::uint32_t TAVEL_STRAP_INPUTS = 0xFF3C3FFF;

// How the board identifier is obtained.
enum class BoardIdSource : std::uint8_t { OneWire, Serial, VaskelSerial };

// The video input object of each decoder: how it routes connectors and tells fields.
enum class VideoInputKind : std::uint8_t {
    Single, // one connector; the field from the chip's status
    Tp2, // connectors on expander 0x27, fields synchronised on GPINT
    Tp3i, // connectors on the expanders 0x20..0x24 and 0x27, fields from expander 0x26
    GpioPulse, // connector latched on the board's multiplexer by a GPIO strobe (Ombrel)
    Multiplexer, // connector by the decoder's own input multiplexer (Brisel 4, Vaskel)
};

// One board model. `straps[p]` is what the decoder at position p shows on its strap
// pins (`strapPins`); `subsystemIds[p]` the subsystem id it answers.
struct ModelRow {
    std::uint32_t typeCode;
    std::string_view className; // "CTavelCard"
    std::string_view deviceName; // "TavelCard": the board device's name before its counter
    std::string_view infoFormat; // FormatInfoText: serial, connectors, name
    unsigned decoders; // 1, or 4 at PCI devices 0..3 of one bus
    unsigned connectors; // before extensions are counted
    std::uint16_t subsystemVendorId;
    std::uint16_t subsystemIds[TAVEL_MAX_DECODERS];
    StrapCheck strapCheck;
    std::uint32_t strapPins;
    std::uint32_t straps[TAVEL_MAX_DECODERS];
    BoardIdSource idSource;
    std::uint32_t oneWirePin; // GPIO mask of the silicon id's line, 0 for none
    unsigned oneWirePosition; // the decoder whose GPIO carries it
    bool probe27; // answers at 0x27 (type detection)
    bool probe26; // answers at 0x26 (type detection)
    bool gpioLoopback; // pin 23 follows pin 21 (type detection of the first model)
    bool extensions; // connector extensions on I2C (TP3I)
    bool extensionStraps; // connector groups on GPIO bits 4..2 of position 2 (Ombrel)
    bool ioModules; // I/O modules probed on I2C
    unsigned ioModulePosition;
    std::uint32_t i2cRate; // set at start, 0 for the default
    std::uint32_t watchdogInterval; // 0: none
    bool watchdog;
    VideoInputKind videoInput;
    bool lineEvents; // a microcontroller at 0x60 reports I/O line events by GPINT
};

inline constexpr std::uint32_t TAVEL_ONEWIRE_NONE = 0xFFFFFFFF; // the reader's mask without a line

// The strap values of the checks.
inline constexpr std::uint32_t TAVEL_BRISEL_STRAP_MASK = 0x00C3C000;
inline constexpr std::uint32_t TAVEL_BRISEL_STRAPS = 0x00004000;
inline constexpr std::uint32_t TAVEL_OMBREL_STRAP_MASK = 0x00C30000;
inline constexpr std::uint32_t TAVEL_OMBREL_PAIR = 0x0000C000; // bits 14 and 15: equal
inline constexpr std::uint32_t TAVEL_OMBREL_FIRST = 0x00C00000;
inline constexpr std::uint32_t TAVEL_OMBREL_MIDDLE_A = 0x00C20000;
inline constexpr std::uint32_t TAVEL_OMBREL_MIDDLE_B = 0x00C10000;
inline constexpr std::uint32_t TAVEL_OMBREL_LAST = 0x00C30000;
inline constexpr std::uint32_t TAVEL_VASKEL_STRAP_MASK = 0x0003C000;
inline constexpr std::uint32_t TAVEL_VASKEL_STRAPS = 0x00008000;
inline constexpr std::uint32_t TAVEL_VASKEL_POSITION_HIGH = 1u << 22; // weight 2
inline constexpr std::uint32_t TAVEL_VASKEL_POSITION_LOW = 1u << 23; // weight 1
// Ombrel connector groups: position 2's GPIO bits 4, 3, 2, each clear one adds 4.
inline constexpr unsigned TAVEL_OMBREL_GROUP_FIRST_BIT = 4;
inline constexpr unsigned TAVEL_OMBREL_GROUP_LAST_BIT = 2;
inline constexpr unsigned TAVEL_CONNECTOR_STEP = 4;

// The subsystem id of the chip maker's own boards: ours tell themselves by I2C.
inline constexpr std::uint16_t TAVEL_CHIP_SUBSYSTEM_VENDOR = bt878::BT878_VENDOR_ID;

inline constexpr ModelRow TAVEL_MODELS[] = {
    {
        .typeCode = TAVEL_TYPE_TAVEL,
        .className = "CTavelCard",
        .deviceName = "TavelCard",
        .infoFormat = "Type: Tavel, s/n: %05d, ConnectorCount: %2d, Name: %s\n",
        .decoders = 1,
        .connectors = 3,
        .subsystemVendorId = TAVEL_CHIP_SUBSYSTEM_VENDOR,
        .subsystemIds = { 0x0001, 0, 0, 0 },
        .strapCheck = StrapCheck::None,
        .strapPins = 0,
        .straps = { 0, 0, 0, 0 },
        .idSource = BoardIdSource::OneWire,
        .oneWirePin = 1u << 20,
        .oneWirePosition = 0,
        .probe27 = false,
        .probe26 = false,
        .gpioLoopback = true,
        .extensions = false,
        .extensionStraps = false,
        .ioModules = false,
        .ioModulePosition = 0,
        .i2cRate = 0,
        .watchdogInterval = 0,
        .watchdog = false,
        .videoInput = VideoInputKind::Single,
        .lineEvents = false,
    },
    {
        .typeCode = TAVEL_TYPE_TP2,
        .className = "CTP2Card",
        .deviceName = "TP2Card",
        .infoFormat = "Type: Tavel Pro 2, s/n: %05d, ConnectorCount: %2d  Name: %s\n",
        .decoders = 1,
        .connectors = 4,
        .subsystemVendorId = TAVEL_CHIP_SUBSYSTEM_VENDOR,
        .subsystemIds = { 0x0004, 0, 0, 0 },
        .strapCheck = StrapCheck::None,
        .strapPins = 0,
        .straps = { 0, 0, 0, 0 },
        .idSource = BoardIdSource::OneWire,
        .oneWirePin = 1u << 0,
        .oneWirePosition = 0,
        .probe27 = true,
        .probe26 = false,
        .gpioLoopback = false,
        .extensions = false,
        .extensionStraps = false,
        .ioModules = false,
        .ioModulePosition = 0,
        .i2cRate = 400000,
        .watchdogInterval = 0,
        .watchdog = false,
        .videoInput = VideoInputKind::Tp2,
        .lineEvents = false,
    },
    {
        .typeCode = TAVEL_TYPE_TP3I,
        .className = "CTP3ICard",
        .deviceName = "TP3ICard",
        .infoFormat = "Type: Tavel Pro 3I, s/n: %05d, ConnectorCount: %2d, Name: %s\n",
        .decoders = 1,
        .connectors = 4,
        .subsystemVendorId = TAVEL_CHIP_SUBSYSTEM_VENDOR,
        .subsystemIds = { 0x0010, 0, 0, 0 },
        .strapCheck = StrapCheck::None,
        .strapPins = 0,
        .straps = { 0, 0, 0, 0 },
        .idSource = BoardIdSource::OneWire,
        .oneWirePin = 1u << 23,
        .oneWirePosition = 0,
        .probe27 = true,
        .probe26 = true,
        .gpioLoopback = false,
        .extensions = true,
        .extensionStraps = false,
        .ioModules = true,
        .ioModulePosition = 0,
        .i2cRate = 400000,
        .watchdogInterval = 133,
        .watchdog = true,
        .videoInput = VideoInputKind::Tp3i,
        .lineEvents = false,
    },
    {
        .typeCode = TAVEL_TYPE_OMBREL,
        .className = "COmbrelCard",
        .deviceName = "OmbrelCard",
        .infoFormat = "Type: Tavel Ombrel, s/n: %05d, ConnectorCount: %2d, Name: %s\n",
        .decoders = 4,
        .connectors = 4,
        .subsystemVendorId = TAVEL_SUBSYSTEM_VENDOR,
        .subsystemIds = { 0x0105, 0x0106, 0x0107, 0x0108 },
        .strapCheck = StrapCheck::Ombrel,
        .strapPins = TAVEL_OMBREL_STRAP_MASK | TAVEL_OMBREL_PAIR,
        .straps = { TAVEL_OMBREL_FIRST, TAVEL_OMBREL_MIDDLE_A, TAVEL_OMBREL_MIDDLE_B, TAVEL_OMBREL_LAST },
        .idSource = BoardIdSource::OneWire,
        .oneWirePin = 1u << 6,
        .oneWirePosition = 3,
        .probe27 = false,
        .probe26 = false,
        .gpioLoopback = false,
        .extensions = false,
        .extensionStraps = true,
        .ioModules = true,
        .ioModulePosition = 3,
        .i2cRate = 0,
        .watchdogInterval = 300,
        .watchdog = true,
        .videoInput = VideoInputKind::GpioPulse,
        .lineEvents = false,
    },
    {
        .typeCode = TAVEL_TYPE_BRISEL4,
        .className = "CBrisel4Card",
        .deviceName = "Brisel4Card",
        .infoFormat = "Type: Brisel 4, s/n: %05d, ConnectorCount: %2d  Name: %s\n",
        .decoders = 1,
        .connectors = 4,
        .subsystemVendorId = TAVEL_SUBSYSTEM_VENDOR,
        .subsystemIds = { 0x1001, 0, 0, 0 },
        .strapCheck = StrapCheck::Brisel,
        .strapPins = TAVEL_BRISEL_STRAP_MASK,
        .straps = { TAVEL_BRISEL_STRAPS, 0, 0, 0 },
        .idSource = BoardIdSource::Serial,
        .oneWirePin = 0,
        .oneWirePosition = 0,
        .probe27 = false,
        .probe26 = false,
        .gpioLoopback = false,
        .extensions = false,
        .extensionStraps = false,
        .ioModules = false,
        .ioModulePosition = 0,
        .i2cRate = 0,
        .watchdogInterval = 0,
        .watchdog = false,
        .videoInput = VideoInputKind::Multiplexer,
        .lineEvents = false,
    },
    {
        .typeCode = TAVEL_TYPE_VASKEL,
        .className = "CVaskelCard",
        .deviceName = "VaskelCard",
        .infoFormat = "Type: Tavel Vaskel, s/n: %05d, ConnectorCount: %2d, Name: %s\n",
        .decoders = 4,
        .connectors = 20,
        .subsystemVendorId = TAVEL_SUBSYSTEM_VENDOR,
        .subsystemIds = { 0x0401, 0x0402, 0x0403, 0x0404 },
        .strapCheck = StrapCheck::Vaskel,
        .strapPins = TAVEL_VASKEL_STRAP_MASK | TAVEL_VASKEL_POSITION_HIGH | TAVEL_VASKEL_POSITION_LOW,
        .straps = { TAVEL_VASKEL_STRAPS, TAVEL_VASKEL_STRAPS | TAVEL_VASKEL_POSITION_LOW,
            TAVEL_VASKEL_STRAPS | TAVEL_VASKEL_POSITION_HIGH,
            TAVEL_VASKEL_STRAPS | TAVEL_VASKEL_POSITION_HIGH | TAVEL_VASKEL_POSITION_LOW },
        .idSource = BoardIdSource::VaskelSerial,
        .oneWirePin = 0,
        .oneWirePosition = 0,
        .probe27 = false,
        .probe26 = false,
        .gpioLoopback = false,
        .extensions = false,
        .extensionStraps = false,
        .ioModules = false,
        .ioModulePosition = 0,
        .i2cRate = 100000,
        .watchdogInterval = 300,
        .watchdog = false,
        .videoInput = VideoInputKind::Multiplexer,
        .lineEvents = true,
    },
};
inline constexpr std::size_t TAVEL_MODEL_COUNT = sizeof TAVEL_MODELS / sizeof TAVEL_MODELS[0];

// The Vaskel's board identifier from its serial number: a fixed one-to-one mapping
// (the low word alone already tells every serial apart), top bytes fixed.
inline constexpr std::uint32_t TAVEL_VASKEL_ID_LOW_KEY = 0x7A5C3E91;
inline constexpr std::uint32_t TAVEL_VASKEL_ID_HIGH_TAG = 0x56410000;
inline constexpr std::uint32_t TAVEL_VASKEL_ID_HIGH_KEY = 0xA5C3;
struct BoardId {
    std::uint32_t low;
    std::uint32_t high;
};
constexpr BoardId VaskelBoardId(std::uint32_t serial)
{
    return { serial ^ TAVEL_VASKEL_ID_LOW_KEY,
        TAVEL_VASKEL_ID_HIGH_TAG | ((serial >> 16) ^ TAVEL_VASKEL_ID_HIGH_KEY) };
}
constexpr std::uint32_t VaskelSerialOf(const BoardId& id)
{
    return id.low ^ TAVEL_VASKEL_ID_LOW_KEY;
}
static_assert(VaskelSerialOf(VaskelBoardId(12345)) == 12345);
static_assert(VaskelBoardId(1).low != VaskelBoardId(2).low);

// What a position's straps say under its model's check (the driver's `Detect`, one
// decoder at a time; the sim shows the row's straps).
constexpr bool StrapsPass(const ModelRow& row, unsigned position, std::uint32_t gpio)
{
    switch (row.strapCheck) {
    case StrapCheck::None:
        return true;
    case StrapCheck::Brisel:
        return (gpio & TAVEL_BRISEL_STRAP_MASK) == TAVEL_BRISEL_STRAPS;
    case StrapCheck::Ombrel: {
        const bool pairEqual = ((gpio >> 14) & 1) == ((gpio >> 15) & 1);
        const std::uint32_t straps = gpio & TAVEL_OMBREL_STRAP_MASK;
        if (!pairEqual)
            return false;
        if (position == 0)
            return straps == TAVEL_OMBREL_FIRST;
        if (position == 3)
            return straps == TAVEL_OMBREL_LAST;
        return straps == TAVEL_OMBREL_MIDDLE_A || straps == TAVEL_OMBREL_MIDDLE_B;
    }
    case StrapCheck::Vaskel: {
        const unsigned shown = ((gpio & TAVEL_VASKEL_POSITION_HIGH) ? 2u : 0u)
            + ((gpio & TAVEL_VASKEL_POSITION_LOW) ? 1u : 0u);
        return (gpio & TAVEL_VASKEL_STRAP_MASK) == TAVEL_VASKEL_STRAPS && shown == position;
    }
    }
    return false;
}

constexpr bool RowConsistent(const ModelRow& row)
{
    if (row.decoders != 1 && row.decoders != TAVEL_MAX_DECODERS)
        return false;
    if (row.oneWirePosition >= row.decoders || row.ioModulePosition >= row.decoders)
        return false;
    if ((row.oneWirePin & ~bt878::BT878_GPIO_MASK) != 0)
        return false;
    // The subsystem-id models are the ones the chip's own ids do not tell.
    if ((row.subsystemVendorId == TAVEL_SUBSYSTEM_VENDOR) == (row.probe27 || row.gpioLoopback))
        return false;
    if (row.probe26 && !row.probe27)
        return false;
    for (unsigned p = 0; p < row.decoders; ++p) {
        if (row.subsystemIds[p] == 0 || !StrapsPass(row, p, row.straps[p]))
            return false;
        if ((row.straps[p] & ~row.strapPins) != 0)
            return false;
    }
    if (row.watchdog && row.watchdogInterval == 0)
        return false;
    return true;
}

constexpr bool RowsConsistent()
{
    for (const ModelRow& row : TAVEL_MODELS)
        if (!RowConsistent(row))
            return false;
    for (const ModelRow& a : TAVEL_MODELS)
        for (const ModelRow& b : TAVEL_MODELS)
            if (&a != &b && (a.typeCode == b.typeCode || a.deviceName == b.deviceName))
                return false;
    return true;
}
static_assert(RowsConsistent(), "a model row contradicts itself or repeats another's type or name");

// The row of a type code; null when no model has it.
constexpr const ModelRow* FindModel(std::uint32_t typeCode)
{
    for (const ModelRow& row : TAVEL_MODELS)
        if (row.typeCode == typeCode)
            return &row;
    return nullptr;
}

// The type a subsystem id tells, 0 when it tells none (the board is then probed on I2C).
constexpr std::uint32_t TypeFromSubsystem(std::uint16_t subsystemVendorId, std::uint16_t subsystemId)
{
    if (subsystemVendorId != TAVEL_SUBSYSTEM_VENDOR)
        return 0;
    if (subsystemId >= 0x105 && subsystemId <= 0x108)
        return TAVEL_TYPE_OMBREL;
    if (subsystemId == 0x1001)
        return TAVEL_TYPE_BRISEL4;
    if (subsystemId >= 0x401 && subsystemId <= 0x404)
        return TAVEL_TYPE_VASKEL;
    return 0;
}
constexpr bool SubsystemsTellTheirRows()
{
    for (const ModelRow& row : TAVEL_MODELS)
        for (unsigned p = 0; p < row.decoders; ++p)
            if (TypeFromSubsystem(row.subsystemVendorId, row.subsystemIds[p])
                != (row.subsystemVendorId == TAVEL_SUBSYSTEM_VENDOR ? row.typeCode : 0))
                return false;
    return true;
}
static_assert(SubsystemsTellTheirRows(), "a row's subsystem id tells another type");

} // namespace tavel
