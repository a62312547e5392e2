// The block-write engine: a register-level transfer unit that writes the words a
// driver feeds its data port into board memory, one block at a time, and reports each
// block done (an interrupt while enabled). Registers in framework/BlockWriteRegisters.h.
#pragma once

#include <simpci/Registers.h>
#include <simpci/Window.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace simchips {

class BlockWriteEngine {
public:
    // Runs `action` after `delay` ns on the board's clock, under its lock.
    using Schedule = std::function<void(std::int64_t delay, std::function<void()> action)>;
    // The engine's interrupt changed (called under the board's lock).
    using LevelChanged = std::function<void()>;

    BlockWriteEngine(Schedule schedule, LevelChanged levelChanged);

    // The tables of the engine's two windows, for the board to declare; then Bind.
    std::vector<simpci::Register> RegisterTable();
    std::vector<simpci::Register> DataPortTable();
    void Bind(simpci::Window* registers);
    // A board with memory of its own takes each finished word there instead of the
    // engine's small memory; false: no memory at that address (a stray, logged).
    using MemoryWrite = std::function<bool(std::uint32_t address, std::uint32_t word)>;
    void SetMemory(MemoryWrite write) { memoryWrite_ = std::move(write); }

    // The logic around the engine lost power or its configuration: no transfer under
    // way, the done interrupt off. Finished blocks and memory stay.
    void Reset();

    // Under the board's lock.
    bool InterruptAsserted() const;
    // One finished block: where it went and its words.
    struct Block {
        std::uint32_t address;
        std::vector<std::uint32_t> words;
    };
    const std::vector<Block>& Blocks() const { return blocks_; }
    std::uint32_t MemoryWord(std::uint32_t address) const;
    // Words the driver fed past a block's length, or into no block (logged errors).
    std::size_t Stray() const { return stray_; }

private:
    void OnControl(std::uint32_t command);
    void OnLength(std::uint32_t length);
    void OnData(std::uint32_t word);
    void Finish();

    Schedule schedule_;
    LevelChanged levelChanged_;
    simpci::Window* registers_ = nullptr;
    bool enabled_ = false;
    bool busy_ = false;
    std::uint32_t expected_ = 0; // words of the block under way
    Block current_;
    std::vector<Block> blocks_;
    std::vector<std::uint8_t> memory_;
    MemoryWrite memoryWrite_;
    std::size_t stray_ = 0;
};

} // namespace simchips
