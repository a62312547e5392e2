/*
 * Simulates a serial EEPROM driven pin by pin. SetPins watches chip select and clock, and a rising
 * clock edge while selected feeds one data bit to a state machine that goes from start bit through
 * command to read or write data. Decode picks the next state once the command is in, and DataOut
 * reports the output level for the current state. A written word is held back until chip select
 * falls, when Deselect stores it and starts the busy period. Decoded commands and refusals are
 * logged as text in commands_.
 */
#include "simchips/SerialEeprom.h"

#include <chips/SerialEepromRegisters.h>

namespace simchips {

using namespace seeprom;

SerialEeprom::SerialEeprom(std::uint32_t words)
    : words_(words == 0 || words > SEEPROM_WORDS ? SEEPROM_WORDS : words, 0xFFFF) // an erased part
{
}

void SerialEeprom::SetPins(bool cs, bool sk, bool di)
{
    if (!cs) {
        if (cs_)
            Deselect();
        cs_ = false;
        // The clock level is tracked while deselected too, so a clock already high when chip
        // select rises does not count as an edge.
        sk_ = sk;
        return;
    }
    cs_ = true;
    const bool rising = sk && !sk_;
    sk_ = sk;
    if (rising)
        OnRisingEdge(di);
}

bool SerialEeprom::DataOut()
{
    if (!cs_)
        return true; // not driven: the line's pull-up
    if (state_ == State::ReadData)
        return dataOut_;
    if (state_ == State::Idle && (busyLeft_ > 0 || stuck_)) {
        // Selected after a write: the part shows its ready state.
        if (stuck_)
            return false;
        // Busy time is counted in polls, not nanoseconds: with busyLeft_ at 3, three reads return
        // low and the fourth returns high.
        --busyLeft_;
        return false;
    }
    return true;
}

void SerialEeprom::OnRisingEdge(bool di)
{
    switch (state_) {
    case State::Idle:
        // Leading zeros are ignored; a start bit while a write runs is too.
        if (di && busyLeft_ == 0 && !stuck_) {
            state_ = State::Command;
            shift_ = 0;
            bits_ = 0;
        }
        break;
    case State::Command:
        shift_ = shift_ << 1 | (di ? 1 : 0);
        if (++bits_ == SEEPROM_COMMAND_BITS)
            Decode();
        break;
    case State::ReadData:
        if (bits_ == 16) {
            // Clocking on past 16 bits runs into the next word, and from the last word back to
            // word 0.
            address_ = (address_ + 1) % WordCount();
            bits_ = 0;
        }
        dataOut_ = (words_[address_] >> (15 - bits_)) & 1;
        ++bits_;
        break;
    case State::WriteData:
        pendingWord_ = static_cast<std::uint16_t>(pendingWord_ << 1 | (di ? 1 : 0));
        if (++bits_ == 16) {
            if (writeEnabled_)
                writePending_ = true;
            else
                commands_.push_back("refused WRITE " + std::to_string(pendingAddress_));
            state_ = State::Done;
        }
        break;
    case State::Done:
        break;
    }
}

void SerialEeprom::Decode()
{
    const std::uint32_t address = (shift_ & 0xFF) % WordCount();
    state_ = State::Done;
    switch (shift_ & SEEPROM_OP_MASK) {
    case SEEPROM_OP_READ:
        commands_.push_back("READ " + std::to_string(address));
        // With 256 words and address 0, address_ starts at 255; the first edge wraps it to 0 and
        // puts out bit 15.
        bits_ = 16; // the first edge moves to the first bit of `address_`...
        address_ = (address + WordCount() - 1) % WordCount(); // ...after this one
        dataOut_ = noDummyZero_;
        state_ = State::ReadData;
        break;
    case SEEPROM_OP_WRITE:
        pendingAddress_ = address;
        pendingWord_ = 0;
        bits_ = 0;
        state_ = State::WriteData;
        break;
    case SEEPROM_OP_ERASE:
        if (writeEnabled_) {
            commands_.push_back("ERASE " + std::to_string(address));
            words_[address] = 0xFFFF;
            busyLeft_ = busyReads_;
        } else {
            commands_.push_back("refused ERASE " + std::to_string(address));
        }
        break;
    default:
        if ((shift_ & SEEPROM_OP_SPECIAL_MASK) == SEEPROM_OP_EWEN) {
            commands_.push_back("EWEN");
            writeEnabled_ = true;
        } else if ((shift_ & SEEPROM_OP_SPECIAL_MASK) == SEEPROM_OP_EWDS) {
            commands_.push_back("EWDS");
            writeEnabled_ = false;
        } else {
            commands_.push_back("unsupported " + std::to_string(shift_));
        }
        break;
    }
}

void SerialEeprom::Deselect()
{
    // Set by the 16th data bit, so dropping chip select earlier leaves the stored word as it was.
    if (writePending_) {
        commands_.push_back("WRITE " + std::to_string(pendingAddress_));
        words_[pendingAddress_] = pendingWord_;
        busyLeft_ = busyReads_;
        stuck_ = neverReady_;
        writePending_ = false;
    }
    state_ = State::Idle;
}

} // namespace simchips
