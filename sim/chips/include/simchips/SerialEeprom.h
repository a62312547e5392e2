// A 93C66-type Microwire EEPROM (256 x 16 bits, or fewer words: the smaller part of
// the same family keeps the eight address bits and ignores the top ones) driven pin by pin: chip select, a
// clock whose rising edge shifts, data in and data out. READ (dummy 0, then words
// in sequence), WRITE (self-timed: busy for a count of data-out reads), EWEN, EWDS;
// writes only while enabled. Not thread-safe: the board calls it under its lock.
#pragma once

#include <chips/SerialEepromRegisters.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simchips {

class SerialEeprom {
public:
    explicit SerialEeprom(std::uint32_t words = seeprom::SEEPROM_WORDS);
    std::uint32_t WordCount() const { return static_cast<std::uint32_t>(words_.size()); }

    // The pins from the host's side.
    void SetPins(bool cs, bool sk, bool di);
    bool DataOut();

    // The part's contents, as words.
    std::uint16_t Word(std::uint32_t address) const { return words_[address % words_.size()]; }
    void SetWord(std::uint32_t address, std::uint16_t value) { words_[address % words_.size()] = value; }

    // Commands the part decoded, in order: "READ 0", "WRITE 1", "EWEN", "EWDS",
    // "ERASE 3", and "refused WRITE n" for a write while disabled.
    const std::vector<std::string>& Commands() const { return commands_; }
    void ClearCommands() { commands_.clear(); }

    // Fault knobs: how many data-out reads a write stays busy; writes started from now
    // on never finish (off again: the part recovers); a READ answered without its
    // dummy 0.
    void SetBusyReads(std::uint32_t reads) { busyReads_ = reads; }
    void SetNeverReady(bool on)
    {
        neverReady_ = on;
        if (!on && stuck_) {
            stuck_ = false;
            busyLeft_ = 0;
        }
    }
    void SetNoDummyZero(bool on) { noDummyZero_ = on; }
    bool WriteEnabled() const { return writeEnabled_; }

private:
    enum class State : std::uint8_t { Idle, Command, ReadData, WriteData, Done };

    void OnRisingEdge(bool di);
    void Decode();
    void Deselect();

    std::vector<std::uint16_t> words_;
    std::vector<std::string> commands_;
    State state_ = State::Idle;
    bool cs_ = false;
    bool sk_ = false;
    bool dataOut_ = true;
    std::uint32_t shift_ = 0;
    unsigned bits_ = 0;
    std::uint32_t address_ = 0;
    std::uint32_t pendingAddress_ = 0;
    std::uint16_t pendingWord_ = 0;
    bool writePending_ = false; // a WRITE took its 16 bits; starts at deselect
    bool writeEnabled_ = false;
    std::uint32_t busyLeft_ = 0; // data-out reads before the running write is done
    std::uint32_t busyReads_ = 4;
    bool neverReady_ = false;
    bool stuck_ = false; // a write started under neverReady_: busy for good
    bool noDummyZero_ = false;
};

} // namespace simchips
