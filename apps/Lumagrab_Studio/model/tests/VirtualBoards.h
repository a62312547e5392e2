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
