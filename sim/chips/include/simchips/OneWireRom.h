// A 1-Wire serial-number ROM on an open-drain line, timed on the board's clock (ns):
// a reset low answered by a presence pulse, the Read ROM command (0x33) written in
// slots least significant bit first, then its 64-bit code read out in slots. Fault
// knobs: absent (no presence), a corrupt code (CRC fails). Not thread-safe: the board
// calls it under its lock.
//
// A board carries the line in one of its registers (chips/OneWireRegisters.h's bits):
// AttachLine hooks a register the line has to itself, OnLineWrite and LineRead serve
// one the line shares with other bits.
#pragma once

#include <simpci/Registers.h>

#include <cstdint>

namespace simchips {

class OneWireRom {
public:
    // The code of a part with this family and 48-bit serial, its CRC in the top byte.
    static std::uint64_t MakeCode(std::uint8_t family, std::uint64_t serial);
    static std::uint8_t Crc8(std::uint64_t bits, unsigned count);

    explicit OneWireRom(std::uint64_t code = MakeCode(0x01, 0x0000C0FFEE42));

    // The host pulls the line low (true) or lets it go, at `now`.
    void Drive(bool low, std::int64_t now);
    // The line's level at `now`: low while the host or the part pulls it.
    bool Level(std::int64_t now) const;

    // A write to the line's register, on the platform clock: ONEWIRE_PULL_LOW drives the
    // line low, else ONEWIRE_RELEASE lets it go; other bits are not the ROM's.
    void OnLineWrite(std::uint32_t written);
    // The line's register as a read finds it: its other bits as `stored`, ONEWIRE_LEVEL
    // the line's level now.
    std::uint32_t LineRead(std::uint32_t stored) const;
    // Makes `r` the line's register: writes and reads as above.
    void AttachLine(simpci::Register& r);

    std::uint64_t Code() const { return code_; }
    void SetAbsent(bool on) { absent_ = on; }
    // The part sends its code with one bit flipped.
    void SetCorrupt(bool on) { corrupt_ = on; }
    // Resets the part saw and codes it sent whole.
    unsigned Resets() const { return resets_; }

private:
    enum class State : std::uint8_t { Idle, Command, SendRom };

    void OnFall(std::int64_t now);
    void OnRise(std::int64_t now);

    std::uint64_t code_;
    bool absent_ = false;
    bool corrupt_ = false;
    bool hostLow_ = false;
    std::int64_t fell_ = 0; // the host's last falling edge
    std::int64_t presenceFrom_ = -1; // the presence pulse, when one is due
    std::int64_t partLowUntil_ = -1; // the part holds a 0 bit until then
    State state_ = State::Idle;
    std::uint32_t command_ = 0;
    unsigned bits_ = 0;
    unsigned resets_ = 0;
};

} // namespace simchips
