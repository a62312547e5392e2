// Slider positions and the factory's choice of control, without a display.
#include "DeclaredParams.h"
#include "VirtualBoards.h"

#include "model/BoardCatalog.h"
#include "model/Parameter.h"
#include "panels/ControlKind.h"
#include "panels/ControlPanelDialog.h"
#include "panels/ListRules.h"
#include "panels/SliderScale.h"

#include "Lumagrab/LumagrabParams.h"
#include "driverapi/Board.h"
#include "driverapi/Channel.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;

// Checks, without a window, the rules by which the panels turn parameters into controls. Tables of
// cases run through SliderScale, ChooseControlKind, ChooseListEditor, ChooseRowStyle and
// TableButtonEnabled, and a failing row is named by its trace or message. Only the ControlKind
// test needs virtual boards, because it reads real Parameter records through a channel; the others
// pass plain values.
TEST(SliderScale, PositionsAndValuesStayWithinTheRange)
{
    // The logarithmic rows fit 100 * log10(value + offset): 1000 with offset 1 gives 300.04 and
    // shows at 300, while 65535 gives 481.6 and shows at 481. The offset lifts a minimum of 0 or
    // -1 to 1, whose logarithm is 0; a minimum of 5 needs none. In the linear rows position 101
    // would mean 1010 and is held at 1000.
    struct Case {
        int32_t minimum, maximum, step;
        bool large;
        int32_t offset, first, last;
        int32_t value, position; // value → position
        int32_t toPosition, toValue; // position → value
    } cases[] = {
        // Logarithmic: 0..65535 spans positions 0..482; the last position stands for 66068.
        { 0, 65535, 1, true, 1, 0, 482, 1000, 300, 482, 65535 },
        { 0, 65535, 1, true, 1, 0, 482, 65535, 481, 0, 0 },
        // Below the minimum (a failed read gives 0): clamped, never log10 of zero.
        { 5, 20000, 1, true, 0, 69, 431, 0, 69, 69, 5 },
        { -1, 20000, 1, true, 2, 0, 431, -1, 0, 0, -1 },
        { -1, 20000, 1, true, 2, 0, 431, -50, 0, 431, 20000 },
        // Linear in steps of 10: 555 shows at 55, position 55 writes 550.
        { 0, 1000, 10, false, 0, 0, 100, 555, 55, 55, 550 },
        { 0, 1000, 10, false, 0, 0, 100, 5000, 100, 101, 1000 },
        { -50, 50, 1, false, 0, -50, 50, -20, -20, -60, -50 },
    };
    for (const Case& c : cases) {
        const SliderScale scale = SliderScale::For(c.minimum, c.maximum, c.step, c.large);
        SCOPED_TRACE(::testing::Message() << c.minimum << ".." << c.maximum << " value " << c.value);
        EXPECT_EQ(scale.logarithmic, c.large);
        EXPECT_EQ(scale.offset, c.offset);
        EXPECT_EQ(scale.FirstPosition(), c.first);
        EXPECT_EQ(scale.LastPosition(), c.last);
        EXPECT_EQ(scale.Position(c.value), c.position);
        EXPECT_EQ(scale.Value(c.toPosition), c.toValue);
        // Rounding can place an end position outside the range, as 482 does for 65535, so the
        // values at both ends are checked against the limits as well.
        EXPECT_GE(scale.Value(scale.FirstPosition()), c.minimum);
        EXPECT_LE(scale.Value(scale.LastPosition()), c.maximum);
    }
}

