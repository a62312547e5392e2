// The generic test board with a Microwire EEPROM whose pins sit in one register of
// BAR 2 (chips/SerialEepromRegisters.h): the host drives chip select, clock and
// data in, and reads data out live. The same window holds a 1-Wire ROM's line at
// ONEWIRE_REG_LINE (chips/OneWireRegisters.h), timed on the platform clock, and a
// PSoC's programming pins at ISSP_TEST_REG_PINS (chips/IsspRegisters.h).
#pragma once

#include <simchips/OneWireRom.h>
#include <simchips/PsocIssp.h>
#include <simchips/SerialEeprom.h>
#include <simpci/TestBoard.h>

#include <functional>

namespace simchips {

class SerialEepromTestBoard : public simpci::TestBoard {
public:
    SerialEepromTestBoard();

    // Runs `use` on the part under the board's lock.
    void WithEeprom(const std::function<void(SerialEeprom&)>& use);
    void WithRom(const std::function<void(OneWireRom&)>& use);
    void WithPsoc(const std::function<void(PsocIssp&)>& use);

private:
    SerialEeprom eeprom_;
    OneWireRom rom_;
    PsocIssp psoc_;
};

} // namespace simchips
