// Parameter records on virtual boards: values, validity, elements, availability, writes.
#include "VirtualBoards.h"

#include "model/Parameter.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "tools/ToolsException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;

// Checks how a parameter record reads, judges and writes its value, on a channel of the first
// virtual board or from information blocks filled in by hand. A record reaches the driver through
// a borrowed reference, so one record sees what another has written. Tests build a record, refresh
// it where they need its derived state, and compare that with expected values, the driver's write
// log or its call counts. Changes made by the board itself are played through the test driver,
// past the record. The channel must outlive the reference to it, which sets the order of the
// teardown.
class ParameterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTests::UseBoards(nullptr);
        channel = std::make_unique<Channel>(*BoardCollection::GetInstance().GetBoard(0), "A");
        ref.Reset(channel.get(), false);
        board.Reset(BoardCollection::GetInstance().GetBoard(0), false);
    }
    void TearDown() override
    {
        // Lets go of the bare pointer before the channel behind it is destroyed.
        ref.Release();
        channel.reset();
        LuTestReset();
    }

    std::vector<LuTestWrite> Writes()
    {
        // The first call passes no buffer and just returns the number of entries, which sizes the
        // vector for the second. With an empty log both calls ask for nothing.
        std::vector<LuTestWrite> log(LuTestWriteLog(0, nullptr, 0));
        LuTestWriteLog(0, log.data(), static_cast<uint32_t>(log.size()));
        return log;
    }

    std::unique_ptr<Channel> channel;
    LumagrabObjectRef ref;
    LumagrabObjectRef board;
};

struct RecordCase {
    const char* what;
    uint32_t id;
    // May be empty when the channel's present state already suits the case.
    std::function<void(LumagrabObjectRef&)> setup;
    int32_t type;
    // Whether the current value is usable, which is separate from whether it can be read: a value
    // outside its bounds still has its text.
    bool valid;
    bool readOnly;
    int32_t availability;
    const char* valueText;
};

TEST_F(ParameterTest, RecordsReadTheirValueAndTellWhetherItIsUsable)
{
    const RecordCase cases[] = {
        { "integer within bounds", LU_PARAM_WIDTH,
            [](LumagrabObjectRef& r) { r.SetParamInt(LU_PARAM_WIDTH, 640); }, LU_TYPE_INT, true, false, 1,
            "640" },
        { "integer above narrowed bounds", LU_PARAM_EXPOSURE,
            [](LumagrabObjectRef& r) {
                // The value is written while it is still allowed, then the board lowers the
                // maximum to 500. The record must go on showing 20000 and call it invalid.
                r.SetParamInt(LU_PARAM_EXPOSURE, 20000);
                // A fatal assertion in a lambda leaves the lambda alone, so the checks for this
                // case still run after a failure here.
                ASSERT_EQ(
                    LuTestBoardSetsValue(r.GetObject()->GetHandle(), LU_PARAM_EXPOSURE_MAX, "500"), LU_OK);
            },
            LU_TYPE_INT, false, false, 1, "20000" },
        { "enumerated item", LU_PARAM_COLOR_FORMAT,
            [](LumagrabObjectRef& r) { r.SetParamString(LU_PARAM_COLOR_FORMAT, "Y8"); }, LU_TYPE_ENUM, true,
            false, 1, "Y8" },
        { "enumerated value masked out", LU_PARAM_COLOR_CORRECTION, nullptr, LU_TYPE_ENUM, false, false, 1,
            "MATRIX" },
        { "text", LU_PARAM_CAMERA_FILE, nullptr, LU_TYPE_STRING, true, false, 1, "" },
        { "float", LU_PARAM_RATE, [](LumagrabObjectRef& r) { r.SetParamFloat(LU_PARAM_RATE, 12.5); },
            LU_TYPE_FLOAT, true, false, 1, "12.5" },
        { "read-only flag", LU_PARAM_EXPOSURE_MIN, nullptr, LU_TYPE_INT, true, true, 1, "10" },
        { "unavailable off Bayer", LU_PARAM_BAYER_PHASE,
            [](LumagrabObjectRef& r) { r.SetParamString(LU_PARAM_COLOR_FORMAT, "Y8"); }, LU_TYPE_INT, true,
            true, 1, "0" },
    };
    // The cases share one channel, so what a setup writes is still in force for the cases after
    // it. A case that depends on a setting makes it itself.
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Calling an empty std::function would throw.
        if (c.setup)
            c.setup(ref);
        Parameter record(&ref, c.id, true, "");
        ASSERT_TRUE(record.Refresh());
        EXPECT_EQ(record.GetType(), c.type);
        EXPECT_EQ(record.valid, c.valid);
        EXPECT_EQ(record.IsReadOnly(), c.readOnly);
        EXPECT_EQ(record.GetAvailability(), c.availability);
        EXPECT_EQ(record.GetValueText(), c.valueText);
    }
}

