/*
 * Simulates an SPI NOR flash from its select, clock and data pins. Rising clock edges shift in a
 * command, an address and program data, while falling edges put out read data. Write enable, erase
 * and program take effect in Finish, when select rises, and then only if the bit count fits the
 * command. Erase and program also use up the write enable, respect protected sectors and start a
 * busy period during which new commands are dropped. Note keeps a text log of the outcomes and
 * counts the errors.
 */
#include "simchips/SpiNorFlash.h"

#include <chips/SpiFlashRegisters.h>

#include <algorithm>
#include <cstdio>

namespace simchips {

using namespace spiflash;

namespace {

std::string Hex24(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06x", address);
    return text;
}

} // namespace

SpiNorFlash::SpiNorFlash()
    : memory_(SPI_FLASH_SIZE, 0xFF)
    , sectorEraseNs_(SPI_SECTOR_ERASE_BUSY_NS)
    , blockEraseNs_(SPI_BLOCK_ERASE_BUSY_NS)
    , pageProgramNs_(SPI_PAGE_PROGRAM_BUSY_NS)
{
}

// Applies to operations that finish later; a busy period already running keeps its end time.
void SpiNorFlash::SetBusyTimes(std::int64_t sectorErase, std::int64_t blockErase, std::int64_t pageProgram)
{
    sectorEraseNs_ = sectorErase;
    blockEraseNs_ = blockErase;
    pageProgramNs_ = pageProgram;
}

// Sets the time source aside for this one call so that the caller's time is used, then puts it
// back. The explicit null matters because a moved-from std::function is left in an unspecified
// state.
void SpiNorFlash::SetPins(bool select, bool clock, bool dataIn, std::int64_t now)
{
    std::function<std::int64_t()> source = std::move(timeSource_);
    timeSource_ = nullptr;
    givenNow_ = now;
    Pins(select, clock, dataIn);
    timeSource_ = std::move(source);
}

void SpiNorFlash::SetPins(bool select, bool clock, bool dataIn)
{
    Pins(select, clock, dataIn);
}

void SpiNorFlash::Pins(bool select, bool clock, bool dataIn)
{
    const bool active = !select;
    if (!active) {
        if (selected_)
            Finish();
        selected_ = false;
        // Followed while deselected as well, so selecting with the clock already high is not taken
        // for a rising edge.
        clock_ = clock;
        dataOut_ = true; // not driven: the line's pull-up
        return;
    }
    if (!selected_) {
        selected_ = true;
        state_ = State::Command;
        shift_ = 0;
        bits_ = 0;
        page_.clear();
        readBytes_ = 0;
        dropped_ = false;
    }
    const bool rising = clock && !clock_;
    const bool falling = !clock && clock_;
    clock_ = clock;
    if (rising)
        OnRisingEdge(dataIn);
    else if (falling)
        OnFallingEdge();
}

void SpiNorFlash::OnRisingEdge(bool dataIn)
{
    // Counts clocks since select fell and is not restarted between phases: the command ends at 8,
    // the address at 32, and program bytes at 40, 48 and so on.
    ++bits_;
    shift_ = shift_ << 1 | (dataIn ? 1 : 0);
    switch (state_) {
    case State::Command:
        if (bits_ < 8)
            return;
        command_ = static_cast<std::uint8_t>(shift_);
        shift_ = 0;
        if (Busy(Now())) {
            char text[16];
            std::snprintf(text, sizeof text, "busy %02x", command_);
            Note(text, true);
            state_ = State::Ignore;
            // Tells Finish that the error is already counted, so the same command is not reported
            // twice.
            dropped_ = true;
            return;
        }
        switch (command_) {
        case SPI_CMD_WRITE_ENABLE:
            state_ = State::Ignore; // carried out when select rises
            break;
        case SPI_CMD_SECTOR_ERASE:
        case SPI_CMD_BLOCK_ERASE:
        case SPI_CMD_PAGE_PROGRAM:
        case SPI_CMD_READ:
            state_ = State::Address;
            break;
        default: {
            char text[24];
            std::snprintf(text, sizeof text, "unknown %02x", command_);
            Note(text, true);
            state_ = State::Ignore;
            dropped_ = true;
            break;
        }
        }
        return;
    case State::Address:
        if (bits_ < 32)
            return;
        // The mask keeps the address inside the memory, which works because the size is a power of
        // two.
        address_ = shift_ & (SPI_FLASH_SIZE - 1);
        shift_ = 0;
        if (command_ == SPI_CMD_PAGE_PROGRAM)
            state_ = State::Program;
        else if (command_ == SPI_CMD_READ)
            state_ = State::Read;
        else
            state_ = State::Ignore;
        return;
    case State::Program:
        if ((bits_ - 32) % 8 == 0) {
            page_.push_back(static_cast<std::uint8_t>(shift_));
            shift_ = 0;
        }
        return;
    case State::Read:
    case State::Ignore:
        return;
    }
}

void SpiNorFlash::OnFallingEdge()
{
    if (state_ != State::Read)
        return;
    // Each falling edge after the address puts the next bit out, most significant first.
    const std::uint32_t bit = bits_ - 32;
    // The falling edge after the 32nd rising edge gives bit 0. At bits_ 41, bit is 9: the second
    // byte, shifted down by 6. Reads past the end wrap to address 0.
    const std::uint32_t byte = (address_ + bit / 8) & (SPI_FLASH_SIZE - 1);
    dataOut_ = (memory_[byte] >> (7 - bit % 8)) & 1;
    readBytes_ = bit / 8 + 1;
}

bool SpiNorFlash::Refused(const char* name, std::uint32_t first, std::uint32_t length)
{
    if (!writeEnabled_) {
        Note(std::string("refused ") + name + " " + Hex24(first), true);
        return true;
    }
    // Cleared before the protection check, so an attempt on a protected sector also costs the
    // write enable. Commands turned away earlier, as busy or malformed, leave it set.
    writeEnabled_ = false;
    // The range is inclusive, and one protected sector refuses the whole operation.
    for (std::uint32_t sector = first / kSector; sector <= (first + length - 1) / kSector; ++sector) {
        if (protected_.count(sector) != 0) {
            Note(std::string("protected ") + name + " " + Hex24(first), false);
            return true;
        }
    }
    return false;
}

void SpiNorFlash::Finish()
{
    const std::int64_t now = Now();
    if (state_ == State::Ignore && dropped_)
        return; // counted when the command came
    const bool erase = command_ == SPI_CMD_SECTOR_ERASE || command_ == SPI_CMD_BLOCK_ERASE;
    // Reads may stop at any bit after the address, and programs have their length checked below.
    // Write enable needs exactly 8 clocks and an erase exactly 32; one extra clock voids them.
    const bool complete = state_ == State::Read || state_ == State::Program
        || (state_ == State::Ignore && bits_ == (erase ? 32u : 8u));
    if (!complete) {
        if (bits_ == 0)
            return; // selected and let go without a clock
        char text[40];
        std::snprintf(text, sizeof text, "bad %02x after %u bits", bits_ >= 8 ? command_ : 0u, bits_);
        Note(text, true);
        return;
    }
    if (command_ == SPI_CMD_WRITE_ENABLE) {
        writeEnabled_ = true;
        Note("WREN", false);
        return;
    }
    switch (state_) {
    case State::Read:
        Note("READ " + Hex24(address_) + " " + std::to_string(readBytes_), false);
        return;
    case State::Program: {
        if ((bits_ - 32) % 8 != 0 || page_.empty()) {
            char text[40];
            std::snprintf(text, sizeof text, "bad 02 after %u bits", bits_);
            Note(text, true);
            return;
        }
        // The log shows this page start when a program is refused, but the address as sent when it
        // succeeds.
        const std::uint32_t pageStart = address_ & ~(SPI_PAGE_SIZE - 1);
        if (Refused("PP", pageStart, SPI_PAGE_SIZE))
            return;
        // More than a page keeps its last 256 bytes; the column wraps inside the page.
        std::uint32_t column = address_ % SPI_PAGE_SIZE;
        // For 260 bytes sent to column 0, skip is 4: writing starts with byte 4 at column 4, and
        // the last four bytes wrap to columns 0 to 3.
        const std::size_t skip = page_.size() > SPI_PAGE_SIZE ? page_.size() - SPI_PAGE_SIZE : 0;
        column = static_cast<std::uint32_t>((column + skip) % SPI_PAGE_SIZE);
        for (std::size_t i = skip; i < page_.size(); ++i) {
            // Programming can clear bits but not set them: 0x0F written over 0xF0 leaves 0x00.
            // Getting ones back takes an erase.
            memory_[pageStart + column] &= page_[i];
            column = (column + 1) % SPI_PAGE_SIZE;
        }
        Note("PP " + Hex24(address_) + " " + std::to_string(page_.size()), false);
        busyUntil_ = now + pageProgramNs_;
        return;
    }
    case State::Ignore: {
        const bool sector = command_ == SPI_CMD_SECTOR_ERASE;
        const std::uint32_t size = sector ? SPI_SECTOR_SIZE : SPI_BLOCK_SIZE;
        // Any address inside the sector or block selects all of it.
        const std::uint32_t start = address_ & ~(size - 1);
        const char* name = sector ? "SE" : "BE";
        if (Refused(name, start, size))
            return;
        std::fill(memory_.begin() + start, memory_.begin() + start + size, 0xFF);
        Note(std::string(name) + " " + Hex24(address_), false);
        busyUntil_ = now + (sector ? sectorEraseNs_ : blockEraseNs_);
        return;
    }
    // Already turned away as incomplete above; listed to cover the remaining states.
    case State::Command:
    case State::Address:
        return;
    }
}

void SpiNorFlash::Note(const std::string& line, bool error)
{
    commands_.push_back(line);
    if (error)
        ++errors_;
}

} // namespace simchips
