// The channel set-up request (0xC03) as the channel tests and the benchmarks build it:
// the protocol's header with their defaults, and up to four programs.
#pragma once

#include <lumaproto/BoardProtocol.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fxb2::test {

struct SetupIn : lumaproto::ChannelSetupIn {
    SetupIn()
        : ChannelSetupIn { .fallback = -1, .tag = 7, .timeOut = -1, .eventBit = 2, .count = 1 }
    {
    }
    std::int32_t list[4] = {};

    // The request's bytes: the header and `count` list entries (one when out of range).
    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> bytes(sizeof(ChannelSetupIn) + 4 * (count != 0 && count <= 4 ? count : 1));
        std::memcpy(bytes.data(), this, bytes.size());
        return bytes;
    }
};
static_assert(sizeof(SetupIn) == sizeof(lumaproto::ChannelSetupIn) + sizeof SetupIn::list);

} // namespace fxb2::test
