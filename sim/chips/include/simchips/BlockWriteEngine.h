// The block-write engine: a register-level transfer unit that writes the words a
// driver feeds its data port into board memory, one block at a time, and reports each
// block done (an interrupt while enabled). Registers in chips/BlockWriteRegisters.h;
// how the driver enables, reads and acknowledges done is the engine's protocol, a row
// of bwe::BWE_PROTOCOLS.
#pragma once

#include <chips/BlockWriteRegisters.h>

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

    // `protocol` outlives the engine.
    BlockWriteEngine(Schedule schedule, LevelChanged levelChanged,
        const bwe::BlockWriteProtocol& protocol = bwe::BWE_LANDED);

    // The tables of the engine's two windows, for the board to declare; then Bind.
    std::vector<simpci::Register> RegisterTable();
    std::vector<simpci::Register> DataPortTable();
    void Bind(simpci::Window* registers);
    // A board with memory of its own takes each finished word there instead of the
    // engine's small memory; false: no memory at that address (a stray, logged).
    using MemoryWrite = std::function<bool(std::uint32_t address, std::uint32_t word)>;
    void SetMemory(MemoryWrite write) { memoryWrite_ = std::move(write); }
    // A bus master streaming into the data port: whole little-endian words, as the
    // driver's writes would give them (a trailing part word is a stray).
    void Feed(const std::uint8_t* data, std::size_t length);

    // The logic around the engine lost power or its configuration: no transfer under
    // way, the done interrupt off. Finished blocks and memory stay.
    void Reset();
    // A part that never reports done: a block whose words all came in stays under way
    // while held, and finishes at once when let go.
    void Hold(bool on);

    // Under the board's lock.
    // Asked after every access of the board's windows: the disabled engine answers inline.
    bool InterruptAsserted() const { return enabled_ && DoneRaised(); }
    // One finished block: where it went and its words. The newest blocks are kept, up
    // to kKeptWords words beyond the newest block (a board restarting a program copies
    // its list in again at every frame).
    struct Block {
        std::uint32_t address;
        std::vector<std::uint32_t> words;
    };
    const std::vector<Block>& Blocks() const { return blocks_; }
    std::uint32_t MemoryWord(std::uint32_t address) const;
    // Words the driver fed past a block's length, or into no block (logged errors).
    std::size_t Stray() const { return stray_; }
    static constexpr std::size_t kKeptWords = 1u << 20;

private:
    void OnControl(std::uint32_t command);
    void OnRequestRead();
    void OnLength(std::uint32_t length);
    void OnData(std::uint32_t word);
    void Finish();
    bool DoneRaised() const;
    // Ready lives in the request register (BlockWriteAcknowledge::Withdraw rows).
    bool SharedStatus() const { return protocol_.status == protocol_.request; }
    void SetReady(bool ready);

    Schedule schedule_;
    LevelChanged levelChanged_;
    const bwe::BlockWriteProtocol& protocol_;

    simpci::Window* registers_ = nullptr;
    bool enabled_ = false;
    bool busy_ = false;
    bool ready_ = true; // SharedStatus(): idle at reset
    bool held_ = false;
    bool finishHeld_ = false; // a block finished while held
    std::uint32_t expected_ = 0; // words of the block under way
    Block current_;
    std::vector<Block> blocks_;
    std::size_t keptWords_ = 0;
    std::vector<std::uint8_t> memory_;
    MemoryWrite memoryWrite_;
    std::size_t stray_ = 0;
};

} // namespace simchips
