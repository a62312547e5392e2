/*
 * Models a byte-addressed EEPROM: the first byte of a write transaction sets the pointer, and
 * later writes and reads move it on by one.
 */
#include "simchips/I2cEeprom.h"

namespace simchips {

bool I2cEeprom::Start(bool read)
{
    pointerNext_ = !read;
    return true;
}

bool I2cEeprom::WriteByte(std::uint8_t byte)
{
    if (pointerNext_) {
        pointer_ = byte;
        pointerNext_ = false;
        return true;
    }
    // The pointer advances even when the write is then refused.
    const std::uint8_t at = pointer_++;
    if (refuseWrites_)
        return false;
    bytes_[at] = byte;
    ++written_;
    return true;
}

std::uint8_t I2cEeprom::ReadByte()
{
    const std::uint8_t byte = bytes_[pointer_++];
    if (garble_ && readCount_ < kSize) {
        ++readCount_;
        return byte ^ kGarble;
    }
    return byte;
}

} // namespace simchips