TEST_F(ParameterTest, TheExposureTakesItsBoundsFromItsTwoBoundParameters)
{
    ASSERT_EQ(LuTestBoardSetsValue(channel->GetHandle(), LU_PARAM_EXPOSURE_MIN, "50"), LU_OK);
    ASSERT_EQ(LuTestBoardSetsValue(channel->GetHandle(), LU_PARAM_EXPOSURE_MAX, "5000"), LU_OK);
    Parameter exposure(&ref, LU_PARAM_EXPOSURE, true, "");
    // The bounds are there right after construction, without a refresh.
    EXPECT_EQ(exposure.GetMin(), 50);
    EXPECT_EQ(exposure.GetMax(), 5000);
    // A bound that changes shows at the next refresh, which reads the block again.
    ASSERT_EQ(LuTestBoardSetsValue(channel->GetHandle(), LU_PARAM_EXPOSURE_MAX, "4000"), LU_OK);
    ASSERT_TRUE(exposure.Refresh());
    EXPECT_EQ(exposure.GetMax(), 4000);
}

TEST_F(ParameterTest, AMaskedOutCurrentItemIsNotAmongTheOfferedItems)
{
    // The third argument asks for the items to be filtered by the availability mask. The mask
    // leaves NONE, while the current item is MATRIX, so there is no position to report and the
    // index is -1.
    Parameter filtered(&ref, LU_PARAM_COLOR_CORRECTION, true, "");
    ASSERT_TRUE(filtered.Refresh());
    EXPECT_EQ(filtered.itemNames, std::vector<std::string>({ "NONE" }));
    EXPECT_EQ(filtered.itemIndex, -1);
    Parameter unfiltered(&ref, LU_PARAM_COLOR_CORRECTION, false, "");
    ASSERT_TRUE(unfiltered.Refresh());
    // Without the filter MATRIX is back in the list at position 1, and the same driver value
    // counts as valid.
    EXPECT_EQ(unfiltered.itemIndex, 1);
    EXPECT_TRUE(unfiltered.valid);
}

TEST_F(ParameterTest, UnavailableLastsUntilAReadSucceeds)
{
    ref.SetParamString(LU_PARAM_COLOR_FORMAT, "Y8");
    Parameter phase(&ref, LU_PARAM_BAYER_PHASE, true, "");
    // Reading an unavailable parameter gives 0 and sets the flag instead of throwing.
    EXPECT_EQ(phase.ReadInt(), 0);
    EXPECT_TRUE(phase.unavailable);
    EXPECT_TRUE(phase.IsReadOnly());
    // Fails one read on any handle with a status other than unavailable. That says nothing new
    // about availability, so the flag must keep its value.
    LuTestFailCall("LuGetParamInt", LU_TEST_ANY, LU_PARAM_BAYER_PHASE, LU_ERR_REFUSED, 1);
    phase.ReadInt();
    EXPECT_TRUE(phase.unavailable); // other refusals leave it as it was
    // A Bayer format makes the phase readable again, and the read that succeeds is what clears the
    // flag.
    ref.SetParamString(LU_PARAM_COLOR_FORMAT, "BAYER8");
    phase.ReadInt();
    EXPECT_FALSE(phase.unavailable);
}

