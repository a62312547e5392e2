// Parameters a test declares: answered like the catalogue's by the kinds of object named,
// refused when the declaration is unsound, withdrawn by LuTestReset.
#include <algorithm>
#include <cmath>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// Runs the life of a parameter that is added to the driver at run time. Declaration builds a sound
// LuTestParamDecl for a type, a test changes the fields it cares about and passes it to
// LuTestDeclareParam, and the parameter is then read, written and listed through the driver's
// ordinary calls on channels, a surface, a board or the configuration. The tests share the same
// few ids, so they depend on the reset in the fixture's teardown to free them again.
constexpr uint32_t kFreeId = 0x7F00000u; // an index the catalogue leaves free

// The values are neither positions nor consecutive, so code that confused an item's index with its
// value would fail here.
const LuParamItem kModes[] = { { "SLOW", 3 }, { "FAST", 7 } };

// Returns a declaration that is accepted as it stands for the integer, float, text and enumeration
// types, so that a test states just its own difference. The name is stored as a pointer and must
// outlive the struct.
LuTestParamDecl Declaration(const char* name, int32_t type, uint32_t kinds, uint32_t offset = 0)
{
    LuTestParamDecl d {};
    // The low 14 bits of an id are for elements and must stay zero, so the offset is added above
    // them: offset 1 gives 0x7F00000 + 0x4000 = 0x7F04000.
    d.id = kFreeId + (offset << 14);
    d.name = name;
    d.type = type;
    d.flags = 2 | LU_FLAG_LIVE;
    d.category = 1;
    d.kinds = kinds;
    switch (type) {
    case LU_TYPE_INT:
        // Both ends belong to the range: the tests write -5 and 50 successfully, and 51 is the
        // first value refused above it.
        d.minimum = -5;
        d.maximum = 50;
        d.defaultValue = 10;
        break;
    case LU_TYPE_FLOAT:
        // These bounds and the default are exact in binary, so the tests can compare them for
        // equality.
        d.floatMinimum = 0.5;
        d.floatMaximum = 2.5;
        d.floatDefault = 1.5;
        break;
    case LU_TYPE_STRING:
        d.textDefault = "start";
        break;
    case LU_TYPE_ENUM:
        d.items = kModes;
        d.itemCount = 2;
        // The default names an item by its value, not its position: 7 is FAST.
        d.defaultValue = 7;
        break;
    default:
        break;
    }
    return d;
}

class DeclaredParams : public DriverTest {
protected:
    void TearDown() override
    {
        DriverTest::TearDown(); // resets, which withdraws every declaration
    }

    // Returns the names in the order the driver lists them, which the caller relies on when it
    // looks at the last one. The lambda captures nothing so that it converts to a plain function
    // pointer; the vector reaches it through the context argument instead.
    std::vector<std::string> EnumeratedNames(LUHANDLE handle)
    {
        std::vector<std::string> names;
        EXPECT_EQ(LuEnumerateParameters(
                      handle,
                      [](int32_t, const ParamInfo* info, void* context) {
                          static_cast<std::vector<std::string>*>(context)->push_back(info->name);
                      },
                      &names),
            LU_OK);
        return names;
    }
};

