/*
 * Models a 1-Wire ROM part purely by timing. Register writes pull the line low or release it, and
 * the length of each low tells a reset from a one or a zero. A reset leads to an eight-bit
 * command, and the read command makes the part send its code, one bit per falling edge.
 */
#include "simchips/OneWireRom.h"

#include <chips/OneWireRegisters.h>
#include <win32/Clock.h>

namespace simchips {

using namespace onewire;

// Takes the bits lowest first, the order in which they go over the wire.
std::uint8_t OneWireRom::Crc8(std::uint64_t bits, unsigned count)
{
    std::uint8_t crc = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned bit = (bits >> i) & 1;
        crc = static_cast<std::uint8_t>((crc >> 1) ^ (((bit ^ crc) & 1) ? ONEWIRE_CRC_POLYNOMIAL : 0));
    }
    return crc;
}

std::uint64_t OneWireRom::MakeCode(std::uint8_t family, std::uint64_t serial)
{
    // The family fills bits 0 to 7 and the serial's low 48 bits fill 8 to 55, leaving the top byte
    // for the CRC.
    const std::uint64_t body = family | (serial & 0xFFFFFFFFFFFFull) << 8;
    return body | static_cast<std::uint64_t>(Crc8(body, 56)) << 56;
}

OneWireRom::OneWireRom(std::uint64_t code)
    : code_(code)
{
}

void OneWireRom::Drive(bool low, std::int64_t now)
{
    // Repeating a level is no edge; without this test a second pull would restart the timing of
    // the low.
    if (low == hostLow_)
        return;
    hostLow_ = low;
    if (low)
        OnFall(now);
    else
        OnRise(now);
}

bool OneWireRom::Level(std::int64_t now) const
{
    if (hostLow_)
        return false;
    if (presenceFrom_ >= 0 && now >= presenceFrom_ && now < presenceFrom_ + ONEWIRE_PRESENCE_NS)
        return false;
    // The host's own low and the presence pulse have been ruled out, so only a zero bit being sent
    // can still hold the line.
    return now >= partLowUntil_;
}

void OneWireRom::OnFall(std::int64_t now)
{
    fell_ = now;
    partLowUntil_ = -1;
    if (state_ != State::SendRom || absent_)
        return;
    // Flips one serial bit but keeps the CRC byte, so the reader's check fails.
    std::uint64_t code = corrupt_ ? code_ ^ 0x100 : code_;
    // A zero is sent by holding the line low past the host's own pulse; for a one the part does
    // nothing.
    if (((code >> bits_) & 1) == 0)
        partLowUntil_ = now + ONEWIRE_READ_ZERO_NS;
    if (++bits_ == ONEWIRE_ROM_BITS)
        state_ = State::Idle;
}

void OneWireRom::OnRise(std::int64_t now)
{
    const std::int64_t low = now - fell_;
    // Tested before the state, so a long low restarts the part from anywhere, even halfway through
    // its code.
    if (low >= ONEWIRE_RESET_MIN_NS) {
        if (absent_)
            return;
        ++resets_;
        presenceFrom_ = now + ONEWIRE_PRESENCE_DELAY_NS;
        state_ = State::Command;
        command_ = 0;
        bits_ = 0;
        return;
    }
    if (state_ != State::Command)
        return;
    // A short low is a one. Bits arrive lowest first, so the third bit sets 0x04.
    if (low < ONEWIRE_WRITE_ONE_MAX_NS)
        command_ |= 1u << bits_;
    if (++bits_ == 8) {
        state_ = command_ == ONEWIRE_READ_ROM ? State::SendRom : State::Idle;
        bits_ = 0;
    }
}

void OneWireRom::OnLineWrite(std::uint32_t written)
{
    if (written & ONEWIRE_PULL_LOW)
        Drive(true, win32::GetClock().Now());
    else if (written & ONEWIRE_RELEASE)
        Drive(false, win32::GetClock().Now());
}

std::uint32_t OneWireRom::LineRead(std::uint32_t stored) const
{
    return (stored & ~ONEWIRE_LEVEL) | (Level(win32::GetClock().Now()) ? ONEWIRE_LEVEL : 0u);
}

void OneWireRom::AttachLine(simpci::Register& r)
{
    r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnLineWrite(written); };
    r.onRead = [this](std::uint32_t stored) { return LineRead(stored); };
}

} // namespace simchips
