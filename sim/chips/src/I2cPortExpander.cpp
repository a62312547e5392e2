/*
 * Models a port expander whose writes and reads step through its ports in turn, starting again
 * from port 0 at each start.
 */
#include "simchips/I2cPortExpander.h"

namespace simchips {

bool I2cPortExpander::Start(bool)
{
    next_ = 0;
    return true;
}

bool I2cPortExpander::WriteByte(std::uint8_t byte)
{
    latch_[next_] = byte;
    next_ = (next_ + 1) % ports_;
    ++writes_;
    return true;
}

std::uint8_t I2cPortExpander::ReadByte()
{
    // A pin reads high only if its latch bit is high and nothing outside pulls it low.
    const std::uint8_t pins = latch_[next_] & inputs_[next_];
    next_ = (next_ + 1) % ports_;
    return pins;
}

} // namespace simchips
