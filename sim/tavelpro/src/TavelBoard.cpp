/*
 * Builds a board from its model row and options, wiring each simulated part to the bus or pins of
 * the decoder that carries it. The constructor does all the wiring; Plug then puts the decoders on
 * a PCI bus and Unplug takes them off. The board owns the parts, and tests reach them through
 * callbacks.
 */
#include "simtavelpro/TavelBoard.h"

#include <chips/Bt878Registers.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace simtavel {

using namespace tavel;

namespace {

void PutDword(std::uint8_t* at, std::uint32_t value)
{
    // Least significant byte first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetDword(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
        | std::uint32_t(at[3]) << 24;
}

bool Listed(const std::vector<std::uint8_t>& list, std::uint8_t address)
{
    return std::find(list.begin(), list.end(), address) != list.end();
}

// A bit of every strap check: position 0 fails each model's with it flipped.
constexpr std::uint32_t kStrapSpoiler = 1u << 14;

} // namespace

std::array<std::uint8_t, TAVEL_EEPROM_SIZE> TavelBoard::MakeEepromImage(
    std::uint32_t typeCode, std::uint32_t serial, const std::string& name, std::uint32_t watchdogMode)
{
    std::array<std::uint8_t, TAVEL_EEPROM_SIZE> image {};
    PutDword(&image[TAVEL_EEPROM_MAGIC_OFFSET],
        typeCode == TAVEL_TYPE_VASKEL ? TAVEL_EEPROM_MAGIC_VASKEL : TAVEL_EEPROM_MAGIC);
    PutDword(&image[TAVEL_EEPROM_SERIAL], serial);
    // A longer name is cut at the field's length, with no terminator; a shorter one is followed by
    // the zeros the image started with.
    std::memcpy(
        &image[TAVEL_EEPROM_NAME], name.data(), std::min<std::size_t>(name.size(), TAVEL_EEPROM_NAME_LENGTH));
    PutDword(&image[TAVEL_EEPROM_WATCHDOG], watchdogMode);
    // XOR of the dwords before the checksum field, so it has to come after the other fields are
    // written. XORing the stored checksum in as well gives 0.
    std::uint32_t checksum = 0;
    for (std::uint32_t offset = 0; offset < TAVEL_EEPROM_CHECKSUM; offset += 4)
        checksum ^= GetDword(&image[offset]);
    PutDword(&image[TAVEL_EEPROM_CHECKSUM], checksum);
    return image;
}

// The row is kept by reference and must outlive the board. The ROM takes its code from options_,
// which is declared earlier and so already initialised; the parameter has been moved from by then.
TavelBoard::TavelBoard(const ModelRow& row, Options options)
    : row_(row)
    , options_(std::move(options))
    , rom_(options_.romCode)
{
    for (unsigned p = 0; p < row_.decoders; ++p) {
        decoders_.push_back(std::make_unique<simchips::Bt878>(row_.subsystemVendorId, row_.subsystemIds[p]));
        audio_.push_back(
            std::make_unique<simchips::Bt878Audio>(row_.subsystemVendorId, row_.subsystemIds[p]));
        simchips::Bt878& chip = *decoders_.back();
        std::uint32_t straps = row_.straps[p];
        std::uint32_t pins = row_.strapPins;
        // The flipped bit is also added to the driven pins, so its level takes effect even where
        // the row does not list that pin.
        if (options_.wrongStraps) {
            straps ^= kStrapSpoiler;
            pins |= kStrapSpoiler;
        }
        // Position 2 reports the connector groups on three adjacent pins. A connectorGroups of 5
        // (binary 101) sets the outer two and clears the middle one; higher bits are masked off so
        // they cannot reach other straps.
        if (row_.extensionStraps && p == 2) {
            constexpr std::uint32_t groups = 0x7u << TAVEL_OMBREL_GROUP_LAST_BIT;
            pins |= groups;
            straps
                = (straps & ~groups) | ((options_.connectorGroups << TAVEL_OMBREL_GROUP_LAST_BIT) & groups);
        }
        chip.SetPinLevels(pins, straps);
        chip.SetI2cDoneNever(options_.i2cDoneNever);
        chip.SetPllNeverLocks(options_.pllNeverLocks);
    }

    // The configuration EEPROM and the register device sit on the primary decoder's bus.
    auto image = MakeEepromImage(row_.typeCode, options_.serial, options_.name, options_.watchdogMode);
    // Flipped after the checksum was computed, so the stored checksum no longer matches. If
    // erasedEeprom is set too, the fill below overwrites this.
    if (options_.badEeprom)
        image[TAVEL_EEPROM_SERIAL] ^= 0x01;
    if (options_.erasedEeprom)
        image.fill(0xFF);
    std::copy(image.begin(), image.end(), eeprom_.Bytes().begin());
    eeprom_.SetGarbleFirstPass(options_.eepromGarbledFirstRead);
    eeprom_.SetRefuseWrites(options_.eepromRefusesWrites);
    decoders_[0]->WithI2c([&](simchips::I2cBus& i2c) {
        i2c.Attach(TAVEL_I2C_EEPROM, eeprom_);
        i2c.Attach(TAVEL_I2C_REGISTER_DEVICE, registerDevice_);
    });
    // Gives each register its own value, so a read from the wrong one shows: register 0 holds
    // 0xA5, register 1 holds 0xA4.
    for (unsigned r = 0; r < simchips::I2cEeprom::kSize; ++r)
        registerDevice_.Bytes()[r] = static_cast<std::uint8_t>(r ^ 0xA5);

    // Pin 0 in the row means the board has no 1-Wire ROM.
    if (row_.oneWirePin != 0) {
        rom_.SetAbsent(options_.romAbsent);
        decoders_[row_.oneWirePosition]->AttachOneWire(rom_, row_.oneWirePin);
    }
    if (row_.gpioLoopback && !options_.noLoopback)
        decoders_[0]->SetLoopback(TAVEL_LOOPBACK_OUT, TAVEL_LOOPBACK_IN);
    if (row_.probe27)
        AddExpander(0, TAVEL_I2C_PROBE_27, 1);
    if (row_.probe26)
        AddExpander(0, TAVEL_I2C_PROBE_26, 1, options_.probe26Other ? 0xFF : 0xF0);
    // An extension missing from the options gets no device at its address, while the expander at
    // TAVEL_TP3I_EXPANDER_28 is there regardless.
    if (row_.extensions) {
        for (std::uint8_t address : TAVEL_TP3I_EXTENSIONS)
            if (Listed(options_.extensions, address))
                AddExpander(0, address, 2);
        if (Listed(options_.extensions, TAVEL_TP3I_EXTENSION16))
            AddExpander(0, TAVEL_TP3I_EXTENSION16, 2);
        AddExpander(0, TAVEL_TP3I_EXPANDER_28, 2);
    }
    if (row_.lineEvents) {
        simchips::Bt878& primary = *decoders_[0];
        // The callback runs inside an I2C transfer or LinesChanged, where the decoder's lock is
        // already held, hence the Locked variant. The captured reference stays valid because the
        // decoder is a heap object the board owns.
        microcontroller_ = std::make_unique<LineMicrocontroller>(options_.microcontrollerVersion,
            [&primary](bool low) { primary.PullPinLocked(TAVEL_MCU_EVENT_PIN, low, true); });
        primary.WithI2c(
            [&](simchips::I2cBus& i2c) { i2c.Attach(TAVEL_I2C_MICROCONTROLLER, *microcontroller_); });
    }
    if (row_.ioModules)
        for (std::uint8_t address : TAVEL_IO_MODULES)
            if (Listed(options_.ioModules, address))
                AddExpander(row_.ioModulePosition, address, 1);
}

