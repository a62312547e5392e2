// The texts the library gives: port identifiers, the manufacturer's name and the one
// error text, and the rule by which they are copied out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clserlux {

inline constexpr std::size_t kTextBytes = 260;
inline constexpr std::uint32_t kManufacturerType = 10; // "CORVANE"
inline constexpr std::uint32_t kInternalErrorType = 1000; // the text of -1

// Formats the text of `type` into `text` (for a family's type, its identifier of board
// `board`) and answers its length; an unknown type gives the empty text.
std::size_t FormatPortIdentifier(std::uint32_t type, std::uint32_t board, char (&text)[kTextBytes]);

// The buffer rule: *size becomes length + 1; the text (with its terminator) is copied
// only when `buffer` is not null and *size was at least that. 0, or -10001.
std::int32_t CopyText(const char* text, std::size_t length, char* buffer, std::uint32_t* size);

} // namespace clserlux
