// The local-bus mailbox: a status register whose ready bit the host clears to start a
// transaction and a data register that takes the word a transaction carries and shows
// the 16-bit answer. The controller answers after a transaction's time on the board's
// clock; a word nothing answers hangs until the host clears ready again, which drops
// it. Registers, ready bit and the answers are the board's. Not thread-safe: called
// under the board lock.
#pragma once

#include <simpci/Window.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace simchips {

class LocalBusMailbox {
public:
    struct Layout {
        std::uint64_t status = 0; // offset of the status register in the board's window
        std::uint64_t data = 0; // offset of the data register
        std::uint32_t ready = 0; // the status register's ready bit
    };
    static constexpr std::int64_t kTransactionNs = 2'000;

    // Queues an action on the board's clock under the board lock; its id for Cancel.
    using Schedule = std::function<std::uint64_t(std::int64_t delay, std::function<void()> action)>;
    using Cancel = std::function<void(std::uint64_t id)>;
    // The answer to a word no SetWord listed; none: nothing answers it.
    using Responder = std::function<std::optional<std::uint16_t>(std::uint32_t word)>;

    explicit LocalBusMailbox(const Layout& layout, std::int64_t transactionNs = kTransactionNs);

    // The window holding the two registers, and the board's hooks; `answered` runs
    // after an answer reached the registers (the board recounts its causes).
    void Wire(simpci::Window* window, Schedule schedule, Cancel cancel, Responder responder,
        std::function<void()> answered);

    // The host's writes of the two registers (the board's table routes them here).
    void OnStatusWrite(std::uint32_t written);
    void OnDataWrite(std::uint32_t word);
    // Drops a transaction under way and leaves the mailbox ready.
    void Reset();

    bool Ready() const { return ready_; }
    void SetWord(std::uint32_t word, std::uint16_t value) { words_[word] = value; }
    void SetSilent(bool on) { silent_ = on; } // nothing answers any word
    const std::vector<std::uint32_t>& Carried() const { return carried_; } // in order

private:
    void CancelPending();

    Layout layout_;
    std::int64_t transactionNs_;
    simpci::Window* window_ = nullptr;
    Schedule schedule_;
    Cancel cancel_;
    Responder responder_;
    std::function<void()> answered_;
    bool ready_ = true;
    bool pending_ = false;
    bool silent_ = false;
    std::optional<std::uint64_t> event_;
    std::map<std::uint32_t, std::uint16_t> words_;
    std::vector<std::uint32_t> carried_;
};

} // namespace simchips