TavelBoard::~TavelBoard()
{
    // Must happen while the decoders still exist, as the bus was given references to them.
    Unplug();
}

void TavelBoard::AddExpander(unsigned position, std::uint8_t address, unsigned ports, std::uint8_t inputs)
{
    auto part = std::make_unique<simchips::I2cPortExpander>(ports);
    part->SetInputs(0, inputs);
    // The bus gets a reference to the heap object, which stays put when the pointer is moved into
    // expanders_ and when that vector grows.
    decoders_[position]->WithI2c([&](simchips::I2cBus& i2c) { i2c.Attach(address, *part); });
    expanders_.push_back({ position, address, std::move(part) });
}

void TavelBoard::Plug(simpci::Bus& bus, std::uint32_t device, std::uint32_t line)
{
    // Remembered for Unplug, which the destructor also calls, so the bus must outlive the board or
    // Unplug must be called first.
    bus_ = &bus;
    for (unsigned p = 0; p < row_.decoders; ++p) {
        const std::uint32_t at = row_.decoders == 1 ? device : p;
        bus.Plug(*decoders_[p], at, bt878::BT878_VIDEO_FUNCTION, line + p);
        bus.Plug(*audio_[p], at, bt878::BT878_AUDIO_FUNCTION, line + p);
    }
}

void TavelBoard::Unplug()
{
    // Makes a repeated call harmless, including the destructor's after an explicit Unplug.
    if (bus_ == nullptr)
        return;
    for (unsigned p = 0; p < row_.decoders; ++p) {
        bus_->Unplug(*audio_[p]);
        bus_->Unplug(*decoders_[p]);
    }
    bus_ = nullptr;
}

void TavelBoard::WithEeprom(const std::function<void(simchips::I2cEeprom&)>& use)
{
    decoders_[0]->RunLocked([&] { use(eeprom_); });
}

void TavelBoard::WithRom(const std::function<void(simchips::OneWireRom&)>& use)
{
    decoders_[row_.oneWirePosition]->RunLocked([&] { use(rom_); });
}

void TavelBoard::WithExpander(
    unsigned position, std::uint8_t address, const std::function<void(simchips::I2cPortExpander*)>& use)
{
    // Stays null when nothing matches, and the callback still runs, so it has to check. A position
    // beyond the decoders throws from at() instead.
    simchips::I2cPortExpander* found = nullptr;
    for (Expander& expander : expanders_)
        if (expander.position == position && expander.address == address)
            found = expander.part.get();
    decoders_.at(position)->RunLocked([&] { use(found); });
}

void TavelBoard::WithI2c(unsigned position, const std::function<void(simchips::I2cBus&)>& use)
{
    decoders_.at(position)->WithI2c(use);
}

void TavelBoard::WithMicrocontroller(const std::function<void(LineMicrocontroller*)>& use)
{
    decoders_[0]->RunLocked([&] { use(microcontroller_.get()); });
}

std::size_t TavelBoard::I2cTransactions(unsigned position)
{
    std::size_t count = 0;
    // Only the count leaves the callback, so no reference to the log is used after it returns.
    WithI2c(position, [&](simchips::I2cBus& i2c) { count = i2c.Log().size(); });
    return count;
}

} // namespace simtavel
