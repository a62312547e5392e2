// The Vaskel's microcontroller on its position-0 decoder's I2C bus (0x60): it watches
// the board's I/O lines and keeps the events of the lines its event mask enables
// pending; while any is pending it holds a GPIO pin of the decoder low, which raises
// the decoder's GPINT as it falls. A 1-byte write selects a register; {1, high, low}
// writes the event mask; a read gives the selected register's two bytes, first byte
// most significant, and reading the events register takes them (the pin goes high).
// Runs under the decoder's board lock, as the bus does.
#pragma once

#include <simchips/I2cBus.h>

#include <cstdint>
#include <functional>

namespace simtavel {

class LineMicrocontroller : public simchips::I2cDevice {
public:
    // `line(low)` drives the event pin.
    explicit LineMicrocontroller(std::uint16_t version, std::function<void(bool low)> line);

    bool Start(bool read) override;
    bool WriteByte(std::uint8_t byte) override;
    std::uint8_t ReadByte() override;

    // The board's lines: `events` (bits of 0x0909 rising, 0x1212 falling, 0x2424 the
    // third kind) happened; those the mask enables become pending.
    void LinesChanged(std::uint16_t events);

    std::uint16_t EventMask() const { return mask_; }
    std::uint16_t Pending() const { return pending_; }
    unsigned EventReads() const { return eventReads_; }

private:
    std::uint16_t Word() const;

    std::uint16_t version_;
    std::function<void(bool)> line_;
    std::uint8_t selected_ = 0;
    std::uint8_t written_[3] {};
    unsigned writeIndex_ = 0;
    unsigned readIndex_ = 0;
    std::uint16_t latched_ = 0; // the word a read gives
    std::uint16_t mask_ = 0;
    std::uint16_t pending_ = 0;
    unsigned eventReads_ = 0;
};

} // namespace simtavel
