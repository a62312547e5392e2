// The test board family's own private request and its length rule, beside the rows it
// answers as the second generation does.
#pragma once

#include <lumaproto/BoardProtocol.h>

#include <cstdint>

namespace testboard {

// A list: a 16-byte head whose u32 at offset 4 counts its 12-byte entries, the first of
// which the head holds; a list of no entries is refused.
inline constexpr std::uint32_t TB_REQUEST_LIST = 0xC08;

inline constexpr lumaproto::LengthRule kRequestRuleRows[] = {
    { .function = TB_REQUEST_LIST, .minIn = 16, .countOffset = 4, .perCount = 12 },
};

} // namespace testboard
