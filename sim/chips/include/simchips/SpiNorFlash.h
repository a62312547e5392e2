// A 16 MiB SPI NOR flash driven pin by pin (mode 0: data sampled on the rising clock
// edge, shifted out on the falling one, chip select active low): write enable (06),
// sector erase (20), block erase (D8), page program (02) and read (03). Erase and
// program need the write-enable latch and clear it; erase sets bytes to 0xFF, program
// ANDs its data in, wrapping inside its page; both keep the part busy for a time on
// the board's clock, and a command while busy is ignored and counted as the driver's
// error. Fault knobs: busy times, sectors that refuse change. Not thread-safe: the
// board calls it under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace simchips {

class SpiNorFlash {
public:
    SpiNorFlash();

    // The pins from the host's side at `now` (ns). `select` is the line's level.
    void SetPins(bool select, bool clock, bool dataIn, std::int64_t now);
    // The same at the time `SetTimeSource` gives, asked only when a command starts or
    // ends (a bit-banged bus changes pins millions of times).
    void SetPins(bool select, bool clock, bool dataIn);
    void SetTimeSource(std::function<std::int64_t()> now) { timeSource_ = std::move(now); }
    bool DataOut() const { return dataOut_; }

    const std::vector<std::uint8_t>& Contents() const { return memory_; }
    std::vector<std::uint8_t>& Contents() { return memory_; }

    // Commands carried out or refused, in order: "WREN", "SE 0x010000", "BE 0x000000",
    // "PP 0x0000c8 56", "READ 0x000000 4"; refusals read "refused SE 0x...": no latch,
    // "protected SE 0x...": a protected sector, "busy PP": the part was still busy,
    // "bad 02 after 35 bits": select raised mid-command.
    const std::vector<std::string>& Commands() const { return commands_; }
    // The commands that were the driver's error (busy, refused, malformed).
    unsigned Errors() const { return errors_; }
    void ClearCommands()
    {
        commands_.clear();
        errors_ = 0;
    }

    bool WriteEnabled() const { return writeEnabled_; }
    bool Busy(std::int64_t now) const { return now < busyUntil_; }
    // Fault knobs.
    void SetBusyTimes(std::int64_t sectorErase, std::int64_t blockErase, std::int64_t pageProgram);
    void SetProtectedSector(std::uint32_t address) { protected_.insert(address / kSector); }

private:
    static constexpr std::uint32_t kSector = 0x1000;
    enum class State : std::uint8_t { Command, Address, Program, Read, Ignore };

    void Pins(bool select, bool clock, bool dataIn);
    std::int64_t Now() const { return timeSource_ ? timeSource_() : givenNow_; }
    void OnRisingEdge(bool dataIn);
    void OnFallingEdge();
    void Finish();
    bool Refused(const char* name, std::uint32_t first, std::uint32_t length);
    void Note(const std::string& line, bool error);

    std::vector<std::uint8_t> memory_;
    std::function<std::int64_t()> timeSource_;
    std::int64_t givenNow_ = 0; // the time the four-argument SetPins gave
    std::vector<std::string> commands_;
    unsigned errors_ = 0;
    std::set<std::uint32_t> protected_;
    std::int64_t sectorEraseNs_;
    std::int64_t blockEraseNs_;
    std::int64_t pageProgramNs_;
    std::int64_t busyUntil_ = 0;
    bool writeEnabled_ = false;

    bool selected_ = false;
    bool clock_ = false;
    bool dataOut_ = true;
    State state_ = State::Command;
    std::uint8_t command_ = 0;
    std::uint32_t shift_ = 0;
    unsigned bits_ = 0; // bits since select, the command's included
    std::uint32_t address_ = 0;
    std::vector<std::uint8_t> page_; // a page program's data
    std::uint32_t readBytes_ = 0;
    bool dropped_ = false; // the command was refused as it came (busy, unknown)
};

} // namespace simchips