TEST_F(ParameterTest, IndexedParametersCountCompareAndWriteTheirElements)
{
    Parameter contrast(&ref, LU_PARAM_LUT_CONTRAST, true, "");
    ASSERT_TRUE(contrast.Refresh());
    EXPECT_EQ(contrast.CountElements(), 4);
    EXPECT_TRUE(contrast.IsUniform());
    // Changes the third of four elements, so the comparison has to look past the first one to
    // notice it.
    ref.SetParamFloat(LU_PARAM_LUT_CONTRAST + 2, 1.5);
    EXPECT_FALSE(contrast.IsUniform());

    // "Every element" writes as many elements as the table lists: the driver refuses none.
    contrast.allIndices = true;
    // Empties the log so that it holds the writes of this one call, numbered from 0.
    LuTestReset();
    {
        ModelTests::CallTally tally;
        contrast.WriteFloat(0.75);
        EXPECT_EQ(tally.refused, 0u);
    }
    std::vector<LuTestWrite> log = Writes();
    // Fatal, because the loop below indexes four entries.
    ASSERT_EQ(log.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].id, LU_PARAM_LUT_CONTRAST + i);
        EXPECT_EQ(log[i].status, LU_OK);
    }
    EXPECT_TRUE(contrast.IsUniform());

    Parameter listX(&ref, LU_PARAM_IMAGE_LIST_X, true, "");
    listX.allIndices = true;
    LuTestReset();
    {
        ModelTests::CallTally tally;
        listX.WriteInt(12);
        EXPECT_EQ(listX.CountElements(), 8);
        EXPECT_TRUE(listX.IsUniform());
        EXPECT_EQ(tally.refused, 0u);
    }
    log = Writes();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[7].id, LU_PARAM_IMAGE_LIST_X + 7);

    // From a later element on, the elements that follow it.
    Parameter fromThird(&ref, LU_PARAM_IMAGE_LIST_X + 5, true, "");
    fromThird.allIndices = true;
    LuTestReset();
    // The list has 8 elements, and starting at offset 5 leaves 5, 6 and 7, hence three writes.
    fromThird.WriteInt(4);
    EXPECT_EQ(Writes().size(), 3u);

    // A refusal of any element is an error the caller sees; nothing after it is tried.
    for (uint32_t refused : { 0u, 3u }) {
        SCOPED_TRACE(refused);
        // Sets the call count back to zero and drops any scripted failure from the previous round.
        LuTestReset();
        LuTestFailCall("LuSetParamInt", LU_TEST_ANY, LU_PARAM_IMAGE_LIST_X + refused, LU_ERR_REFUSED, 1);
        EXPECT_THROW(listX.WriteInt(3), Corvane::Lumagrab::Exception);
        // The refused call is itself counted. With element 3 refused, elements 0, 1 and 2 are
        // written first, which makes 4 calls.
        EXPECT_EQ(LuTestCallCount("LuSetParamInt"), refused + 1);
    }

    Parameter unreadable(&ref, LU_PARAM_IMAGE_LIST_X, true, "");
    // With the first element unreadable for good, no elements are counted, and a parameter with
    // nothing to compare counts as uniform.
    LuTestFailCall("LuGetParamInt", LU_TEST_ANY, LU_PARAM_IMAGE_LIST_X, LU_ERR_REFUSED, LU_TEST_ALWAYS);
    EXPECT_EQ(unreadable.CountElements(), 0);
    EXPECT_TRUE(unreadable.IsUniform());
}

TEST_F(ParameterTest, EditableDependsOnTheChannelStateAndTheLiveFlag)
{
    Parameter width(&ref, LU_PARAM_WIDTH, true, "");
    Parameter rate(&ref, LU_PARAM_RATE, true, "");
    EXPECT_TRUE(width.IsEditable());
    EXPECT_TRUE(rate.IsEditable());
    // An active channel locks the width, while the rate may still be changed during acquisition.
    ref.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE);
    EXPECT_FALSE(width.IsEditable());
    EXPECT_TRUE(rate.IsEditable());
    ref.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
    // A board has no channel state: nothing on it is editable by this rule.
    Parameter boardName(&board, LU_PARAM_BOARD_NEW_NAME, true, "");
    EXPECT_FALSE(boardName.IsEditable());
}

