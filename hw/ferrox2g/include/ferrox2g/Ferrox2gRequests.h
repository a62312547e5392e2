// The second generation's own private requests as user mode lays them out: the DMA
// program (0x80B, 0xC01), its release (0xC02) and the choice of program kind (0xC12).
// Their length rules are the dispatcher's; the handlers copy these by bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx2g {

// One region of a program: per plane, how many bytes of each camera line it takes,
// stores and skips, and where its first stored byte goes in the plane's buffer.
struct ProgramRegion {
    std::uint32_t sourceBytes[4] = {};
    std::uint32_t sourceLines = 0;
    std::uint32_t storeBytes[4] = {};
    std::uint32_t storeLines = 0;
    std::uint32_t skipBytes[4] = {};
    std::uint32_t skipLines = 0;
    std::uint32_t destinationOffset[4] = {};
    std::uint32_t destinationLine = 0;
};
static_assert(offsetof(ProgramRegion, sourceLines) == 16 && offsetof(ProgramRegion, storeBytes) == 20);
static_assert(offsetof(ProgramRegion, skipBytes) == 40 && offsetof(ProgramRegion, destinationOffset) == 60);
static_assert(sizeof(ProgramRegion) == 80);

// 0x80B and 0xC01. The input ends after `planeCount` buffer indexes: 5164 bytes for
// one plane, 4 more per further plane.
struct ProgramRequest {
    static constexpr std::uint32_t kMaxRegions = 64;
    std::int32_t surface = 0; // 0..4095, -1 for none (a discard fallback)
    std::uint32_t channel = 0;
    std::uint32_t planeCount = 0; // 1..4
    std::uint32_t regionCount = 0;
    ProgramRegion regions[kMaxRegions] = {};
    std::uint32_t pitch[4] = {};
    std::uint32_t lineOrder = 0;
    std::uint32_t bottomUp = 0;
    std::uint32_t bufferIndex[4] = {}; // planeCount of them are present
};
static_assert(offsetof(ProgramRequest, planeCount) == 8 && offsetof(ProgramRequest, regions) == 16);
static_assert(offsetof(ProgramRequest, pitch) == 5136 && offsetof(ProgramRequest, lineOrder) == 5152);
static_assert(offsetof(ProgramRequest, bufferIndex) == 5160 && sizeof(ProgramRequest) == 5176);
inline constexpr std::uint32_t kProgramRequestMinimum = offsetof(ProgramRequest, bufferIndex) + 4;
static_assert(kProgramRequestMinimum == 5164);

// 0x80B and 0xC01 answer the program's index; 0xC02 takes it.
struct ProgramIndex {
    std::uint32_t index = 0;
};
static_assert(sizeof(ProgramIndex) == 4);

// 0xC12: the kind of program the board builds from now on: queued starts over host
// pages when forced, when the board's DMA mode says so, or when `bytes` / 4096 +
// `extraDescriptors` reaches the model's kind B limit.
struct SelectProgramKindIn {
    std::uint32_t force = 0;
    std::uint32_t bytes = 0;
    std::uint32_t extraDescriptors = 0;
};
static_assert(offsetof(SelectProgramKindIn, bytes) == 4 && sizeof(SelectProgramKindIn) == 12);

} // namespace fx2g
