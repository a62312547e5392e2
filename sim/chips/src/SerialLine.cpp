// Frames on an asynchronous serial line, and the receiver that samples them.
#include "simchips/SerialLine.h"

#include <bit>

namespace simchips {

SerialFormat SerialFormat::AtBaud(std::uint32_t rate, unsigned dataBits, Parity parity, unsigned stopBits)
{
    SerialFormat format;
    rate = rate == 0 ? 1 : rate;
    // Rounds to the nearest nanosecond: 9600 baud gives 104167, where plain division would give
    // 104166.
    format.bitNs = static_cast<std::uint32_t>((1'000'000'000ull + rate / 2) / rate);
    format.dataBits = dataBits;
    format.parity = parity;
    format.stopBits = stopBits;
    return format;
}

// Gives the level for the parity position of a frame. Odd and Even make the count of ones, parity
// bit included, odd or even: 0x03 has two ones, so Even gives low and Odd gives high. Ninth
// carries bit 8 of the word instead of a check.
bool ParityBit(std::uint16_t word, unsigned dataBits, Parity parity)
{
    const bool odd = std::popcount(static_cast<unsigned>(word & ((1u << dataBits) - 1))) % 2 != 0;
    switch (parity) {
    case Parity::Odd:
        return !odd;
    case Parity::Even:
        return odd;
    case Parity::Mark:
        return true;
    case Parity::Space:
    case Parity::None:
        return false;
    case Parity::Ninth:
        return (word >> 8) & 1;
    }
    return false;
}

// Packs the line levels into frame.levels, bit i holding the level during bit time i, data least
// significant first. With 8 data bits, no parity and one stop bit, 0x41 becomes 0x282: the data
// shifted up by one, plus the stop bit at position 9.
SerialFrame SerialFrame::Encode(std::uint16_t word, const SerialFormat& format, std::int64_t start)
{
    SerialFrame frame;
    frame.start = start;
    frame.bitNs = format.bitNs;
    frame.count = format.FrameBits();
    unsigned bit = 1; // bit 0, the start bit, is low
    for (unsigned i = 0; i < format.dataBits; ++i, ++bit)
        if ((word >> i) & 1)
            frame.levels |= 1u << bit;
    if (format.parity != Parity::None) {
        if (ParityBit(word, format.dataBits, format.parity))
            frame.levels |= 1u << bit;
        ++bit;
    }
    for (unsigned i = 0; i < format.stopBits; ++i, ++bit)
        frame.levels |= 1u << bit;
    return frame;
}

SerialReceiver::SerialReceiver(Deliver deliver)
    : deliver_(std::move(deliver))
{
}

void SerialReceiver::SetTiming(const SerialTiming& timing)
{
    timing_ = timing;
    // Reset reads the clock from timing_, so the new timing has to be stored first.
    Reset();
}

void SerialReceiver::Arrive(const SerialFrame& frame)
{
    frames_.push_back(frame);
    if (!busy_)
        Hunt();
}

SerialReceiver::~SerialReceiver()
{
    *live_ = false;
}

// Swaps in a fresh flag instead of reusing the old one: samples already scheduled hold the old
// flag, now false, while later ones get the new one.
void SerialReceiver::Reset()
{
    *live_ = false;
    live_ = std::make_shared<bool>(true);
    busy_ = false;
    frames_.clear();
    searchFrom_ = timing_.now ? timing_.now() : 0;
}

// Relies on frames_ being in order of start time, since it answers idle high at the first frame
// that begins after t. Bit positions use the frame's own bitNs, not the receiver's, so a baud
// mismatch shows up as wrongly sampled bits.
bool SerialReceiver::LevelAt(std::int64_t t) const
{
    for (const SerialFrame& frame : frames_) {
        if (t < frame.start)
            return true;
        if (t < frame.End())
            return (frame.levels >> ((t - frame.start) / frame.bitNs)) & 1;
    }
    return true;
}

// Returns the first high-to-low change at or after from, or -1. A line that is still low at from
// must go high before an edge is found.
std::int64_t SerialReceiver::NextFallingEdge(std::int64_t from) const
{
    bool previous = LevelAt(from - 1);
    for (const SerialFrame& frame : frames_) {
        if (frame.End() <= from) {
            previous = true;
            continue;
        }
        for (unsigned i = 0; i < frame.count; ++i) {
            const std::int64_t at = frame.start + static_cast<std::int64_t>(i) * frame.bitNs;
            const bool level = (frame.levels >> i) & 1;
            if (at >= from && previous && !level)
                return at;
            previous = level;
        }
        previous = true; // idle between frames
    }
    return -1;
}

void SerialReceiver::Hunt()
{
    while (!frames_.empty() && frames_.front().End() <= searchFrom_)
        frames_.pop_front();
    const std::int64_t edge = NextFallingEdge(searchFrom_);
    // With no edge, busy_ stays false, so the next Arrive hunts again.
    if (edge < 0 || !timing_.schedule)
        return;
    busy_ = true;
    // The stop bit's sample is the last; everything up to it has been sent by then.
    const std::int64_t last = edge
        + (2 * static_cast<std::int64_t>(format_.FrameBits() - format_.stopBits) + 1) * format_.bitNs / 2;
    const std::int64_t delay = last - (timing_.now ? timing_.now() : 0);
    // Samples scheduled before a reset, or outliving the receiver, do nothing.
    std::shared_ptr<bool> live = live_;
    timing_.schedule(delay > 0 ? delay : 0, "serial receive", [this, edge, live] {
        if (*live)
            Sample(edge);
    });
}

// Reads the whole word in one event, looking back at the middle of each bit time counted from the
// edge.
void SerialReceiver::Sample(std::int64_t edge)
{
    busy_ = false;
    const std::int64_t bit = format_.bitNs;
    auto at = [&](unsigned i) { return LevelAt(edge + static_cast<std::int64_t>(i) * bit + bit / 2); };
    if (at(0)) {
        // A glitch, not a start bit: look again after it.
        searchFrom_ = edge + 1;
        Hunt();
        return;
    }
    SerialWord word;
    unsigned i = 1;
    for (unsigned d = 0; d < format_.dataBits; ++d, ++i)
        if (at(i))
            word.value |= static_cast<std::uint16_t>(1u << d);
    if (format_.parity != Parity::None) {
        const bool parity = at(i++);
        if (format_.parity == Parity::Ninth) {
            if (parity)
                word.value |= 0x100;
        } else {
            word.parityError = parity != ParityBit(word.value, format_.dataBits, format_.parity);
        }
    }
    const std::int64_t stopSample = edge + static_cast<std::int64_t>(i) * bit + bit / 2;
    word.framingError = !at(i);
    // Resuming in the middle of the stop bit leaves the next start edge, half a bit later in
    // back-to-back frames, still to be found.
    searchFrom_ = stopSample;
    // A copy is needed: after a Reset in the callback, live_ itself would be the new flag and read
    // true.
    const std::shared_ptr<bool> live = live_;
    deliver_(word, stopSample);
    if (*live) // the word's receiver may have reset it
        Hunt();
}

} // namespace simchips