TEST_F(ParameterTest, BlocksByHandGiveStepsWidthsAndAvailability)
{
    struct Bounds {
        int32_t minimum, maximum, step;
        bool wide, large;
    };
    // The step grows with the range: 0 to 150 moves by 1, 0 to 1000 and 0 to 4095 by 10, and a
    // span of 20005 by 100. The two rows with a negative minimum get no wide control, and they do
    // not count as large even where the span is 80000.
    const Bounds bounds[] = {
        { 0, 100, 1, true, false },
        { 0, 101, 1, true, false },
        { 0, 150, 1, true, false },
        { 0, 1000, 10, true, false },
        { 0, 65535, 100, true, true },
        { -40000, 40000, 100, false, false },
        { -5, 20000, 100, false, false },
        { 0, 4095, 10, true, false },
    };
    for (const Bounds& b : bounds) {
        SCOPED_TRACE(std::to_string(b.minimum) + ".." + std::to_string(b.maximum));
        ParamInfo block {};
        block.type = LU_TYPE_INT;
        block.minimum = b.minimum;
        block.maximum = b.maximum;
        block.identifier = 0x1230000;
        // Built from a block instead of an id, so the bounds are exactly the ones set above.
        Parameter record(&ref, block, true, "");
        EXPECT_EQ(record.GetStep(), b.step);
        EXPECT_EQ(record.NeedsWideControl(), b.wide);
        EXPECT_EQ(record.IsLargeRange(), b.large);
    }

    // A mask without any bit set, which is different from a null pointer: null means that no mask
    // restricts the parameter.
    static const uint32_t none[] = { 0 };
    static const uint32_t some[] = { 0x2 };
    static const LuParamItem items[] = { { "A", 1 }, { "B", 2 } };
    struct Availability {
        intptr_t type;
        const uint32_t* mask;
        bool withItems;
        int32_t expected;
    };
    // For integers and floats an empty mask gives 0, and no mask or a set bit gives 1. An
    // enumeration with a mask also needs items to match against it. Text ignores the mask. Indexed
    // parameters answer 2, except the masked kind with an empty mask.
    const Availability table[] = {
        { LU_TYPE_INT, nullptr, false, 1 },
        { LU_TYPE_INT, none, false, 0 },
        { LU_TYPE_FLOAT, some, false, 1 },
        { LU_TYPE_ENUM, nullptr, false, 1 },
        { LU_TYPE_ENUM, some, true, 1 },
        { LU_TYPE_ENUM, none, true, 0 },
        { LU_TYPE_ENUM, some, false, 0 },
        { LU_TYPE_STRING, none, false, 1 },
        { LU_TYPE_INDEXED, none, false, 2 },
        { LU_TYPE_INDEXED_MASKED, nullptr, false, 2 },
        { LU_TYPE_INDEXED_MASKED, some, false, 2 },
        { LU_TYPE_INDEXED_MASKED, none, false, 0 },
        { LU_TYPE_NONE, nullptr, false, 0 },
        { LU_TYPE_ADDRESS, nullptr, false, 0 },
    };
    for (const Availability& a : table) {
        SCOPED_TRACE(a.type);
        ParamInfo block {};
        block.type = a.type;
        block.availabilityMask = a.mask;
        block.itemCount = 2;
        block.items = a.withItems ? items : nullptr; // a count without items reads as none
        Parameter record(&ref, block, true, "");
        EXPECT_EQ(record.GetAvailability(), a.expected);
    }
}

TEST_F(ParameterTest, ABlockWithoutNameOrItemsReadsAsEmptyAndTypeZeroRefreshesFalse)
{
    ParamInfo block {};
    block.type = LU_TYPE_ENUM;
    block.itemCount = 3;
    Parameter record(&ref, block, true, "");
    EXPECT_EQ(record.GetName(), "");
    // The block claims three items but has no item array, so the count alone must not start a loop
    // over a null pointer.
    record.BuildEnumNames();
    EXPECT_TRUE(record.itemNames.empty());

    Parameter unknown(&ref, 0xFFF0000, true, "");
    EXPECT_EQ(unknown.GetType(), LU_TYPE_NONE);
    EXPECT_FALSE(unknown.Refresh());
    EXPECT_EQ(unknown.GetValueText(), "");
    EXPECT_EQ(unknown.GetAvailability(), 0);
    // The driver gives this id no type, so there is no way to write it, and the call must return
    // without throwing.
    Parameter::ApplyValue(&ref, ParameterValue { "x", 0xFFF0000, 1, 5, 0.0, false, 0 });

    LumagrabObjectRef empty;
    Parameter detached(&empty, LU_PARAM_WIDTH, true, "");
    // Without an object, building, refreshing and counting report failure through their results,
    // while a direct read throws.
    EXPECT_FALSE(detached.Refresh());
    EXPECT_THROW(detached.ReadInt(), Corvane::LumagrabStudio::Tools::Exception);
    EXPECT_EQ(detached.CountElements(), 0);
    EXPECT_FALSE(detached.IsEditable());
}

TEST_F(ParameterTest, ResetToDefaultWritesTheIntegerDefaultOrNamesTheParameter)
{
    // Moves the value away from its default, so that the reset has something to change.
    ref.SetParamInt(LU_PARAM_EXPOSURE, 300);
    Parameter exposure(&ref, LU_PARAM_EXPOSURE, true, "");
    exposure.ResetToDefault();
    EXPECT_EQ(exposure.ReadInt(), 10000);

    Parameter rate(&ref, LU_PARAM_RATE, true, "Rate shown");
    try {
        // A float parameter has no default to go back to here. The message uses the display name
        // given as the fourth argument.
        rate.ResetToDefault();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
        EXPECT_STREQ(error.What(), "No default value for parameter \"Rate shown\"");
        EXPECT_EQ(error.GetCode(), 0);
    }
}

