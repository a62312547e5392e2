// A board's I/O-line table: the lines a test gives answer in place of the catalogue's,
// "Config" follows the row's lock and moves the function, and the refusals of the call.
#include <vector>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// Hands a test-supplied table of input and output lines to one board and reads it back through the
// ordinary parameter calls. Both row lists are shared by the tests, each of which installs them
// afresh with LuTestSetIoLines before it looks at labels, functions, connectors and configuration.
// LuTestReset ends a table's effect, so what is read after it comes from the catalogue again. The
// last test covers refused calls and the two extremes of table size.
constexpr LUHANDLE kFerrox = LU_BOARD_HANDLE_BASE + 0;
constexpr LUHANDLE kQuarn = LU_BOARD_HANDLE_BASE + 1;

// A row's place, counted from 1, is its element number. The third column is the function code and
// the last one says whether "Config" may be written. Row 3 has code 9, which has no text of its
// own and so reads back as "9"; rows 3 and 4 are locked.
const LuTestIoLine kInputs[] = {
    { "IN1", "A", 1, nullptr, 1 },
    { "", "A", 2, nullptr, 1 },
    { "IN3", "A", 9, nullptr, 0 },
    { "IN4", "A", 3, nullptr, 0 },
    { "IN5", "B", 15, nullptr, 1 },
};
// Row 2 brings its own function text: code 2 reads as "INPUT" here, and that text lasts only until
// "Config" is written.
const LuTestIoLine kOutputs[] = {
    { "OUT1", "C", 16, nullptr, 1 },
    { "OUT2", "C", 2, "INPUT", 1 },
};

class IoLines : public DriverTest { };

TEST_F(IoLines, TheTableGivesTheLinesAndTheirTexts)
{
    ASSERT_EQ(LuTestSetIoLines(kFerrox, kInputs, 5, kOutputs, 2), LU_OK);
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_LABEL + 5), "IN5");
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_LABEL + 2), "") << "an empty label is answered";
    EXPECT_EQ(GetInt(kFerrox, LU_PARAM_INPUT_FUNCTION + 3), 9) << "an absent code is a code like any";
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_FUNCTION + 3), "9");
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_FUNCTION + 5), "STROBE");
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_OUTPUT_FUNCTION + 2), "INPUT");
    EXPECT_EQ(GetInt(kFerrox, LU_PARAM_OUTPUT_FUNCTION + 2), 2);
    // Connectors share one numbering for both directions. Element 5 exists only among the inputs,
    // while element 1 exists in both lists ("A" and "C").
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_LINE_CONNECTOR + 5), "B");
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_LINE_CONNECTOR + 1), "A") << "the input row comes first";
    EXPECT_EQ(GetInt(kFerrox, LU_PARAM_INPUT_STATE + 5), 1) << "kept values answer past line 4";
    ASSERT_EQ(LuSetParamInt(kFerrox, LU_PARAM_INPUT_STATE + 5, 2), LU_OK);
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_STATE + 5), "HIGH");

    // Past the table's last line, as past a list: callers that scan stop there.
    int32_t value = 0;
    char text[64] = {};
    EXPECT_EQ(LuGetParamStr(kFerrox, LU_PARAM_INPUT_LABEL + 6, text, sizeof text), LU_ERR_PAST_END);
    // Each direction has its own end: element 3 is past the two outputs although the inputs have a
    // third row. The set-signal elements end with the outputs too.
    EXPECT_EQ(LuGetParamInt(kFerrox, LU_PARAM_OUTPUT_FUNCTION + 3, &value), LU_ERR_PAST_END);
    EXPECT_EQ(LuGetParamInt(kFerrox, LU_PARAM_SET_SIGNAL + 3, &value), LU_ERR_PAST_END);
    EXPECT_EQ(LuGetParamStr(kFerrox, LU_PARAM_LINE_CONNECTOR + 6, text, sizeof text), LU_ERR_PAST_END);
    // Elements count from 1, so the bare id is no element at all and gets a different status from
    // one past the end.
    EXPECT_EQ(LuGetParamInt(kFerrox, LU_PARAM_INPUT_FUNCTION, &value), LU_ERR_NOT_FOUND);

    // LuTestReset gives the catalogue's lines back.
    LuTestReset();
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_LABEL + 2), "IN2");
    EXPECT_EQ(LuGetParamStr(kFerrox, LU_PARAM_INPUT_LABEL + 5, text, sizeof text), LU_ERR_PAST_END);
}

