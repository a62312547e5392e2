#include "simchips/SerialEepromTestBoard.h"

#include <framework/SerialEepromRegisters.h>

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
    table[0].onRead = [this](std::uint32_t stored) {
        return (stored & ~SEEPROM_PIN_DO) | (eeprom_.DataOut() ? SEEPROM_PIN_DO : 0);
    };
    AddMemoryBar(2, SEEPROM_WINDOW_SIZE, std::move(table));
}

void SerialEepromTestBoard::WithEeprom(const std::function<void(SerialEeprom&)>& use)
{
    RunLocked([&] { use(eeprom_); });
}

} // namespace simchips
