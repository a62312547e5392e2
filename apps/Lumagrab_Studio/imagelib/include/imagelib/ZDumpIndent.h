// Helpers of the libraries' text dumps: indentation and boolean names.
#pragma once

#include <cstdint>
#include <ostream>

// Writes `indent` single spaces (none for a negative count) and returns the stream.
std::ostream& ZDumpIndent(std::ostream& os, int32_t indent);

// "FALSE" for 0, "TRUE" for every other value.
const char* ZBoolName(int32_t value);
