// The first generation's own request layouts and the sizes of those its later
// requests count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx1g {

// 0x80B/0xC01: a 176-byte head whose u32 at 92 counts its words, the first of which the
// head holds.
inline constexpr std::uint32_t FX1G_PROGRAM_REQUEST_BYTES = 176;
inline constexpr std::uint32_t FX1G_PROGRAM_COUNT_OFFSET = 92;
// 0x81A: a 52-byte head whose u32 at 48 counts 12-byte regions that follow it.
inline constexpr std::uint32_t FX1G_REGION_REQUEST_BYTES = 52;
inline constexpr std::uint32_t FX1G_REGION_COUNT_OFFSET = 48;
inline constexpr std::uint32_t FX1G_REGION_BYTES = 12;

struct DescriptorLimitIn { // 0xC13
    std::uint32_t limited = 0; // not 0: programs keep to the descriptor limit
};
static_assert(sizeof(DescriptorLimitIn) == 4);

// 0x814: the four ids the start copied; the fifth word is the reply's tail, left 0.
struct PciIdsOut {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t subsystemVendorId = 0;
    std::uint32_t subsystemId = 0;
    std::uint32_t unused = 0;
};
static_assert(sizeof(PciIdsOut) == 20);
static_assert(offsetof(PciIdsOut, subsystemId) == 12);

// 0xC14: the first input byte picks the channel (not 0: channel 1).
struct ChannelCounterIn {
    std::uint8_t channel = 0;
    std::uint8_t unused[11] {};
};
static_assert(sizeof(ChannelCounterIn) == 12);

// 0xC06: the board offset; the words are the output buffer.
struct BoardWriteIn {
    std::uint32_t offset = 0;
};
static_assert(sizeof(BoardWriteIn) == 4);

} // namespace fx1g
