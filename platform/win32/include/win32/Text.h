// UTF-8 and UTF-16 conversions of the program's texts.
#pragma once

// Conversions between the program's UTF-8 texts and the UTF-16 of wide-character
// interfaces (registry values, kernel strings). Malformed input never fails: each bad
// sequence or lone surrogate becomes U+FFFD.

#include <string>
#include <string_view>

namespace win32 {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace win32
