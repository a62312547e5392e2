// Texts of the library's statuses and the bounded formatting of its messages.
#pragma once

#include <cstddef>
#include <string>

#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

// Longest message the library keeps (the terminating NUL makes 1024).
constexpr size_t kMaxMessage = 1023;
// Longest status text answered through the configuration object.
constexpr size_t kMaxStatusText = 255;

// The fixed text of a status; nullptr for a code the library does not know.
const char* StatusText(LUSTATUS status);

// printf-style formatting cut to kMaxMessage characters; never fails.
std::string FormatBounded(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Cuts text to at most limit bytes.
std::string Truncate(std::string text, size_t limit);

} // namespace lumagrab
