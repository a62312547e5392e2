// One memory window of a simulated function, built from a register table. The host
// reaches it through kernel::RegisterWindow (READ_/WRITE_REGISTER_xxx); the board's
// own code reaches the same registers through the accessors below, under its lock.
#pragma once

#include "simpci/Registers.h"

#include <kernel/Hardware.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simpci {

class Function;

class Window : public kernel::RegisterWindow {
public:
    // Checks the table: registers inside the window, naturally aligned, not
    // overlapping, set/clear targets present. A bad table is the model's bug and
    // throws std::invalid_argument.
    Window(Function& owner, unsigned bar, std::uint64_t size, std::vector<Register> table);

    // kernel::RegisterWindow: the host's accesses. Each takes the board's lock,
    // applies the register's behaviour, runs the board's after-access hook and
    // updates the interrupt line once the lock is released; except a whole-word read
    // of a register that only returns its stored word, an atomic load through the
    // quick table (unless the access log is on, which sees every access).
    std::uint64_t Size() const override { return size_; }
    using kernel::RegisterWindow::Read;
    bool Read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
    bool Write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
    std::string Describe() const override;

    // The board's side; call with the board's lock held. Offsets name a register.
    std::uint32_t Value(std::uint64_t offset) const;
    // The stored word of a register, for a model that reads it on every access;
    // valid as long as the window. Change it only through the calls below.
    const std::atomic<std::uint32_t>& Stored(std::uint64_t offset) const;
    void SetValue(std::uint64_t offset, std::uint32_t value);
    void SetBits(std::uint64_t offset, std::uint32_t bits);
    void ClearBits(std::uint64_t offset, std::uint32_t bits);
    std::uint8_t* RamBytes(std::uint64_t offset); // first byte of a Ram register
    void PushToHost(std::uint64_t offset, std::uint32_t value); // Fifo; dropped and logged when full
    std::optional<std::uint32_t> PopFromHost(std::uint64_t offset);
    std::size_t QueuedFromHost(std::uint64_t offset) const;
    void ResetRegisters(); // every register to its reset value, queues emptied

    // Offsets no register names: by default the driver's fault (Read/Write answer
    // false). A window that answers them reads 0 there and drops writes, and logs
    // each such access (always, as a fault is).
    void AnswerUnlisted(bool on);
    std::size_t UnlistedAccesses() const;

    // An offline window (a board whose logic is not loaded) answers every access but
    // those to the `live` registers: reads give `readValue`, writes are dropped. Call
    // with the board's lock held.
    void SetOffline(bool offline, std::uint32_t readValue = 0, std::vector<std::uint64_t> live = {});
    bool Offline() const { return offline_; }

    // Access log (off by default: a bit-banged bus makes millions of accesses). With
    // `keep` false the log only counts (LogCount) and holds no entry: what a long run
    // of accesses needs to be counted in little memory.
    void EnableLog(bool on, bool keep = true);
    std::vector<Access> Log() const;
    // Accesses recorded since the last ClearLog, kept or only counted.
    std::size_t LogCount() const;
    void ClearLog();

    unsigned Bar() const { return bar_; }

private:
    friend class Function;
    struct Entry {
        Register spec;
        std::atomic<std::uint32_t>* stored = nullptr; // in words_
        std::vector<std::uint8_t> ram;
        std::deque<std::uint32_t> toHost;
        std::deque<std::uint32_t> fromHost;
        std::size_t target = SIZE_MAX;
    };

    Entry* Find(std::uint64_t offset);
    const Entry* Find(std::uint64_t offset) const;
    Entry& Named(std::uint64_t offset);
    const Entry& Named(std::uint64_t offset) const;
    static std::uint32_t Load(const std::atomic<std::uint32_t>* word)
    {
        return word->load(std::memory_order_acquire);
    }
    // Only under the board lock, so a load and a store do: reads without the lock
    // never write.
    static void Store(std::atomic<std::uint32_t>* word, std::uint32_t value)
    {
        word->store(value, std::memory_order_release);
    }
    std::atomic<std::uint32_t>* Whole(const Entry& entry)
    {
        return entry.target != SIZE_MAX ? entries_[entry.target].stored : entry.stored;
    }
    void BuildQuickWords();
    bool ReadLocked(std::uint64_t offset, unsigned width, std::uint32_t& value);
    bool WriteLocked(std::uint64_t offset, unsigned width, std::uint32_t value);
    void Record(
        Access::Kind kind, std::uint64_t offset, unsigned width, std::uint32_t value, const char* name);
    // Whether the host's quick reads may see the stored words now; under the board lock.
    void RepublishQuickWords();
    // An access that the window answers without its register (removed, offline,
    // unlisted); true when it did, with `value` for a read. `entry` is the register
    // that takes the access, `named` whether one covers the offset at all.
    bool AnswerElsewise(bool write, std::uint64_t offset, unsigned width, std::uint32_t& value,
        const Entry* entry, bool named);

    Function& owner_;
    unsigned bar_;
    std::uint64_t size_;
    std::vector<Entry> entries_; // sorted by offset
    // Register words. Writes take the board lock; the host reads registers without
    // side effects through the quick table, without it.
    std::unique_ptr<std::atomic<std::uint32_t>[]> words_;
    std::vector<const std::atomic<std::uint32_t>*> quick_; // per dword of the window's start
    std::vector<std::uint64_t> starts_; // entries_' offsets, compact for the search
    std::vector<std::uint64_t> spans_; // bytes each entry answers
    mutable std::size_t lastHit_ = SIZE_MAX; // under the board lock
    bool logging_ = false; // under the board lock; while on, the quick table is withdrawn
    std::vector<Access> log_;
    bool keepLog_ = true; // under the board lock
    std::size_t logCount_ = 0; // under the board lock
    bool answerUnlisted_ = false; // under the board lock
    std::size_t unlisted_ = 0;
    bool offline_ = false; // under the board lock
    std::uint32_t offlineValue_ = 0;
    std::vector<std::uint64_t> live_; // registers that answer while offline
};

} // namespace simpci