TEST_F(ParameterTest, CopiesOwnTheirAidsAndTheSpecialValueIsInPlace)
{
    Parameter gain(&ref, LU_PARAM_GAIN_CONTROL, true, "");
    ASSERT_TRUE(gain.Refresh());
    EXPECT_TRUE(gain.checkBox.applicable);
    EXPECT_EQ(gain.checkBox.label, "AUTO");
    EXPECT_EQ(gain.checkBox.uncheckedValue, 2);
    Parameter copy(gain);
    // The check box points back to its record. Copied as it is, the pointer would still lead to
    // gain, and would dangle once gain was gone.
    EXPECT_EQ(copy.checkBox.owner, &copy);
    copy.SetCheckBox(false);
    EXPECT_EQ(copy.ReadInt(), 2);
    // Both records stand for the same driver parameter, so a write through the copy shows in the
    // original without a refresh.
    EXPECT_FALSE(gain.IsCheckBoxChecked());
    copy.SetCheckBox(true);
    EXPECT_TRUE(gain.IsCheckBoxChecked());

    Parameter contrast(&ref, LU_PARAM_LUT_CONTRAST + 3, true, "");
    ASSERT_TRUE(contrast.Refresh());
    EXPECT_TRUE(contrast.floatRange.applicable);
    EXPECT_EQ(contrast.floatRange.maximum, 2.0);
    // This is 0.02 stored as a float and widened to double, so the exact comparison needs these
    // digits and not 0.02.
    EXPECT_EQ(contrast.floatRange.step, 0.019999999552965164);
    Parameter rate(&ref, LU_PARAM_RATE, true, "");
    ASSERT_TRUE(rate.Refresh());
    EXPECT_FALSE(rate.floatRange.applicable);
    // The step is filled in even where the range does not apply, so users of the range must look
    // at applicable first.
    EXPECT_EQ(rate.floatRange.step, 0.10000000149011612);
    EXPECT_FALSE(rate.checkBox.applicable);
    EXPECT_EQ(rate.checkBox.label, "Enable");

    ASSERT_EQ(SpecialValueMap::Get().size(), 1u);
    EXPECT_EQ(SpecialValueMap::Get().at(LU_PARAM_COLOR_CORRECTION), "NONE");
}

TEST_F(ParameterTest, ApplyValueWritesByTheRecordsType)
{
    // Sets the call counts to zero, so that the check on text writes at the end covers the four
    // calls below.
    LuTestReset();
    Parameter::ApplyValue(&ref, ParameterValue { "Width", LU_PARAM_WIDTH, 1, 320, 0.0, false, 0 });
    Parameter::ApplyValue(&ref, ParameterValue { "Negative", LU_PARAM_LUT_NEGATIVE, 2, 1, 0.0, true, 4 });
    Parameter::ApplyValue(&ref, ParameterValue { "Rate", LU_PARAM_RATE, 7, 0, 7.25, false, 0 });
    Parameter::ApplyValue(&ref, ParameterValue { "CamFile", LU_PARAM_CAMERA_FILE, 5, 0, 0.0, false, 0 });
    int32_t width = 0;
    ref.GetParamInt(LU_PARAM_WIDTH, width);
    EXPECT_EQ(width, 320);
    // The negative record was marked for all indices, so one ApplyValue call has to reach elements
    // 0 to 3.
    for (uint32_t i = 0; i < 4; ++i) {
        int32_t negative = 0;
        ref.GetParamInt(LU_PARAM_LUT_NEGATIVE + i, negative);
        EXPECT_EQ(negative, 1);
    }
    double rate = 0;
    ref.GetParamFloat(LU_PARAM_RATE, rate);
    EXPECT_EQ(rate, 7.25);
    // The camera file record is of the text type, which ApplyValue passes over: no text write
    // reaches the driver.
    EXPECT_EQ(LuTestCallCount("LuSetParamStr"), 0u);
}

