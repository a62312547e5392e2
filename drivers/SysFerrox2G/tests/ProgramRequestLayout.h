// The program request (0x80B, 0xC01) as user mode lays it out, shared by the program
// tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxb2::test {

struct Region {
    std::uint32_t sourceBytes[4];
    std::uint32_t sourceLines;
    std::uint32_t storeBytes[4];
    std::uint32_t storeLines;
    std::uint32_t skipBytes[4];
    std::uint32_t skipLines;
    std::uint32_t destinationOffset[4];
    std::uint32_t destinationLine;
};
static_assert(sizeof(Region) == 80);

struct Request {
    std::int32_t surface = 0;
    std::uint32_t channel = 0;
    std::uint32_t planeCount = 1;
    std::uint32_t regionCount = 1;
    Region regions[64] = {};
    std::uint32_t pitch[4] = {};
    std::uint32_t lineOrder = 0;
    std::uint32_t bottomUp = 0;
    std::uint32_t bufferIndex[4] = {};
};
static_assert(offsetof(Request, pitch) == 5136 && sizeof(Request) == 5176);

// One plane, one region: `lines` lines of `bytes`, all stored at `pitch`.
inline Request Plain(std::uint32_t bytes, std::uint32_t lines, std::uint32_t pitch)
{
    Request request;
    request.regions[0].sourceBytes[0] = bytes;
    request.regions[0].sourceLines = lines;
    request.regions[0].storeBytes[0] = bytes;
    request.regions[0].storeLines = lines;
    request.pitch[0] = pitch;
    return request;
}

} // namespace fxb2::test