TEST_F(IoLines, ConfigFollowsTheLockAndMovesTheFunction)
{
    ASSERT_EQ(LuTestSetIoLines(kFerrox, kInputs, 5, kOutputs, 2), LU_OK);
    ParamInfo info {};
    ASSERT_EQ(LuGetParamInfo(kFerrox, LU_PARAM_INPUT_CONFIG + 4, &info), LU_OK);
    EXPECT_TRUE(info.flags & LU_FLAG_READ_ONLY);
    EXPECT_EQ(LuSetParamInt(kFerrox, LU_PARAM_INPUT_CONFIG + 4, 2), LU_ERR_READ_ONLY);
    // The refused write must leave the row's code at 3.
    EXPECT_EQ(GetInt(kFerrox, LU_PARAM_INPUT_FUNCTION + 4), 3);

    // Each case writes one "Config" element and names the function element that has to move with
    // it, with the text expected there.
    struct Case {
        uint32_t config;
        int32_t value;
        uint32_t function;
        const char* text;
    };
    const Case cases[] = {
        { LU_PARAM_INPUT_CONFIG + 1, 3, LU_PARAM_INPUT_FUNCTION + 1, "STROBE" },
        { LU_PARAM_INPUT_CONFIG + 5, 2, LU_PARAM_INPUT_FUNCTION + 5, "USER" },
        { LU_PARAM_OUTPUT_CONFIG + 1, 1, LU_PARAM_OUTPUT_FUNCTION + 1, "TRIGGER" },
        { LU_PARAM_OUTPUT_CONFIG + 2, 3, LU_PARAM_OUTPUT_FUNCTION + 2, "STROBE" }, // its own text goes
    };
    for (const Case& c : cases) {
        ASSERT_EQ(LuGetParamInfo(kFerrox, c.config, &info), LU_OK);
        EXPECT_FALSE(info.flags & LU_FLAG_READ_ONLY);
        ASSERT_EQ(LuSetParamInt(kFerrox, c.config, c.value), LU_OK) << std::hex << c.config;
        EXPECT_EQ(GetInt(kFerrox, c.config), c.value);
        EXPECT_EQ(GetStr(kFerrox, c.function), c.text);
    }
    // Without a table "Config" keeps what is written and the function stays.
    LuTestReset();
    ASSERT_EQ(LuSetParamInt(kFerrox, LU_PARAM_OUTPUT_CONFIG + 1, 3), LU_OK);
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_OUTPUT_FUNCTION + 1), "STROBE");
    // The loop left input 1 at "STROBE", so "TRIGGER" shows that the reset dropped the changed row
    // as well.
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_FUNCTION + 1), "TRIGGER");
}

TEST_F(IoLines, TheTableIsRefusedWhereItCannotApply)
{
    // The output list is passed as null in every case, so only the output count varies.
    struct Case {
        LUHANDLE board;
        const LuTestIoLine* inputs;
        uint32_t inputCount;
        uint32_t outputCount;
        LUSTATUS status;
    };
    const Case cases[] = {
        { kQuarn, kInputs, 1, 0, LU_ERR_NOT_SUPPORTED },
        { LU_BOARD_HANDLE_BASE + 9, kInputs, 1, 0, LU_ERR_INVALID_HANDLE },
        { LU_CONFIGURATION_HANDLE, kInputs, 1, 0, LU_ERR_NOT_SUPPORTED },
        { kFerrox, kInputs, LU_TEST_MAX_IO_LINES + 1, 0, LU_ERR_OUT_OF_RANGE },
        { kFerrox, nullptr, 1, 0, LU_ERR_NULL_POINTER },
        { kFerrox, kInputs, 1, 1, LU_ERR_NULL_POINTER }, // a null output list with a count
    };
    // The case with one row too many still passes the five-row array, so the count has to be
    // refused before any row is read.
    for (const Case& c : cases)
        EXPECT_EQ(LuTestSetIoLines(c.board, c.inputs, c.inputCount, nullptr, c.outputCount), c.status)
            << std::hex << c.board;
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_LABEL + 1), "IN1") << "a refusal changes nothing";

    // Empty tables: no line of either direction.
    ASSERT_EQ(LuTestSetIoLines(kFerrox, nullptr, 0, nullptr, 0), LU_OK);
    char text[64] = {};
    EXPECT_EQ(LuGetParamStr(kFerrox, LU_PARAM_INPUT_LABEL + 1, text, sizeof text), LU_ERR_PAST_END);
    EXPECT_EQ(LuGetParamStr(kFerrox, LU_PARAM_LINE_CONNECTOR + 1, text, sizeof text), LU_ERR_PAST_END);

    // The largest table reaches the last element an id can carry.
    std::vector<LuTestIoLine> every(LU_TEST_MAX_IO_LINES, LuTestIoLine { "L", "A", 1, nullptr, 1 });
    // With the maximum count the last row is element LU_TEST_MAX_IO_LINES itself, so a limit that
    // is off by one would answer LU_ERR_PAST_END below.
    ASSERT_EQ(LuTestSetIoLines(kFerrox, every.data(), LU_TEST_MAX_IO_LINES, nullptr, 0), LU_OK);
    EXPECT_EQ(GetStr(kFerrox, LU_PARAM_INPUT_LABEL + LU_TEST_MAX_IO_LINES), "L");
}

} // namespace
} // namespace lutest
