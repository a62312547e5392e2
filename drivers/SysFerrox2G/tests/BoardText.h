// What a loaded board says of itself but no request returns, read from its extension.
#pragma once

#include <string>

namespace fxb2::test {

// The board's type text (GetTypeText) of the device whose extension is `extension`.
std::string TypeTextOf(void* extension);

} // namespace fxb2::test