// Covers both declared parameters, whose ranges and texts sit on either side of a rule, and
// catalogue ones such as LU_PARAM_GAIN_CONTROL. The inner block matters: the channel, its
// reference and the records are gone before the catalogue is destroyed.
TEST(ControlKind, TheFactoryChoosesByReadOnlyTextMappingTypeAndRange)
{
    ModelTests::UseBoards(nullptr);
    BoardCatalog::Get().Enumerate();
    {
        Channel channel(*BoardCollection::GetInstance().GetBoard(0), "A");
        LumagrabObjectRef ref(&channel, false);
        using namespace PanelsTests;
        // The two lengths lie on either side of the limit for read-only text: 25 characters get a
        // text control, 20 a static text.
        const std::string longText(25, 'x');
        const std::string shortText(20, 'y');
        // Building the table also declares the parameters, so they exist before the loop reads the
        // first record. Each row uses its own offset, since the offset determines the id. Among
        // the integers, a minimum of -1 still gets a slider, but -5 does not.
        struct Case {
            uint32_t id;
            ControlKind kind;
        } cases[] = {
            { DeclareInt(0, -40000, 40000), ControlKind::SpinCtrl },
            { DeclareInt(1, 0, 4095), ControlKind::SliderAndSpin },
            { DeclareInt(2, -5, 20000), ControlKind::SpinCtrl },
            { DeclareInt(3, -1, 20000), ControlKind::SliderAndSpin },
            { DeclareInt(4, 0, 10, 2 | LU_FLAG_READ_ONLY), ControlKind::StaticText },
            { DeclareText(5, longText.c_str(), 2 | LU_FLAG_READ_ONLY), ControlKind::TextCtrl },
            { DeclareText(6, shortText.c_str(), 2 | LU_FLAG_READ_ONLY), ControlKind::StaticText },
            { DeclareText(7, longText.c_str()), ControlKind::TextCtrl },
            { DeclareEnum(8), ControlKind::ComboBox },
            { DeclareFloat(9), ControlKind::FloatTextCtrl },
            { LU_PARAM_GAIN_CONTROL, ControlKind::CheckBox }, // "AUTO" / "MANUAL"
            { LU_PARAM_HORIZONTAL_FLIP, ControlKind::CheckBox }, // "ON" / "OFF"
            { LU_PARAM_LUT_CONTRAST, ControlKind::SpinCtrlFloat }, // the table gives a step
            { LU_PARAM_RATE, ControlKind::FloatTextCtrl },
        };
        for (const Case& c : cases) {
            Parameter record(&ref, c.id, true, "");
            // The kind is chosen from what Refresh has read, so a record that cannot be read ends
            // the test here.
            ASSERT_TRUE(record.Refresh()) << std::hex << c.id;
            EXPECT_EQ(ChooseControlKind(record), c.kind) << std::hex << c.id;
        }
    }
    BoardCatalog::Destroy();
    LuTestReset();
}

} // namespace

namespace {

// The wide flag matters for integers, where it picks between slider and plain spin control. Type
// 99 stands for an unknown type and gets no editor.
TEST(ListRules, TheEditorFollowsTheTypeAlone)
{
    struct Case {
        int32_t type;
        bool wide;
        ListEditor editor;
    } cases[] = {
        { LU_TYPE_INT, true, ListEditor::SliderAndSpin },
        { LU_TYPE_INT, false, ListEditor::SpinCtrl },
        { LU_TYPE_ENUM, false, ListEditor::ComboBox }, // a check-box mapping too
        { LU_TYPE_STRING, false, ListEditor::TextCtrl },
        { LU_TYPE_FLOAT, false, ListEditor::FloatTextCtrl }, // a slider hint too
        { 99, false, ListEditor::None },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseListEditor(c.type, c.wide), c.editor) << c.type;
}

// Covers all four combinations; being invalid outweighs being read-only, so the last row is red
// and bold rather than grey.
TEST(ListRules, InvalidRowsAreBoldRedAndReadOnlyRowsGrey)
{
    struct Case {
        bool valid, readOnly;
        RowStyle::Colour colour;
        bool bold;
    } cases[] = {
        { true, false, RowStyle::Black, false },
        { true, true, RowStyle::Grey, false },
        { false, false, RowStyle::Red, true },
        { false, true, RowStyle::Red, true },
    };
    for (const Case& c : cases) {
        const RowStyle style = ChooseRowStyle(c.valid, c.readOnly);
        EXPECT_EQ(style.colour, c.colour) << c.valid << c.readOnly;
        EXPECT_EQ(style.bold, c.bold) << c.valid << c.readOnly;
    }
}

} // namespace

namespace {

// The rows agree with category || (lookupTable && colour): the category page needs nothing else,
// while a lookup table also needs colour.
TEST(TableButton, EnabledOnTheCategoryPageOrAColourLookupTable)
{
    struct Case {
        bool category, lookupTable, colour, enabled;
    } cases[] = {
        { true, false, false, true },
        { false, true, true, true },
        { false, true, false, false }, // a monochrome lookup table has one view
        { false, false, true, false }, // shading correction, white balance, no page
        { false, false, false, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TableButtonEnabled(c.category, c.lookupTable, c.colour), c.enabled)
            << c.category << c.lookupTable << c.colour;
}

} // namespace