// The four cases go through the same steps on one channel and stay declared until the reset near
// the end, so later checks can still use the earlier ones.
TEST_F(DeclaredParams, EachTypeIsAnsweredReadWrittenAndListedByTheKindsNamed)
{
    struct Case {
        LuTestParamDecl decl;
        const char* defaultText; // read by name as text
        const char* goodText; // a valid write by text, read back
        const char* badText; // a write refused
        LUSTATUS refusal;
    } cases[] = {
        { Declaration("TestInteger", LU_TYPE_INT, LU_TEST_CHANNELS, 0), "10", "-5", "51",
            LU_ERR_OUT_OF_RANGE },
        { Declaration("TestFloat", LU_TYPE_FLOAT, LU_TEST_CHANNELS, 1), "1.5", "2.5", "3",
            LU_ERR_OUT_OF_RANGE },
        { Declaration("TestText", LU_TYPE_STRING, LU_TEST_CHANNELS, 2), "start", "other text", nullptr,
            LU_OK },
        { Declaration("TestMode", LU_TYPE_ENUM, LU_TEST_CHANNELS | LU_TEST_SURFACES, 3), "FAST", "SLOW",
            "MEDIUM", LU_ERR_UNKNOWN_ITEM },
    };
    // The channel and the surface exist before anything is declared, so the loop also shows that a
    // declaration reaches objects already made.
    const LUHANDLE channel = NewChannel(1);
    LUHANDLE surface = 0;
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface), LU_OK);
    for (const Case& c : cases) {
        ASSERT_EQ(LuTestDeclareParam(&c.decl), LU_OK) << c.decl.name;
        char text[64] = {};
        // This read comes before the first write, so it must give the declared default in its text
        // form.
        ASSERT_EQ(LuGetParamNmStr(channel, c.decl.name, text, sizeof text), LU_OK) << c.decl.name;
        EXPECT_STREQ(text, c.defaultText);
        ParamInfo info {};
        ASSERT_EQ(LuGetParamInfo(channel, c.decl.id, &info), LU_OK);
        EXPECT_STREQ(info.name, c.decl.name);
        EXPECT_EQ(info.type, c.decl.type);
        EXPECT_EQ(info.identifier, c.decl.id);
        EXPECT_EQ(info.flags, c.decl.flags);
        // For the types without items the zeroed declaration holds 0 here, so this also checks
        // that none are reported for them.
        EXPECT_EQ(info.itemCount, c.decl.itemCount);
        if (c.decl.type == LU_TYPE_INT) {
            EXPECT_EQ(info.minimum, c.decl.minimum);
            EXPECT_EQ(info.maximum, c.decl.maximum);
            EXPECT_EQ(info.defaultValue, c.decl.defaultValue);
        }
        if (c.decl.type == LU_TYPE_ENUM) {
            EXPECT_STREQ(info.items[0].name, "SLOW") << "the items are copied";
            // The same content at a different address is what tells a copy from a kept pointer.
            EXPECT_NE(info.items, kModes);
        }
        // The integer and float cases write the very end of their range, -5 and 2.5, which shows
        // that the bounds are inclusive.
        ASSERT_EQ(LuSetParamNmStr(channel, c.decl.name, c.goodText), LU_OK) << c.decl.name;
        ASSERT_EQ(LuGetParamNmStr(channel, c.decl.name, text, sizeof text), LU_OK);
        EXPECT_STREQ(text, c.goodText);
        // The text case has no bad value and skips this step. 51 is one past the integer's
        // maximum, 3 is above the float's 2.5, and MEDIUM is no item's name.
        if (c.badText != nullptr) {
            EXPECT_EQ(LuSetParamNmStr(channel, c.decl.name, c.badText), c.refusal) << c.decl.name;
            ASSERT_EQ(LuGetParamNmStr(channel, c.decl.name, text, sizeof text), LU_OK);
            EXPECT_STREQ(text, c.goodText) << "a refused write changes nothing";
        }
        // Declarations pile up as the loop goes on, so the last name matches just because each new
        // one is put at the end.
        const std::vector<std::string> names = EnumeratedNames(channel);
        EXPECT_EQ(names.back(), c.decl.name) << "listed after the catalogue's parameters";
        // Kinds not named do not answer it.
        int32_t value = 0;
        // None of the cases names boards among its kinds, so the board must not know the id in any
        // of them.
        EXPECT_EQ(LuGetParamInt(LU_BOARD_HANDLE_BASE, c.decl.id, &value), LU_ERR_NOT_FOUND);
        // TestMode alone names surfaces; the other three must be unknown to the surface.
        const bool surfaces = (c.decl.kinds & LU_TEST_SURFACES) != 0;
        EXPECT_EQ(LuGetParamInt(surface, c.decl.id, &value), surfaces ? LU_OK : LU_ERR_NOT_FOUND)
            << c.decl.name;
    }
    // Each object keeps its own value; a new channel starts at the default.
    const LUHANDLE other = NewChannel(0);
    EXPECT_EQ(GetInt(other, kFreeId), 10);
    EXPECT_EQ(GetInt(channel, kFreeId), -5);
    double real = 0;
    // Offset 1 is TestFloat. It was set to 2.5 on the first channel, and this one must still give
    // 1.5.
    ASSERT_EQ(LuGetParamFloat(other, kFreeId + (1u << 14), &real), LU_OK);
    EXPECT_EQ(real, 1.5);
    // 1.0 is a whole number inside -5 to 50, so it is the type of the call that is refused, not
    // the value.
    EXPECT_EQ(LuSetParamFloat(other, kFreeId, 1.0), LU_ERR_WRONG_TYPE) << "an integer takes no float call";

    // Withdrawn by a reset: the ids and names answer nothing, the names handed out stay.
    ParamInfo kept {};
    // Fetched before the reset, because afterwards the id no longer answers, while kept.name is
    // still read below.
    ASSERT_EQ(LuGetParamInfo(channel, kFreeId, &kept), LU_OK);
    LuTestReset();
    int32_t value = 0;
    // The answer is not found rather than an invalid handle: the channel outlives the reset and
    // the parameter does not.
    EXPECT_EQ(LuGetParamInt(channel, kFreeId, &value), LU_ERR_NOT_FOUND);
    EXPECT_EQ(LuGetParamNmInt(channel, "TestInteger", &value), LU_ERR_NOT_FOUND);
    EXPECT_STREQ(kept.name, "TestInteger");
    const std::vector<std::string> names = EnumeratedNames(channel);
    EXPECT_EQ(std::count(names.begin(), names.end(), "TestMode"), 0);
    // Declared again after the reset, it starts over.
    ASSERT_EQ(LuTestDeclareParam(&cases[0].decl), LU_OK);
    EXPECT_EQ(GetInt(NewChannel(0), kFreeId), 10);
}

