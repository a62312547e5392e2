// A fuzzer's input read as a script: bytes and little-endian words, zeros past its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t U16() { return Byte() | Byte() << 8; }
    std::uint32_t U32() { return U16() | U16() << 16; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace fuzz
