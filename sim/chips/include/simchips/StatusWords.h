// The status words of a board register window: the board ORs a value into a word and
// raises the word's cause; the driver's write with the acknowledge bit clears word and
// cause, and a write without it (the FPGA's set-up word) is nothing the board keeps.
// A board keeps its causes and window; this piece works on them under the board's lock.
#pragma once

#include <simpci/Registers.h>
#include <simpci/Window.h>

#include <cstdint>

namespace simchips {

class StatusWords {
public:
    // `window` and `causes` are the board's (the window may come after this object);
    // `ack` the bit a write acknowledges with.
    StatusWords(simpci::Window*& window, std::uint32_t& causes, std::uint32_t ack)
        : window_(window)
        , causes_(causes)
        , ack_(ack)
    {
    }

    // Makes `r` a status word whose value raises `cause`.
    void Attach(simpci::Register& r, std::uint32_t cause)
    {
        const std::uint64_t offset = r.offset;
        r.onWrite = [this, offset, cause](std::uint32_t written, std::uint32_t) {
            if (!(written & ack_))
                return;
            causes_ &= ~cause;
            window_->SetValue(offset, 0);
        };
    }

    // ORs `value` into the word at `offset` and raises `cause`; false (nothing raised)
    // while the window is offline. The board recomputes its line after.
    bool Raise(std::uint64_t offset, std::uint32_t cause, std::uint32_t value)
    {
        if (window_->Offline())
            return false;
        window_->SetValue(offset, window_->Value(offset) | value);
        causes_ |= cause;
        return true;
    }

private:
    simpci::Window*& window_;
    std::uint32_t& causes_;
    std::uint32_t ack_;
};

} // namespace simchips