TEST_F(ParameterTest, CheckBoxesAndSlidersComeFromTheTablesItemsAndSteps)
{
    // The Ferrox board (a colour camera) answers every id below.
    const struct {
        uint32_t id;
        bool box;
        const char* label;
        // Records without a check box keep the values 1 and 0. Where there is one, the values come
        // from the items and can run either way: 1 and 2 for the gain control, 2 and 1 for the
        // flips.
        int32_t checked;
        int32_t unchecked;
        double step; // 0: no slider hint
        double minimum;
        double maximum;
    } cases[] = {
        { LU_PARAM_GAIN_CONTROL, true, "AUTO", 1, 2, 0, 0, 0 },
        { LU_PARAM_HORIZONTAL_FLIP, true, "", 2, 1, 0, 0, 0 },
        { LU_PARAM_VERTICAL_FLIP, true, "", 2, 1, 0, 0, 0 }, { LU_PARAM_LUT_BYPASS, true, "", 2, 1, 0, 0, 0 },
        { LU_PARAM_CAMERA_ENABLE, true, "", 1, 2, 0, 0, 0 },
        { LU_PARAM_LUT_NEGATIVE + 3, true, "", 1, 2, 0, 0, 0 },
        { LU_PARAM_TRIGGER_MODE, false, "Enable", 1, 0, 0, 0, 0 },
        { LU_PARAM_WIDTH, false, "Enable", 1, 0, 0, 0, 0 },
        { LU_PARAM_LUT_BRIGHTNESS + 1, false, "Enable", 1, 0, static_cast<double>(0.02f), -1, 1 },
        { LU_PARAM_LUT_DARK_RESPONSE, false, "Enable", 1, 0, static_cast<double>(0.01f), 0, 1 },
        { LU_PARAM_LUT_CONTRAST + 4, false, "", 1, 0, 0, 0, 0 }, // past its elements: no refresh
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Parameter record(&ref, c.id, true, "");
        // The result is not checked, because the last case cannot be refreshed. Its label stays
        // empty, whereas a refreshed record without a check box gets "Enable".
        record.Refresh();
        EXPECT_EQ(record.checkBox.applicable, c.box);
        EXPECT_EQ(record.checkBox.label, c.label);
        EXPECT_EQ(record.checkBox.checkedValue, c.checked);
        EXPECT_EQ(record.checkBox.uncheckedValue, c.unchecked);
        EXPECT_EQ(record.floatRange.applicable, c.step != 0);
        // The limits are compared for records with a slider hint alone, since the zeros in the
        // other rows are fillers.
        if (c.step != 0) {
            EXPECT_EQ(record.floatRange.step, c.step);
            EXPECT_EQ(record.floatRange.minimum, c.minimum);
            EXPECT_EQ(record.floatRange.maximum, c.maximum);
        }
    }
}

// Needs no fixture, because the answer comes from the two ids and the parameter table, without a
// record or a board.
TEST(ParameterDependencies, AWriteChangesItselfWhatTheTableListsAndAllWhereItCannotSay)
{
    // The relation has a direction and is selective: the width changes the line pitch, but the
    // height does not. Where the table cannot tell, the answer is true, since a needless refresh
    // costs less than showing a stale value.
    const struct {
        uint32_t written;
        uint32_t shown;
        bool changes;
    } cases[] = {
        { LU_PARAM_WIDTH, LU_PARAM_WIDTH, true },
        { LU_PARAM_LUT_CONTRAST + 2, LU_PARAM_LUT_CONTRAST, true }, // another element of it
        { LU_PARAM_WIDTH, LU_PARAM_LINE_PITCH + 1, true }, { LU_PARAM_WIDTH, LU_PARAM_BUFFER_SIZE, true },
        { LU_PARAM_WIDTH, LU_PARAM_HEIGHT, false }, { LU_PARAM_WIDTH, LU_PARAM_EXPOSURE, false },
        { LU_PARAM_HEIGHT, LU_PARAM_LINE_PITCH, false }, { LU_PARAM_REQUESTED_RATE, LU_PARAM_RATE, true },
        { LU_PARAM_GAIN_CONTROL, LU_PARAM_WIDTH, false },
        { LU_PARAM_CAMERA_FILE, LU_PARAM_WIDTH, true }, // the table marks it: everything
        { LU_PARAM_CONNECTOR, LU_PARAM_HEIGHT, true }, // a channel's connector: everything
        { 0xFFF0000, LU_PARAM_WIDTH, true }, // unknown to the table: it cannot say
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " -> " + std::to_string(c.shown));
        EXPECT_EQ(Parameter::WriteCanChange(c.written, c.shown), c.changes);
    }
}

} // namespace
