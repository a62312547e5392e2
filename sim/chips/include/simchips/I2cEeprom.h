// A 256-byte I2C EEPROM (24C02 type), also any part read and written through a
// register pointer: a write's first byte sets the pointer, the next bytes are stored
// from it on; a read gives bytes from the pointer on. The pointer wraps at 256.
// Knobs: data bytes refused (write-protected; the pointer still moves), and reads
// garbled until a whole pass of 256 bytes has been read once.
#pragma once

#include <simchips/I2cBus.h>

#include <array>
#include <cstdint>

namespace simchips {

class I2cEeprom : public I2cDevice {
public:
    static constexpr unsigned kSize = 256;
    // What a garbled read gives in place of the byte.
    static constexpr std::uint8_t kGarble = 0x5A;

    I2cEeprom() { bytes_.fill(0xFF); }

    bool Start(bool read) override;
    bool WriteByte(std::uint8_t byte) override;
    std::uint8_t ReadByte() override;

    std::array<std::uint8_t, kSize>& Bytes() { return bytes_; }
    void SetRefuseWrites(bool on) { refuseWrites_ = on; }
    void SetGarbleFirstPass(bool on)
    {
        garble_ = on;
        readCount_ = 0;
    }
    // Bytes stored by the master since construction.
    unsigned BytesWritten() const { return written_; }

private:
    std::array<std::uint8_t, kSize> bytes_ {};
    std::uint8_t pointer_ = 0;
    bool pointerNext_ = false; // the next written byte sets the pointer
    bool refuseWrites_ = false;
    bool garble_ = false;
    unsigned readCount_ = 0;
    unsigned written_ = 0;
};

} // namespace simchips