// A driver keeps what its hardware can do: a rounded value, or an item it offers.
TEST_F(DeclaredParams, ARoundedParameterKeepsTheNearestMultipleWithinItsRange)
{
    LuTestParamDecl integer = Declaration("TestRounded", LU_TYPE_INT, LU_TEST_CHANNELS, 0);
    // Neither -5 nor 50 is a multiple of 8, so rounding near both ends has to be reconciled with
    // the range.
    integer.rounding = 8;
    LuTestParamDecl real = Declaration("TestRoundedFloat", LU_TYPE_FLOAT, LU_TEST_CHANNELS, 1);
    real.rounding = 0.25;
    ASSERT_EQ(LuTestDeclareParam(&integer), LU_OK);
    ASSERT_EQ(LuTestDeclareParam(&real), LU_OK);
    const LUHANDLE channel = NewChannel(0);
    // No integer here lies halfway between two multiples: 13 is 3 from 16 and 5 from 8, and 11 is
    // the reverse. How a tie is rounded is therefore not fixed by this test.
    struct Case {
        int32_t written, kept;
    } integers[] = {
        { 13, 16 }, { 11, 8 }, { -3, 0 }, { 50, 48 }, { 49, 48 },
        { -5, -5 }, // the nearest multiple, -8, lies below the range: held at its minimum
    };
    for (const Case& c : integers) {
        ASSERT_EQ(LuSetParamInt(channel, integer.id, c.written), LU_OK) << c.written;
        EXPECT_EQ(GetInt(channel, integer.id), c.kept) << c.written;
    }
    // Rounded first, 51 would become 48 and be accepted; refusing it proves the order of the two
    // steps.
    EXPECT_EQ(LuSetParamInt(channel, integer.id, 51), LU_ERR_OUT_OF_RANGE) << "the range is checked first";
    // This is what the last row of the table left behind.
    EXPECT_EQ(GetInt(channel, integer.id), -5);
    // 1.3 is 0.05 from 1.25, and 1.4 is 0.1 from 1.5 but 0.15 from 1.25. Both ends of the float
    // range are multiples of 0.25 and stay as they are.
    const struct {
        double written, kept;
    } reals[] = { { 1.3, 1.25 }, { 1.4, 1.5 }, { 2.5, 2.5 }, { 0.5, 0.5 } };
    for (const auto& c : reals) {
        ASSERT_EQ(LuSetParamFloat(channel, real.id, c.written), LU_OK) << c.written;
        double kept = 0;
        ASSERT_EQ(LuGetParamFloat(channel, real.id, &kept), LU_OK);
        EXPECT_DOUBLE_EQ(kept, c.kept) << c.written;
    }
    // The write log keeps what was asked for.
    std::vector<LuTestWrite> log(256);
    // The returned count is capped at the size of the buffer, and the vector is cut to it so that
    // the search sees just the entries that were filled in.
    log.resize(
        std::min<size_t>(LuTestWriteLog(0, log.data(), static_cast<uint32_t>(log.size())), log.size()));
    const auto first = std::find_if(
        log.begin(), log.end(), [&](const LuTestWrite& write) { return write.id == integer.id; });
    ASSERT_NE(first, log.end());
    // The first row wrote 13 and the parameter kept 16, so the text shows which of the two is
    // logged.
    EXPECT_STREQ(first->value, "13");
}

