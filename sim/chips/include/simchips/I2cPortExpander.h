// An I2C port expander with one or two quasi-bidirectional 8-bit ports: each byte
// written sets the next port's output latch (port 0, then port 1, ...), each byte read
// gives the next port's pins, which read the latch ANDed with what the board pulls
// low (a latch bit of 1 is a weak pull-up that an input may pull down).
#pragma once

#include <simchips/I2cBus.h>

#include <array>
#include <cstdint>

namespace simchips {

class I2cPortExpander : public I2cDevice {
public:
    explicit I2cPortExpander(unsigned ports = 1)
        : ports_(ports == 2 ? 2 : 1)
    {
    }

    bool Start(bool read) override;
    bool WriteByte(std::uint8_t byte) override;
    std::uint8_t ReadByte() override;

    unsigned Ports() const { return ports_; }
    std::uint8_t Latch(unsigned port) const { return latch_[port % ports_]; }
    // What the board drives on the port's pins (0 bits pull low); all ones by default.
    void SetInputs(unsigned port, std::uint8_t levels) { inputs_[port % ports_] = levels; }
    unsigned Writes() const { return writes_; }

private:
    unsigned ports_;
    std::array<std::uint8_t, 2> latch_ { 0xFF, 0xFF };
    std::array<std::uint8_t, 2> inputs_ { 0xFF, 0xFF };
    unsigned next_ = 0;
    unsigned writes_ = 0;
};

} // namespace simchips
