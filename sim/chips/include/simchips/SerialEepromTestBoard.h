// The generic test board with a Microwire EEPROM whose pins sit in one register of
// BAR 2 (framework/SerialEepromRegisters.h): the host drives chip select, clock and
// data in, and reads data out live.
#pragma once

#include <simchips/SerialEeprom.h>
#include <simpci/TestBoard.h>

#include <functional>

namespace simchips {

class SerialEepromTestBoard : public simpci::TestBoard {
public:
    SerialEepromTestBoard();

    // Runs `use` on the part under the board's lock.
    void WithEeprom(const std::function<void(SerialEeprom&)>& use);

private:
    SerialEeprom eeprom_;
};

} // namespace simchips