TEST_F(DeclaredParams, ItemsOutsideTheAllowedOnesAreListedButRefusedAndTheDefaultMayBeOne)
{
    LuTestParamDecl mode = Declaration("TestOffered", LU_TYPE_ENUM, LU_TEST_CHANNELS);
    // An item is allowed by bit value - 1: FAST, with value 7, is bit 6 (0x40), while SLOW, with
    // value 3, would be bit 2.
    mode.allowedItems = 1u << (7 - 1); // FAST only; the board came up SLOW
    mode.defaultValue = 3;
    ASSERT_EQ(LuTestDeclareParam(&mode), LU_OK);
    const LUHANDLE channel = NewChannel(0);
    EXPECT_EQ(GetStr(channel, mode.id), "SLOW");
    ParamInfo info {};
    ASSERT_EQ(LuGetParamInfo(channel, mode.id, &info), LU_OK);
    ASSERT_NE(info.availabilityMask, nullptr);
    // The mask comes back as declared, and the count stays 2 because a barred item is still
    // listed.
    EXPECT_EQ(info.availabilityMask[0], mode.allowedItems);
    EXPECT_EQ(info.itemCount, 2);
    // The parameter already holds SLOW, and writing that same value is refused all the same. The
    // next line shows that the board is bound by the mask too.
    EXPECT_EQ(LuSetParamStr(channel, mode.id, "SLOW"), LU_ERR_UNAVAILABLE);
    EXPECT_EQ(LuTestBoardSetsValue(channel, mode.id, "SLOW"), LU_ERR_UNAVAILABLE);
    ASSERT_EQ(LuSetParamStr(channel, mode.id, "FAST"), LU_OK);
    EXPECT_EQ(GetStr(channel, mode.id), "FAST");
}

TEST_F(DeclaredParams, ReadOnlyAndActiveChecksApplyAsToAnyParameter)
{
    LuTestParamDecl readOnly
        = Declaration("TestCounter", LU_TYPE_INT, LU_TEST_CHANNELS | LU_TEST_CONFIGURATION);
    // This replaces the flags from Declaration as a whole, so the live flag goes as well.
    readOnly.flags = 2 | LU_FLAG_READ_ONLY;
    LuTestParamDecl fixed = Declaration("TestFixed", LU_TYPE_INT, LU_TEST_CHANNELS, 1);
    fixed.flags = 2; // not live: refused while the channel is active
    ASSERT_EQ(LuTestDeclareParam(&readOnly), LU_OK);
    ASSERT_EQ(LuTestDeclareParam(&fixed), LU_OK);
    const LUHANDLE channel = NewChannel(0);
    // 3 lies inside the range, so the refusal comes from the flag alone.
    EXPECT_EQ(LuSetParamInt(channel, readOnly.id, 3), LU_ERR_READ_ONLY);
    EXPECT_EQ(LuSetParamInt(LU_CONFIGURATION_HANDLE, readOnly.id, 3), LU_ERR_READ_ONLY);
    ASSERT_EQ(LuTestBoardSetsValue(channel, readOnly.id, "42"), LU_OK) << "the board sets what callers read";
    EXPECT_EQ(GetInt(channel, readOnly.id), 42);
    // The board's write went to the channel's own value; the configuration object answers the same
    // id with its untouched default.
    EXPECT_EQ(GetInt(LU_CONFIGURATION_HANDLE, readOnly.id), 10);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, fixed.id, 3), LU_ERR_BUSY);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    // The same write was refused three lines up, so the channel's state is what makes the
    // difference.
    EXPECT_EQ(LuSetParamInt(channel, fixed.id, 3), LU_OK);
}

