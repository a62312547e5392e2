// A simulated Tavel board, built from its model's row (tavelpro/TavelModels.h): one
// Bt878 per decoder, each with its audio function, at devices 0..3 of the bus it is
// plugged on (a single-decoder board at the device it is given), with the row's
// straps, the EEPROM on the primary decoder's I2C bus, the 1-Wire ROM on the row's
// pin, the port expanders the type detection and the connector count read, the I/O
// modules, the register device at 0x58 and the line-event microcontroller at 0x60. Knobs (Options) make it
// misbehave as the driver must survive. The board names no driver.
#pragma once

#include <simchips/Bt878.h>
#include <simchips/I2cEeprom.h>
#include <simchips/I2cPortExpander.h>
#include <simchips/OneWireRom.h>
#include <simpci/Bus.h>
#include <simtavelpro/LineMicrocontroller.h>
#include <tavelpro/TavelModels.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simtavel {

struct Options {
    // Contents of the configuration EEPROM.
    std::uint32_t serial = 4711;
    std::string name = "Sim board";
    std::uint32_t watchdogMode = 0;
    // TP3I: which connector extensions answer (of 0x20, 0x21, 0x22, 0x24).
    std::vector<std::uint8_t> extensions { 0x20, 0x21, 0x22 };
    // Ombrel: position 2's GPIO bits 4..2 (a clear bit: a group of 4 connectors).
    std::uint32_t connectorGroups = 0;
    // Boards with I/O modules: the addresses that answer (of tavel::TAVEL_IO_MODULES).
    std::vector<std::uint8_t> ioModules { 0x30, 0x34 };
    std::uint64_t romCode = simchips::OneWireRom::MakeCode(0x01, 0x00005EED7A7E);
    // Boards with line events: the microcontroller's firmware version.
    std::uint16_t microcontrollerVersion = 0x0102;

    // Knobs.
    bool i2cDoneNever = false; // no decoder ever reports an I2C byte group done
    bool pllNeverLocks = false;
    bool busMaster = true; // read by whoever plugs the board (the host sets the bit)
    bool wrongStraps = false; // every decoder's straps fail their model's check
    bool badEeprom = false; // one byte of the image flipped after its checksum
    bool erasedEeprom = false; // all ones
    bool eepromGarbledFirstRead = false; // the first 256 bytes read are garbled
    bool eepromRefusesWrites = false;
    bool probe26Other = false; // 0x26 answers a byte that makes the chip type 32
    bool noLoopback = false; // the first model's pin 23 does not follow pin 21
    bool romAbsent = false;
};

class TavelBoard {
public:
    explicit TavelBoard(const tavel::ModelRow& row, Options options = {});
    ~TavelBoard();
    TavelBoard(const TavelBoard&) = delete;
    TavelBoard& operator=(const TavelBoard&) = delete;

    // The configuration EEPROM's image for a board of this type.
    static std::array<std::uint8_t, tavel::TAVEL_EEPROM_SIZE> MakeEepromImage(
        std::uint32_t typeCode, std::uint32_t serial, const std::string& name, std::uint32_t watchdogMode);

    // Plugs every decoder's two functions: a four-decoder board at devices 0..3, a
    // single decoder at `device`; decoder p's line is `line` + p.
    void Plug(simpci::Bus& bus, std::uint32_t device = 0, std::uint32_t line = 4);
    void Unplug();

    const tavel::ModelRow& Row() const { return row_; }
    const Options& Settings() const { return options_; }
    unsigned Decoders() const { return row_.decoders; }
    simchips::Bt878& Decoder(unsigned position) { return *decoders_.at(position); }
    simchips::Bt878Audio& Audio(unsigned position) { return *audio_.at(position); }

    // The parts, under the lock of the decoder whose bus or pins carry them.
    void WithEeprom(const std::function<void(simchips::I2cEeprom&)>& use);
    void WithRom(const std::function<void(simchips::OneWireRom&)>& use);
    // The expander or I/O module at `address` on decoder `position`'s bus; null when
    // the board has none there.
    void WithExpander(
        unsigned position, std::uint8_t address, const std::function<void(simchips::I2cPortExpander*)>& use);
    void WithI2c(unsigned position, const std::function<void(simchips::I2cBus&)>& use);
    // The microcontroller of a board with line events (null without), under the lock
    // of the decoder whose bus carries it; LinesChanged raises events as the lines do.
    void WithMicrocontroller(const std::function<void(LineMicrocontroller*)>& use);
    // The primary bus's transaction count, for tests that ask "no I2C traffic".
    std::size_t I2cTransactions(unsigned position);

private:
    struct Expander {
        unsigned position;
        std::uint8_t address;
        std::unique_ptr<simchips::I2cPortExpander> part;
    };
    void AddExpander(unsigned position, std::uint8_t address, unsigned ports, std::uint8_t inputs = 0xFF);

    const tavel::ModelRow& row_;
    Options options_;
    std::vector<std::unique_ptr<simchips::Bt878>> decoders_;
    std::vector<std::unique_ptr<simchips::Bt878Audio>> audio_;
    simchips::I2cEeprom eeprom_;
    simchips::I2cEeprom registerDevice_; // at 0x58: register-addressed reads
    simchips::OneWireRom rom_;
    std::vector<Expander> expanders_;
    std::unique_ptr<LineMicrocontroller> microcontroller_;
    simpci::Bus* bus_ = nullptr;
};

} // namespace simtavel
