// A camera at the far end of a Camera Link serial line, driven by a script: it
// receives at its own rate and format, answers the commands it knows with their reply
// after their delay, and can send bursts of its own. Attach it to any UART model (a
// SerialLineEnd). Not thread-safe: it runs under the lock of the board it hangs off
// (use it through the board's knobs once attached).
#pragma once

#include <simchips/SerialLine.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simchips {

class ScriptedCamera : public SerialLineEnd {
public:
    using Bytes = std::vector<std::uint8_t>;
    // A command the camera knows: when the bytes received end with `command`, it
    // sends `reply` after `delayNs`, and what it had received is forgotten.
    struct Rule {
        Bytes command;
        Bytes reply;
        std::int64_t delayNs = 0;
    };
    // A word the camera decoded, with its errors.
    struct Heard {
        std::int64_t time;
        SerialWord word;
    };

    explicit ScriptedCamera(SerialFormat format = SerialFormat::AtBaud(9600));
    ~ScriptedCamera() override;
    ScriptedCamera(const ScriptedCamera&) = delete;
    ScriptedCamera& operator=(const ScriptedCamera&) = delete;

    void SetFormat(const SerialFormat& format);
    const SerialFormat& Format() const { return format_; }
    void AddRule(Rule rule) { rules_.push_back(std::move(rule)); }
    void ClearRules() { rules_.clear(); }
    // Sends `bytes` back to back after `delayNs` (behind anything already sending).
    void SendBurst(const Bytes& bytes, std::int64_t delayNs = 0);
    // Sends raw words (data bits and, for Parity::Ninth, bit 8) back to back.
    void SendWords(const std::vector<std::uint16_t>& words, std::int64_t delayNs = 0);

    // What it heard, in order, and the data bytes alone; the commands it answered (the
    // latest kSerialLogLimit of each).
    const std::vector<Heard>& HeardWords() const { return heard_; }
    Bytes HeardBytes() const;
    std::size_t FramingErrors() const;
    const std::vector<std::size_t>& Answered() const { return answered_; } // rule indices
    void ClearHeard();
    bool Connected() const { return far_ != nullptr; }

    // SerialLineEnd.
    void Connect(SerialLineEnd* far, const SerialTiming& timing) override;
    void Arrive(const SerialFrame& frame) override { receiver_.Arrive(frame); }

private:
    void OnHeard(const SerialWord& word, std::int64_t at);
    void SendAt(std::vector<std::uint16_t> words, std::int64_t at);
    void Send(const std::vector<std::uint16_t>& words, std::int64_t start);
    std::int64_t Now() const { return timing_.now ? timing_.now() : 0; }

    SerialFormat format_;
    SerialTiming timing_;
    SerialReceiver receiver_;
    SerialLineEnd* far_ = nullptr;
    std::shared_ptr<bool> live_ = std::make_shared<bool>(true); // replaced on every (dis)connection
    std::vector<Rule> rules_;
    Bytes pending_; // received since the last answered command
    std::vector<struct Heard> heard_;
    std::vector<std::size_t> answered_;
    std::int64_t lineFreeAt_ = 0; // the end of the last frame sent
};

} // namespace simchips
