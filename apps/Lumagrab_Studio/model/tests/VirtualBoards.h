// Test helpers: the driver library's virtual boards under the studio's object layer.
#pragma once

#include "Lumagrab/LumagrabTesting.h"

#include <cstdint>
#include <map>
#include <string>

namespace ModelTests {

// Reopens the driver with the boards the text lists (a boards file), or with the
// default boards (one Ferrox, one Quarn, one Tavel) when text is null, and empties
// the layer's board collection so that it is built again. Clears the scripting.
void UseBoards(const char* text);

// Reopens the driver with three boards that answer I/O lines from test tables:
//   0 "FX-LINES"   inputs:  1 IN1 A (1), 2 IN2 A (2), 3 "" A (1), 4 IN4 A (3, locked),
//                           5 IN5 B (15), 6 IN6 B (9, absent)
//                  outputs: 1 OUT1 (1), 2 OUT2 (2), 3 OUT3 (15), 4 OUT4 (16), 5 OUT5 (20,
//                           locked), 6 OUT6 (14, absent), 7 OUT7 C (2, used as "INPUT");
//                           lines 1 to 6 share the inputs' connectors; set and reset signals
//   1 "FX-INPUTS"  inputs 1 IN1 and 2 IN2 on A; no output line
//   2 "QN-NONE"    a Quarn board: no line parameter at all
void UseLineBoards();
constexpr int32_t LineBoard = 0;
constexpr int32_t InputsOnlyBoard = 1;
constexpr int32_t NoLineBoard = 2;

// The driver's own text of a status.
std::string DriverText(int32_t code);

// What the driver was asked while it lives, through the library's call hook: the calls
// it refused and the value reads of each id. Removes the hook when it goes.
class CallTally {
public:
    CallTally();
    ~CallTally();
    CallTally(const CallTally&) = delete;
    CallTally& operator=(const CallTally&) = delete;

    uint32_t refused = 0;
    std::map<uint32_t, uint32_t> reads; // LuGetParam* by id, information reads left out

private:
    static void Count(const char* entryPoint, LUHANDLE handle, uint32_t id, LUSTATUS status, void* context);
};

} // namespace ModelTests
