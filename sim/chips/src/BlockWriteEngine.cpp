/*
 * Models a board's block-write engine: the host writes an address and a length, streams data
 * words, and the finished block lands in board memory. OnLength opens a block, OnData (from the
 * data port or Feed) fills it, and the last expected word schedules Finish, which stores the
 * block, logs it, raises ready and reports through levelChanged_. The protocol decides where ready
 * lives: in ready_ when the request register shares the status, otherwise in the window's status
 * register, which needs Bind first. Misuse by the driver is counted in stray_.
 */
#include "simchips/BlockWriteEngine.h"

#include <chips/BlockWriteRegisters.h>

#include <cstdio>

namespace simchips {

using namespace bwe;
using simpci::Behaviour;

BlockWriteEngine::BlockWriteEngine(
    Schedule schedule, LevelChanged levelChanged, const bwe::BlockWriteProtocol& protocol)
    : schedule_(std::move(schedule))
    , levelChanged_(std::move(levelChanged))
    , protocol_(protocol)
    , memory_(BWE_MEMORY_SIZE, 0)
{
}

// The hooks below are attached by index, so the request entry must stay first and the length entry
// third.
std::vector<simpci::Register> BlockWriteEngine::RegisterTable()
{
    const bool statusAcknowledges = protocol_.acknowledge == BlockWriteAcknowledge::WriteStatus;
    std::vector<simpci::Register> table = {
        { "BWE_REQUEST", protocol_.request, 4, 0, protocol_.enable | protocol_.disable, Behaviour::Doorbell },
        { "BWE_ADDRESS", protocol_.address, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BWE_LENGTH", protocol_.length, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
    };
    table[0].onWrite = [this](std::uint32_t written, std::uint32_t) { OnControl(written); };
    table[2].onWrite = [this](std::uint32_t written, std::uint32_t) { OnLength(written); };
    if (SharedStatus()) {
        // Ready reads in the request register; the engine keeps it.
        table[0].onRead = [this](std::uint32_t) { return ready_ ? protocol_.ready : 0u; };
        return table;
    }
    // Under this protocol reading the request register is itself the acknowledge: it clears ready
    // and still returns the stored value.
    if (protocol_.acknowledge == BlockWriteAcknowledge::ReadRequest)
        table[0].onRead = [this](std::uint32_t stored) {
            OnRequestRead();
            return stored;
        };
    // Idle at reset: the last (no) transfer finished.
    simpci::Register status { "BWE_STATUS", protocol_.status, 4, protocol_.ready, protocol_.ready,
        statusAcknowledges ? Behaviour::WriteOneToClear : Behaviour::ReadOnly };
    status.onWrite = [this](std::uint32_t, std::uint32_t) { levelChanged_(); };
    table.push_back(std::move(status));
    return table;
}

std::vector<simpci::Register> BlockWriteEngine::DataPortTable()
{
    std::vector<simpci::Register> table = {
        { "BWE_DATA", BWE_DATA_PORT, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
    };
    table[0].onWrite = [this](std::uint32_t written, std::uint32_t) { OnData(written); };
    return table;
}

// Must run before the first length write: OnLength fetches the address through this pointer.
void BlockWriteEngine::Bind(simpci::Window* registers)
{
    registers_ = registers;
}

bool BlockWriteEngine::DoneRaised() const
{
    if (SharedStatus())
        return ready_;
    return registers_ != nullptr && (registers_->Value(protocol_.status) & protocol_.ready) != 0;
}

void BlockWriteEngine::SetReady(bool ready)
{
    if (SharedStatus())
        ready_ = ready;
    else if (ready)
        registers_->SetBits(protocol_.status, protocol_.ready);
    else
        registers_->ClearBits(protocol_.status, protocol_.ready);
}

std::uint32_t BlockWriteEngine::MemoryWord(std::uint32_t address) const
{
    // The 4ull makes the sum 64 bits wide: address 0xFFFFFFFE would otherwise wrap to 2 and pass
    // the check.
    if (address + 4ull > memory_.size())
        return 0;
    // The top byte is cast before its shift so that a value of 0x80 or more does not run into the
    // sign bit of an int.
    return memory_[address] | memory_[address + 1] << 8 | memory_[address + 2] << 16
        | static_cast<std::uint32_t>(memory_[address + 3]) << 24;
}

void BlockWriteEngine::OnControl(std::uint32_t command)
{
    // Disable is tested after enable, so a write carrying both bits leaves the engine disabled.
    if (command & protocol_.enable)
        enabled_ = true;
    // A protocol without a disable bit withdraws its ask by writing 0.
    if (protocol_.disable != 0 ? (command & protocol_.disable) != 0 : command == 0)
        enabled_ = false;
    levelChanged_();
}

void BlockWriteEngine::OnRequestRead()
{
    SetReady(false);
    levelChanged_();
}

// Starts a transfer and drops ready until Finish. Starting while busy is counted as stray, yet the
// new block still replaces the one being collected.
void BlockWriteEngine::OnLength(std::uint32_t length)
{
    if (busy_) {
        std::fprintf(stderr, "block-write engine: a transfer started while one is under way\n");
        ++stray_;
    }
    busy_ = true;
    // Whole words only: a length of 10 expects 2 words, and a length below 4 expects none.
    expected_ = length / 4;
    current_ = Block { registers_->Value(protocol_.address), {} };
    SetReady(false);
    levelChanged_();
    // With no words to wait for, OnData would never schedule the end, so it is scheduled here.
    if (expected_ == 0)
        schedule_(BWE_TRANSFER_TIME_NS, [this] { Finish(); });
}

void BlockWriteEngine::OnData(std::uint32_t word)
{
    // The engine stays busy between the last word and Finish, so the size test is what turns away
    // surplus words in that gap.
    if (!busy_ || current_.words.size() >= expected_) {
        std::fprintf(stderr, "block-write engine: a data word with no transfer to take it\n");
        ++stray_;
        return;
    }
    current_.words.push_back(word);
    if (current_.words.size() == expected_)
        schedule_(BWE_TRANSFER_TIME_NS, [this] { Finish(); });
}

void BlockWriteEngine::Feed(const std::uint8_t* data, std::size_t length)
{
    for (std::size_t at = 0; at + 4 <= length; at += 4)
        OnData(data[at] | data[at + 1] << 8 | data[at + 2] << 16
            | static_cast<std::uint32_t>(data[at + 3]) << 24);
    // Leftover bytes are dropped: 10 bytes give two words and one stray count.
    if (length % 4 != 0) {
        std::fprintf(stderr, "block-write engine: a stream that ends within a word\n");
        ++stray_;
    }
}

void BlockWriteEngine::Hold(bool on)
{
    held_ = on;
    // A finish that came due during the hold runs at once on release, with no further delay.
    if (!held_ && finishHeld_) {
        finishHeld_ = false;
        Finish();
    }
}

void BlockWriteEngine::Reset()
{
    enabled_ = false;
    ready_ = true; // a request-register ready: idle again (a status register resets with its window)
    busy_ = false;
    finishHeld_ = false;
    expected_ = 0;
    current_ = {};
}

void BlockWriteEngine::Finish()
{
    if (!busy_)
        return; // the engine was reset while the transfer ran
    if (held_) {
        finishHeld_ = true;
        return;
    }
    // A board that supplied memoryWrite_ takes the words itself; otherwise the loop after this one
    // fills memory_. Both stop at the first word that does not fit, keeping those already written.
    for (std::size_t i = 0; memoryWrite_ && i < current_.words.size(); ++i) {
        if (!memoryWrite_(static_cast<std::uint32_t>(current_.address + 4 * i), current_.words[i])) {
            std::fprintf(stderr, "block-write engine: a word at 0x%x falls in no board memory\n",
                static_cast<unsigned>(current_.address + 4 * i));
            ++stray_;
            break;
        }
    }
    for (std::size_t i = 0; !memoryWrite_ && i < current_.words.size(); ++i) {
        const std::uint64_t at = static_cast<std::uint64_t>(current_.address) + 4 * i;
        if (at + 4 > memory_.size()) {
            std::fprintf(stderr, "block-write engine: a block past the board's memory was cut\n");
            ++stray_;
            break;
        }
        // Lowest byte first, as MemoryWord reads it: 0x11223344 is stored as 44 33 22 11.
        for (int b = 0; b < 4; ++b)
            memory_[at + b] = static_cast<std::uint8_t>(current_.words[i] >> (8 * b));
    }
    keptWords_ += current_.words.size();
    blocks_.push_back(std::move(current_));
    // Trimming waits until the log holds twice kKeptWords, then drops the oldest blocks down to
    // kKeptWords, so the erase is not paid on each transfer. The newest block stays even if it
    // alone exceeds the limit.
    if (keptWords_ > 2 * kKeptWords) {
        std::size_t drop = 0;
        while (drop + 1 < blocks_.size() && keptWords_ > kKeptWords)
            keptWords_ -= blocks_[drop++].words.size();
        blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    current_ = {};
    busy_ = false;
    SetReady(true);
    levelChanged_();
}

} // namespace simchips
