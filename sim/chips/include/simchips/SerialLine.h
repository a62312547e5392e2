// An asynchronous serial line between two chips (a board's UART and a camera): each
// character goes on the line as a frame of levels at the sender's rate and format, and
// the receiver samples the line at its own, so a mismatch shows as framing errors and
// garbage the way real hardware shows it. Not thread-safe: both ends run under the
// lock of the board the line hangs off, on its clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simchips {

// Parity: Ninth sends bit 8 of the word as the parity bit as it stands and delivers
// the received one there (the UART's ninth bit); the others compute it.
enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space, Ninth };

struct SerialFormat {
    std::uint32_t bitNs = 104'167; // 9600 baud
    unsigned dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    unsigned stopBits = 1; // 1 or 2

    static SerialFormat AtBaud(
        std::uint32_t rate, unsigned dataBits = 8, Parity parity = Parity::None, unsigned stopBits = 1);
    unsigned FrameBits() const { return 1 + dataBits + (parity != Parity::None ? 1 : 0) + stopBits; }
    std::int64_t FrameNs() const { return static_cast<std::int64_t>(FrameBits()) * bitNs; }
};

// One character on the line: from `start`, `count` bits of `bitNs` each, levels in
// `levels` from bit 0 (the start bit, low) up; idle (high) outside.
struct SerialFrame {
    std::int64_t start = 0;
    std::uint32_t bitNs = 0;
    unsigned count = 0;
    std::uint32_t levels = 0;

    std::int64_t End() const { return start + static_cast<std::int64_t>(count) * bitNs; }
    static SerialFrame Encode(std::uint16_t word, const SerialFormat& format, std::int64_t start);
};

// A character as a receiver decoded it.
struct SerialWord {
    std::uint16_t value = 0; // data bits; with Parity::Ninth the parity bit in bit 8
    bool framingError = false; // the stop bit sampled low
    bool parityError = false; // computed parities only
};

// The clock and event queue of the board the line hangs off: actions run under the
// board's lock.
struct SerialTiming {
    std::function<std::int64_t()> now;
    std::function<void(std::int64_t delay, std::string name, std::function<void()> action)> schedule;
};

// One end of a line. A UART model attaches the far end to itself, which connects it.
class SerialLineEnd {
public:
    virtual ~SerialLineEnd() = default;
    // Frames sent from now on go to `far` (null: unplugged), on the board's timing.
    virtual void Connect(SerialLineEnd* far, const SerialTiming& timing) = 0;
    // A frame the far end put on the line. Frames arrive in order, never overlapping,
    // no later than they start.
    virtual void Arrive(const SerialFrame& frame) = 0;
};

// The receiving half of an end: hunts for a falling edge, samples each bit in its
// middle at its own rate and format, hands over the word after the stop bit's sample.
class SerialReceiver {
public:
    using Deliver = std::function<void(const SerialWord& word, std::int64_t at)>;

    explicit SerialReceiver(Deliver deliver);
    ~SerialReceiver();
    SerialReceiver(const SerialReceiver&) = delete;
    SerialReceiver& operator=(const SerialReceiver&) = delete;
    void SetTiming(const SerialTiming& timing);
    void SetFormat(const SerialFormat& format) { format_ = format; }
    const SerialFormat& Format() const { return format_; }

    void Arrive(const SerialFrame& frame);
    // Forgets the line up to now (a receiver switched off); words under way are lost.
    void Reset();

private:
    bool LevelAt(std::int64_t t) const;
    // The first falling edge at or after `from` among the frames known; -1 when none.
    std::int64_t NextFallingEdge(std::int64_t from) const;
    void Hunt();
    void Sample(std::int64_t edge);

    Deliver deliver_;
    SerialTiming timing_;
    SerialFormat format_;
    std::deque<SerialFrame> frames_;
    std::int64_t searchFrom_ = 0;
    bool busy_ = false; // a word is being sampled
    // Whether samples scheduled now still count: replaced by Reset, cleared by it and by
    // the destructor (a camera detached and destroyed with a word under way).
    std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

// The looks a chip on a line keeps for tests (words sent, heard, register writes) hold
// the latest entries only, so a long run (a fuzzer's) stays small.
inline constexpr std::size_t kSerialLogLimit = 1u << 16;
template <typename T> void AppendToLog(std::vector<T>& log, T entry)
{
    if (log.size() >= kSerialLogLimit)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kSerialLogLimit / 2));
    log.push_back(std::move(entry));
}

// The parity bit a computed parity gives the low `dataBits` of `word`.
bool ParityBit(std::uint16_t word, unsigned dataBits, Parity parity);

} // namespace simchips
