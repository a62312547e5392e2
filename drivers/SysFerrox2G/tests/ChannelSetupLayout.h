// The channel set-up request (0xC03) as user mode lays it out, shared by the channel
// tests and the benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace fxb2::test {

// 48 bytes, then the list of `count` programs (up to four here).
struct SetupIn {
    std::uint32_t operation = 0; // 0 arm, 1 stop, 2 connect a source, 3 disconnect
    std::uint32_t channel = 0;
    std::uint32_t queue = 0;
    std::uint32_t start = 0;
    std::int32_t fallback = -1;
    std::uint32_t tag = 7;
    std::uint32_t bufferFlags = 0;
    std::int32_t timeOut = -1;
    std::uint32_t eventBit = 2;
    std::uint32_t source = 0;
    std::uint32_t count = 1;
    std::uint32_t unused = 0;
    std::int32_t list[4] = {};

    // The request's bytes: the header and `count` list entries (one when out of range).
    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> bytes(48 + 4 * (count != 0 && count <= 4 ? count : 1));
        std::memcpy(bytes.data(), this, bytes.size());
        return bytes;
    }
};

} // namespace fxb2::test
