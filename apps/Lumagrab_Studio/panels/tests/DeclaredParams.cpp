// Declared parameters of the panels' tests.
#include "DeclaredParams.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

namespace PanelsTests {

namespace {

// Builds parameter declarations for the virtual boards and registers them with the test driver.
// Each public function starts from Base, which fills in the common fields, adds its own range,
// text or items, and passes the result to Declare, which returns the id for the test to use. These
// items are shared by the enumeration functions.
const LuParamItem kModes[] = { { "SLOW", 3 }, { "FAST", 7 }, { "TURBO", 9 } };

LuTestParamDecl Base(uint32_t offset, int32_t type, uint32_t flags)
{
    // Static because the returned declaration points to its name. Offsets 64 apart share a slot,
    // so the later one overwrites the earlier name.
    static char names[64][16];
    std::snprintf(names[offset % 64], sizeof names[0], "Declared%u", offset);
    LuTestParamDecl d {};
    d.id = DeclaredId(offset);
    d.name = names[offset % 64];
    d.type = type;
    d.flags = flags;
    d.category = 1;
    d.kinds = LU_TEST_CHANNELS;
    return d;
}

// A refused declaration is recorded as a test failure, but the id is still returned and the test
// goes on.
uint32_t Declare(const LuTestParamDecl& d)
{
    EXPECT_EQ(LuTestDeclareParam(&d), LU_OK) << d.name;
    return d.id;
}

} // namespace

uint32_t DeclareInt(uint32_t offset, int32_t minimum, int32_t maximum, uint32_t flags)
{
    LuTestParamDecl d = Base(offset, LU_TYPE_INT, flags);
    d.minimum = minimum;
    d.maximum = maximum;
    // Zero moved into the range: -5..20000 gives 0, 5..10 gives 5 and -10..-5 gives -5.
    d.defaultValue = std::clamp(0, minimum, maximum);
    return Declare(d);
}

uint32_t DeclareText(uint32_t offset, const char* text, uint32_t flags)
{
    LuTestParamDecl d = Base(offset, LU_TYPE_STRING, flags);
    d.textDefault = text;
    return Declare(d);
}

uint32_t DeclareFloat(uint32_t offset, uint32_t flags)
{
    LuTestParamDecl d = Base(offset, LU_TYPE_FLOAT, flags);
    d.floatMinimum = 0.5;
    d.floatMaximum = 2.5;
    d.floatDefault = 1.5;
    return Declare(d);
}

uint32_t DeclareEnum(uint32_t offset, int32_t itemCount, uint32_t flags)
{
    LuTestParamDecl d = Base(offset, LU_TYPE_ENUM, flags);
    // A single-item list starts at "FAST", so the default of 7 is always among the items. kModes
    // has three entries, so itemCount must not exceed 3.
    d.items = itemCount == 1 ? &kModes[1] : kModes;
    d.itemCount = itemCount;
    d.defaultValue = 7;
    return Declare(d);
}

uint32_t DeclareRoundedInt(uint32_t offset, int32_t minimum, int32_t maximum, int32_t rounding)
{
    LuTestParamDecl d = Base(offset, LU_TYPE_INT, 2 | LU_FLAG_LIVE);
    d.minimum = minimum;
    d.maximum = maximum;
    d.defaultValue = std::clamp(0, minimum, maximum);
    d.rounding = rounding;
    return Declare(d);
}

uint32_t DeclareRoundedFloat(uint32_t offset)
{
    LuTestParamDecl d = Base(offset, LU_TYPE_FLOAT, 2 | LU_FLAG_LIVE);
    d.floatMinimum = 0.5;
    d.floatMaximum = 2.5;
    d.floatDefault = 1.5;
    d.rounding = 0.25;
    return Declare(d);
}

uint32_t DeclareEnumOutsideItsList(uint32_t offset)
{
    LuTestParamDecl d = Base(offset, LU_TYPE_ENUM, 2 | LU_FLAG_LIVE);
    d.items = kModes;
    d.itemCount = 3;
    d.defaultValue = 3;
    // Value v is bit v - 1: 7 and 9 set bits 6 and 8, giving 0x140. The default of 3 would need
    // bit 2, which stays clear.
    d.allowedItems = 1u << (7 - 1) | 1u << (9 - 1);
    return Declare(d);
}

} // namespace PanelsTests
