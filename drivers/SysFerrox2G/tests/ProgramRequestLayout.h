// The program request (0x80B, 0xC01) as the program tests and the benchmarks build it:
// the family's layout, one plane and one region unless they say otherwise.
#pragma once

#include <ferrox2g/Ferrox2gRequests.h>

#include <cstdint>

namespace fxb2::test {

using Region = fx2g::ProgramRegion;

struct Request : fx2g::ProgramRequest {
    Request()
        : ProgramRequest {}
    {
        planeCount = 1;
        regionCount = 1;
    }
};
static_assert(sizeof(Request) == sizeof(fx2g::ProgramRequest));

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