TEST_F(DeclaredParams, UnsoundDeclarationsAreRefusedAndChangeNothing)
{
    const LuParamItem duplicateNames[] = { { "A", 1 }, { "a", 2 } };
    const LuParamItem duplicateValues[] = { { "A", 1 }, { "B", 1 } };
    const LuParamItem nullName[] = { { nullptr, 1 } };
    // 33 is the first value without a bit in the 32-bit mask, whose bits 0 to 31 stand for values
    // 1 to 32.
    const LuParamItem bigValue[] = { { "BIG", 33 } };
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing. Each starts from a sound
        // integer declaration and breaks one thing.
        void (*change)(LuTestParamDecl&);
        LUSTATUS expected;
    } cases[] = {
        { "null name", [](LuTestParamDecl& d) { d.name = nullptr; }, LU_ERR_NULL_POINTER },
        { "empty name", [](LuTestParamDecl& d) { d.name = ""; }, LU_ERR_OUT_OF_RANGE },
        { "name with a colon", [](LuTestParamDecl& d) { d.name = "Test:1"; }, LU_ERR_OUT_OF_RANGE },
        { "name with a control character", [](LuTestParamDecl& d) { d.name = "Te\x01st"; },
            LU_ERR_OUT_OF_RANGE },
        { "name of 64 characters",
            [](LuTestParamDecl& d) {
                // One letter and 63 digits make 64 characters, not counting the terminating null.
                d.name = "T123456789012345678901234567890123456789012345678901234567890123";
            },
            LU_ERR_OUT_OF_RANGE },
        { "id with element bits", [](LuTestParamDecl& d) { d.id += 1; }, LU_ERR_OUT_OF_RANGE },
        { "id 0", [](LuTestParamDecl& d) { d.id = 0; }, LU_ERR_OUT_OF_RANGE },
        { "no kind", [](LuTestParamDecl& d) { d.kinds = 0; }, LU_ERR_OUT_OF_RANGE },
        { "unknown kind", [](LuTestParamDecl& d) { d.kinds = 0x10; }, LU_ERR_OUT_OF_RANGE },
        { "unknown flag", [](LuTestParamDecl& d) { d.flags |= 0x100; }, LU_ERR_OUT_OF_RANGE },
        { "address type", [](LuTestParamDecl& d) { d.type = LU_TYPE_ADDRESS; }, LU_ERR_WRONG_TYPE },
        { "default above the range", [](LuTestParamDecl& d) { d.defaultValue = 51; }, LU_ERR_OUT_OF_RANGE },
        { "empty range", [](LuTestParamDecl& d) { d.minimum = 60; }, LU_ERR_OUT_OF_RANGE },
        { "a catalogue id", [](LuTestParamDecl& d) { d.id = LU_PARAM_WIDTH; }, LU_ERR_BUSY },
        { "a catalogue name", [](LuTestParamDecl& d) { d.name = "width"; }, LU_ERR_BUSY },
        { "float range not finite",
            [](LuTestParamDecl& d) {
                // The float fields of an integer declaration are all zero, so the range becomes 0
                // to infinity and the infinity alone is at issue.
                d.type = LU_TYPE_FLOAT;
                d.floatMaximum = INFINITY;
            },
            LU_ERR_OUT_OF_RANGE },
        { "float default NaN",
            [](LuTestParamDecl& d) {
                d.type = LU_TYPE_FLOAT;
                // NaN compares false with both bounds, so a check that merely asked whether the
                // default is below the minimum or above the maximum would let it pass.
                d.floatDefault = NAN;
            },
            LU_ERR_OUT_OF_RANGE },
        { "text default with a control character",
            [](LuTestParamDecl& d) {
                d.type = LU_TYPE_STRING;
                d.textDefault = "a\nb";
            },
            LU_ERR_OUT_OF_RANGE },
        { "rounding of a text",
            [](LuTestParamDecl& d) {
                d.type = LU_TYPE_STRING;
                d.rounding = 1;
            },
            LU_ERR_OUT_OF_RANGE },
        { "rounding of an integer by a fraction", [](LuTestParamDecl& d) { d.rounding = 0.5; },
            LU_ERR_OUT_OF_RANGE },
        { "negative rounding", [](LuTestParamDecl& d) { d.rounding = -2; }, LU_ERR_OUT_OF_RANGE },
        { "rounding not finite",
            [](LuTestParamDecl& d) {
                d.type = LU_TYPE_FLOAT;
                d.rounding = INFINITY;
            },
            LU_ERR_OUT_OF_RANGE },
        { "allowed items of an integer", [](LuTestParamDecl& d) { d.allowedItems = 1; },
            LU_ERR_OUT_OF_RANGE },
        { "enumeration without items",
            [](LuTestParamDecl& d) {
                d.type = LU_TYPE_ENUM;
                // The count is 0 here as well, yet a null pointer is the expected answer, so the
                // pointer is judged before the count.
                d.items = nullptr;
            },
            LU_ERR_NULL_POINTER },
    };
    for (const Case& c : cases) {
        // Each attempt uses the same id and name. If one were accepted by mistake, later rows
        // could answer busy instead of their own error.
        LuTestParamDecl d = Declaration("TestRefused", LU_TYPE_INT, LU_TEST_CHANNELS);
        c.change(d);
        EXPECT_EQ(LuTestDeclareParam(&d), c.expected) << c.what;
    }
    struct Items {
        const char* what;
        const LuParamItem* items;
        // kModes has two entries, so the row with 65 must be refused on the count before the
        // driver walks the array past its end.
        int32_t count;
        int32_t defaultValue;
        LUSTATUS expected;
    } items[] = {
        { "no items", kModes, 0, 3, LU_ERR_OUT_OF_RANGE },
        { "65 items", kModes, 65, 3, LU_ERR_OUT_OF_RANGE },
        { "names alike but for case", duplicateNames, 2, 1, LU_ERR_OUT_OF_RANGE },
        { "values alike", duplicateValues, 2, 1, LU_ERR_OUT_OF_RANGE },
        { "an item without a name", nullName, 1, 1, LU_ERR_NULL_POINTER },
        { "default no item has", kModes, 2, 4, LU_ERR_OUT_OF_RANGE },
        { "allowed items with a value past 32", bigValue, 1, 33, LU_ERR_OUT_OF_RANGE },
    };
    for (const Items& c : items) {
        LuTestParamDecl d = Declaration("TestRefused", LU_TYPE_ENUM, LU_TEST_CHANNELS);
        d.items = c.items;
        d.itemCount = c.count;
        d.defaultValue = c.defaultValue;
        // Just the row with value 33 sets a mask, as its items are otherwise sound. Zero means no
        // restriction.
        d.allowedItems = c.items == bigValue ? 1u : 0u;
        EXPECT_EQ(LuTestDeclareParam(&d), c.expected) << c.what;
    }
    EXPECT_EQ(LuTestDeclareParam(nullptr), LU_ERR_NULL_POINTER);
    const LUHANDLE channel = NewChannel(0);
    int32_t value = 0;
    EXPECT_EQ(LuGetParamNmInt(channel, "TestRefused", &value), LU_ERR_NOT_FOUND) << "nothing was declared";
    // Asked by id as well as by name, so that a half-finished entry under either would be noticed.
    EXPECT_EQ(LuGetParamInt(channel, kFreeId, &value), LU_ERR_NOT_FOUND);

    // A second declaration of a declared id or name is refused too.
    const LuTestParamDecl first = Declaration("TestOnce", LU_TYPE_INT, LU_TEST_CHANNELS);
    ASSERT_EQ(LuTestDeclareParam(&first), LU_OK);
    EXPECT_EQ(LuTestDeclareParam(&first), LU_ERR_BUSY);
    // Offset 5 gives an unused id, so the name alone clashes, and it does so regardless of case.
    const LuTestParamDecl sameName = Declaration("testonce", LU_TYPE_INT, LU_TEST_CHANNELS, 5);
    EXPECT_EQ(LuTestDeclareParam(&sameName), LU_ERR_BUSY);
    // Id and name both equal those of the first declaration; only the kinds differ, so uniqueness
    // is judged for each kind of object.
    const LuTestParamDecl otherKind = Declaration("TestOnce", LU_TYPE_INT, LU_TEST_SURFACES);
    EXPECT_EQ(LuTestDeclareParam(&otherKind), LU_OK) << "another kind of object may answer it too";
}

} // namespace
} // namespace lutest
