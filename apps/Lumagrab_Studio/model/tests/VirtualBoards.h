// Test helpers: the driver library's virtual boards under the studio's object layer.
#pragma once

#include "Lumagrab/LumagrabTesting.h"

#include <string>

namespace ModelTests {

// Reopens the driver with the boards the text lists (a boards file), or with the
// default boards (one Ferrox, one Quarn, one Tavel) when text is null, and empties
// the layer's board collection so that it is built again. Clears the scripting.
void UseBoards(const char* text);

// The driver's own text of a status.
std::string DriverText(int32_t code);

} // namespace ModelTests
