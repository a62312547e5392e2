// Test helpers: parameters the virtual boards answer for the panels' tests.
#pragma once

#include "Lumagrab/LumagrabTesting.h"

#include <cstdint>

namespace PanelsTests {

// Indices the catalogue leaves free.
constexpr uint32_t kFreeId = 0x7F00000u;
constexpr uint32_t DeclaredId(uint32_t offset)
{
    return kFreeId + (offset << 14);
}

// An integer of minimum..maximum (default the minimum, or 0 when within), level 2, live,
// on channels; declared under DeclaredId(offset). Answers the id.
uint32_t DeclareInt(uint32_t offset, int32_t minimum, int32_t maximum, uint32_t flags = 2 | LU_FLAG_LIVE);
// A text of the given default.
uint32_t DeclareText(uint32_t offset, const char* text, uint32_t flags = 2 | LU_FLAG_LIVE);
// A float of 0.5..2.5, default 1.5.
uint32_t DeclareFloat(uint32_t offset, uint32_t flags = 2 | LU_FLAG_LIVE);
// An enumeration "SLOW" (3), "FAST" (7), "TURBO" (9), default "FAST".
uint32_t DeclareEnum(uint32_t offset, int32_t itemCount = 3, uint32_t flags = 2 | LU_FLAG_LIVE);

// An integer of minimum..maximum whose driver keeps the nearest multiple of rounding.
uint32_t DeclareRoundedInt(uint32_t offset, int32_t minimum, int32_t maximum, int32_t rounding);
// A float of 0.5..2.5, default 1.5, whose driver keeps multiples of 0.25.
uint32_t DeclareRoundedFloat(uint32_t offset);
// The enumeration of DeclareEnum, of which the board offers "FAST" and "TURBO" only, and
// which came up "SLOW": a current value outside the allowed items.
uint32_t DeclareEnumOutsideItsList(uint32_t offset);

} // namespace PanelsTests
