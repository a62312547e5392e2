/*
 * Builds a test board whose memory BAR 2 exposes a serial EEPROM, a one-wire ROM and a PsocIssp as
 * pin registers. Handlers installed in the constructor pass register writes to the simulated parts
 * and read their output levels back. The With functions run a caller's function on one part inside
 * RunLocked.
 */
#include "simchips/SerialEepromTestBoard.h"

#include <chips/IsspRegisters.h>
#include <chips/OneWireRegisters.h>
#include <chips/SerialEepromRegisters.h>

namespace simchips {

using namespace seeprom;

SerialEepromTestBoard::SerialEepromTestBoard()
{
    std::vector<simpci::Register> table = {
        { "SEEPROM_PINS", SEEPROM_REG_PINS, 4, 0, SEEPROM_PIN_CS | SEEPROM_PIN_SK | SEEPROM_PIN_DI },
    };
    table[0].onWrite = [this](std::uint32_t, std::uint32_t stored) {
        eeprom_.SetPins(stored & SEEPROM_PIN_CS, stored & SEEPROM_PIN_SK, stored & SEEPROM_PIN_DI);
    };
    // Reading has a side effect: while the EEPROM is selected and busy, DataOut uses up one busy
    // poll.
    table[0].onRead = [this](std::uint32_t stored) {
        return (stored & ~SEEPROM_PIN_DO) | (eeprom_.DataOut() ? SEEPROM_PIN_DO : 0);
    };
    simpci::Register line { "ONEWIRE_LINE", onewire::ONEWIRE_REG_LINE, 4, 0, 0xFFFFFFFF,
        simpci::Behaviour::Doorbell };
    // Must come before the move below, which gives the register away to the table.
    rom_.AttachLine(line);
    table.push_back(std::move(line));
    simpci::Register pins { "ISSP_PINS", issp::ISSP_TEST_REG_PINS, 4, 0, 0xFFFFFFFF,
        simpci::Behaviour::Doorbell };
    pins.onWrite = [this](std::uint32_t written, std::uint32_t) { psoc_.WritePins(written); };
    pins.onRead = [this](std::uint32_t) { return psoc_.DataLevel() ? issp::ISSP_SDATA_LEVEL : 0u; };
    table.push_back(std::move(pins));
    AddMemoryBar(2, SEEPROM_WINDOW_SIZE, std::move(table));
}

void SerialEepromTestBoard::WithEeprom(const std::function<void(SerialEeprom&)>& use)
{
    RunLocked([&] { use(eeprom_); });
}

void SerialEepromTestBoard::WithPsoc(const std::function<void(PsocIssp&)>& use)
{
    RunLocked([&] { use(psoc_); });
}

void SerialEepromTestBoard::WithRom(const std::function<void(OneWireRom&)>& use)
{
    RunLocked([&] { use(rom_); });
}

} // namespace simchips
