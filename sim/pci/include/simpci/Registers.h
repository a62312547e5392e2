// How a simulated board declares the registers of one memory window: a table of
// named registers, each with a named behaviour. Board models fill the table in their
// constructor; offsets come from the board's register header, never bare numbers.
#pragma once

#include <cstdint>
#include <functional>

namespace simpci {

enum class Behaviour : std::uint8_t {
    Plain, // keeps the writable bits written, reads them back
    ReadOnly, // board state; writes are ignored
    ReadToClear, // a read returns the bits and clears those it returned
    WriteOneToClear, // writing 1 to a writable bit clears it
    SetBits, // writing 1 sets that bit of `target`; reads give `target`
    ClearBits, // writing 1 clears that bit of `target`; reads give `target`
    Doorbell, // a write is a command for onWrite; nothing is kept, reads give the reset value
    Ram, // `length` bytes of storage, any aligned access of 1, 2 or 4 bytes
    Fifo, // a read pops the board's queue to the host, a write pushes its queue from the host
};

const char* BehaviourName(Behaviour behaviour);

struct Register {
    Register() = default;
    Register(const char* name_, std::uint64_t offset_, unsigned width_ = 4, std::uint32_t reset_ = 0,
        std::uint32_t writable_ = 0xFFFFFFFF, Behaviour behaviour_ = Behaviour::Plain,
        std::uint64_t target_ = 0, std::uint64_t length_ = 0)
        : name(name_)
        , offset(offset_)
        , width(width_)
        , reset(reset_)
        , writable(writable_)
        , behaviour(behaviour_)
        , target(target_)
        , length(length_)
    {
    }

    const char* name = "";
    std::uint64_t offset = 0;
    unsigned width = 4; // bytes: 1, 2 or 4; narrower aligned accesses reach byte lanes
    std::uint32_t reset = 0;
    std::uint32_t writable = 0xFFFFFFFF; // bits a write may change (or clear, or set in the target)
    Behaviour behaviour = Behaviour::Plain;
    std::uint64_t target = 0; // SetBits/ClearBits: offset of the register they change
    std::uint64_t length = 0; // Ram: bytes; Fifo: depth in entries of `width` bytes
    // Called under the board's lock. onRead gives the value a read returns from the
    // stored one (live status); onWrite hears every write after the behaviour applied,
    // with the written value moved to its lane and the stored value after the write.
    std::function<std::uint32_t(std::uint32_t stored)> onRead;
    std::function<void(std::uint32_t written, std::uint32_t stored)> onWrite;
};

// One line of a window's access log.
struct Access {
    // Unlisted: an offset no register names, answered (read 0, write dropped) by a
    // window that answers such offsets; Dropped: an access a window took while
    // offline or its function was removed.
    enum class Kind : std::uint8_t { Read, Write, Fault, Unlisted, Dropped };
    std::int64_t time = 0; // clock nanoseconds
    Kind kind = Kind::Read;
    std::uint64_t offset = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
    const char* name = ""; // the register's name; "" for a fault or an unlisted offset
};

} // namespace simpci
