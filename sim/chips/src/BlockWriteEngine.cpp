#include "simchips/BlockWriteEngine.h"

#include <chips/BlockWriteRegisters.h>

#include <cstdio>

namespace simchips {

using namespace bwe;
using simpci::Behaviour;

BlockWriteEngine::BlockWriteEngine(Schedule schedule, LevelChanged levelChanged)
    : schedule_(std::move(schedule))
    , levelChanged_(std::move(levelChanged))
    , memory_(BWE_MEMORY_SIZE, 0)
{
}

std::vector<simpci::Register> BlockWriteEngine::RegisterTable()
{
    std::vector<simpci::Register> table = {
        { "BWE_INT_CONTROL", BWE_REG_INT_CONTROL, 4, 0, 0x3, Behaviour::Doorbell },
        // Idle at reset: the last (no) transfer finished.
        { "BWE_STATUS", BWE_REG_STATUS, 4, BWE_STATUS_DONE, BWE_STATUS_DONE, Behaviour::WriteOneToClear },
        { "BWE_ADDRESS", BWE_REG_ADDRESS, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "BWE_LENGTH", BWE_REG_LENGTH, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
    };
    table[0].onWrite = [this](std::uint32_t written, std::uint32_t) { OnControl(written); };
    table[1].onWrite = [this](std::uint32_t, std::uint32_t) { levelChanged_(); };
    table[3].onWrite = [this](std::uint32_t written, std::uint32_t) { OnLength(written); };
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

void BlockWriteEngine::Bind(simpci::Window* registers)
{
    registers_ = registers;
}

bool BlockWriteEngine::DoneRaised() const
{
    return registers_ != nullptr && (registers_->Value(BWE_REG_STATUS) & BWE_STATUS_DONE) != 0;
}

std::uint32_t BlockWriteEngine::MemoryWord(std::uint32_t address) const
{
    if (address + 4ull > memory_.size())
        return 0;
    return memory_[address] | memory_[address + 1] << 8 | memory_[address + 2] << 16
        | static_cast<std::uint32_t>(memory_[address + 3]) << 24;
}

void BlockWriteEngine::OnControl(std::uint32_t command)
{
    if (command & BWE_INT_ENABLE_DONE)
        enabled_ = true;
    if (command & BWE_INT_DISABLE_DONE)
        enabled_ = false;
    levelChanged_();
}

void BlockWriteEngine::OnLength(std::uint32_t length)
{
    if (busy_) {
        std::fprintf(stderr, "block-write engine: a transfer started while one is under way\n");
        ++stray_;
    }
    busy_ = true;
    expected_ = length / 4;
    current_ = Block { registers_->Value(BWE_REG_ADDRESS), {} };
    registers_->ClearBits(BWE_REG_STATUS, BWE_STATUS_DONE);
    levelChanged_();
    if (expected_ == 0)
        schedule_(BWE_TRANSFER_TIME_NS, [this] { Finish(); });
}

void BlockWriteEngine::OnData(std::uint32_t word)
{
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
    if (length % 4 != 0) {
        std::fprintf(stderr, "block-write engine: a stream that ends within a word\n");
        ++stray_;
    }
}

void BlockWriteEngine::Hold(bool on)
{
    held_ = on;
    if (!held_ && finishHeld_) {
        finishHeld_ = false;
        Finish();
    }
}

void BlockWriteEngine::Reset()
{
    enabled_ = false;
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
        for (int b = 0; b < 4; ++b)
            memory_[at + b] = static_cast<std::uint8_t>(current_.words[i] >> (8 * b));
    }
    keptWords_ += current_.words.size();
    blocks_.push_back(std::move(current_));
    if (keptWords_ > 2 * kKeptWords) {
        std::size_t drop = 0;
        while (drop + 1 < blocks_.size() && keptWords_ > kKeptWords)
            keptWords_ -= blocks_[drop++].words.size();
        blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    current_ = {};
    busy_ = false;
    registers_->SetBits(BWE_REG_STATUS, BWE_STATUS_DONE);
    levelChanged_();
}

} // namespace simchips
