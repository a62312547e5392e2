// The I/O-line model over boards with test line tables: groups, texts, locks, and the
// ends of the scan.
#include "VirtualBoards.h"

#include "model/IoLineModel.h"

#include "driverapi/Board.h"
#include "driverapi/Exception.h"

#include "Lumagrab/LumagrabParams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Groups = std::vector<std::pair<std::string, std::vector<int32_t>>>;

// Turns a model into plain pairs of connector and line numbers that EXPECT_EQ can compare, with
// groups and lines kept in the model's order. It also checks the direction of each group against
// the model, so the tests that call it cover that too.
Groups GroupsOf(const IoLineModel& model)
{
    Groups groups;
    for (const auto& group : model.GetGroups()) {
        EXPECT_EQ(group->IsInput(), model.IsInput());
        groups.emplace_back(group->GetConnector(), group->GetLines());
    }
    return groups;
}

class IoLineModelTest : public ::testing::Test {
protected:
    void SetUp() override { ModelTests::UseLineBoards(); }
    // Injected failures and replaced line tables are set through free functions, not on an object
    // the test owns. The reset also runs after a failed test, so the next one does not inherit
    // them.
    void TearDown() override { LuTestReset(); }
};

TEST_F(IoLineModelTest, LinesAreGroupedByConnectorInOrderOfDiscovery)
{
    struct Case {
        int32_t board;
        bool input;
        Groups groups;
    };
    const Case cases[] = {
        // Line 3 has no label, line 6 the absent input code 9.
        { ModelTests::LineBoard, true, { { "A", { 1, 2, 4 } }, { "B", { 5 } } } },
        // Line 6 has the absent output code 14; line 7 its own connector.
        { ModelTests::LineBoard, false, { { "A", { 1, 2, 3, 4 } }, { "B", { 5 } }, { "C", { 7 } } } },
        { ModelTests::InputsOnlyBoard, true, { { "A", { 1, 2 } } } },
        { ModelTests::InputsOnlyBoard, false, {} },
        { ModelTests::NoLineBoard, true, {} },
        { ModelTests::NoLineBoard, false, {} },
    };
    for (const Case& c : cases) {
        const IoLineModel model(c.board, c.input);
        EXPECT_EQ(GroupsOf(model), c.groups) << "board " << c.board << (c.input ? " inputs" : " outputs");
    }
}

TEST_F(IoLineModelTest, TextsLocksAndDirectionsOfEachLine)
{
    struct Case {
        bool input;
        int32_t line;
        const char* label;
        const char* function;
        bool locked;
        bool usedInOwnDirection;
    };
    const Case cases[] = {
        { true, 1, "IN1", "TRIGGER", false, true },
        { true, 2, "IN2", "USER", false, true },
        { true, 4, "IN4", "ENCODER", true, true },
        { true, 5, "IN5", "STROBE", false, true },
        { false, 1, "OUT1", "TRIGGER", false, true },
        { false, 2, "OUT2", "USER", false, true },
        { false, 3, "OUT3", "STROBE", false, true },
        { false, 4, "OUT4", "EXPOSE", false, true },
        { false, 5, "OUT5", "RESERVED", true, true },
        { false, 7, "OUT7", "INPUT", false, false },
    };
    const IoLineModel inputs(ModelTests::LineBoard, true);
    const IoLineModel outputs(ModelTests::LineBoard, false);
    for (const Case& c : cases) {
        const IoLineGroup& group = *(c.input ? inputs : outputs).GetGroups().front();
        SCOPED_TRACE((c.input ? "input " : "output ") + std::to_string(c.line));
        EXPECT_EQ(group.GetLabel(c.line), c.label);
        EXPECT_EQ(group.GetFunction(c.line), c.function);
        EXPECT_EQ(group.GetState(c.line), "LOW");
        EXPECT_EQ(group.IsLineLocked(c.line), c.locked);
        EXPECT_EQ(group.IsUsedInOwnDirection(c.line), c.usedInOwnDirection);
        EXPECT_EQ(group.IsUsedAsInput(c.line), c.input && c.usedInOwnDirection);
        EXPECT_EQ(group.IsUsedAsOutput(c.line), !c.input && c.usedInOwnDirection);
    }
    // The codes of the other direction lock: 16 is configurable for outputs only.
    LuTestIoLine expose[] = { { "IN1", "A", 16, nullptr, 1 } };
    ASSERT_EQ(
        LuTestSetIoLines(LU_BOARD_HANDLE_BASE + ModelTests::InputsOnlyBoard, expose, 1, nullptr, 0), LU_OK);
    // The lines are scanned in the constructor, so a new model is built after the table has been
    // replaced.
    const IoLineModel exposed(ModelTests::InputsOnlyBoard, true);
    EXPECT_TRUE(exposed.GetGroups().front()->IsLineLocked(1));

    EXPECT_TRUE(outputs.HasSetSignal());
    // Neither of these two boards has an output group, as the grouping test shows, so there is no
    // line to set.
    EXPECT_FALSE(IoLineModel(ModelTests::InputsOnlyBoard, false).HasSetSignal());
    EXPECT_FALSE(IoLineModel(ModelTests::NoLineBoard, false).HasSetSignal());
}

TEST_F(IoLineModelTest, RefusedReadsLockTheLineAndEmptyTheTexts)
{
    const IoLineModel outputs(ModelTests::LineBoard, false);
    const IoLineGroup& group = *outputs.GetGroups().front();
    const LUHANDLE board = LU_BOARD_HANDLE_BASE + ModelTests::LineBoard;
    LuTestFailCall("LuGetParamInt", board, LU_PARAM_OUTPUT_FUNCTION + 1, LU_ERR_UNAVAILABLE, LU_TEST_ALWAYS);
    LuTestFailCall("LuGetParamStr", board, LU_TEST_ANY, LU_ERR_UNAVAILABLE, LU_TEST_ALWAYS);
    EXPECT_TRUE(group.IsLineLocked(1)) << "an unreadable code locks";
    EXPECT_FALSE(group.IsLineLocked(2));
    EXPECT_EQ(group.GetLabel(2), "");
    EXPECT_EQ(group.GetFunction(2), "");
    EXPECT_EQ(group.GetState(2), "");
    // A refused text is no "INPUT": the line still counts as used as an output.
    EXPECT_TRUE(group.IsUsedAsOutput(2));
}

TEST_F(IoLineModelTest, RefusalsDuringTheScanEndItOrSkipOneLine)
{
    const LUHANDLE board = LU_BOARD_HANDLE_BASE + ModelTests::LineBoard;
    // The function code of line 2 refused: the scan ends after line 1.
    LuTestFailCall("LuGetParamInt", board, LU_PARAM_INPUT_FUNCTION + 2, LU_ERR_UNAVAILABLE, 1);
    EXPECT_EQ(GroupsOf(IoLineModel(ModelTests::LineBoard, true)), (Groups { { "A", { 1 } } }));
    // The connector of line 1 refused: line 1 alone is left out.
    LuTestFailCall("LuGetParamStr", board, LU_PARAM_LINE_CONNECTOR + 1, LU_ERR_UNAVAILABLE, 1);
    EXPECT_EQ(
        GroupsOf(IoLineModel(ModelTests::LineBoard, true)), (Groups { { "A", { 2, 4 } }, { "B", { 5 } } }));
    // An invalid position is the driver API's exception.
    EXPECT_THROW(IoLineModel(7, true), Corvane::Lumagrab::Exception);
}

TEST_F(IoLineModelTest, ABoardAnsweringEveryLineStopsTheScanInsideTheParameter)
{
    // Every line has a valid code, but only the last has a label. The scan has to pass all the
    // unlabelled lines to find it, and the expected result is one group holding just MaxLine.
    std::vector<LuTestIoLine> every(IoLineModel::MaxLine, LuTestIoLine { "", "A", 1, nullptr, 1 });
    every.back().label = "LAST";
    const LUHANDLE board = LU_BOARD_HANDLE_BASE + ModelTests::InputsOnlyBoard;
    ASSERT_EQ(LuTestSetIoLines(board, every.data(), static_cast<uint32_t>(every.size()), nullptr, 0), LU_OK);
    Corvane::Lumagrab::BoardCollection::GetInstance().Build(); // its own reads are not the scan's
    // Created after Build and before the model, so that it counts the reads of the scan.
    ModelTests::CallTally tally;
    const IoLineModel model(ModelTests::InputsOnlyBoard, true);
    EXPECT_EQ(GroupsOf(model), (Groups { { "A", { IoLineModel::MaxLine } } }));
    // The table ends at MaxLine. No refused read means the scan stopped at its own limit and did
    // not run on until the driver turned it down.
    EXPECT_EQ(tally.refused, 0u);
    // Every read stayed inside the three parameters the scan uses: base + 0x4000 would
    // be another parameter's id.
    const std::set<uint32_t> bases
        = { LU_PARAM_INPUT_LABEL, LU_PARAM_INPUT_FUNCTION, LU_PARAM_LINE_CONNECTOR };
    // The mask clears the low 14 bits, which hold the line number, and leaves the base. Base + 5
    // gives the base again, while base + 0x4000 keeps the extra bit and is not found in the set.
    for (const auto& [id, count] : tally.reads)
        EXPECT_EQ(bases.count(id & ~0x3FFFu), 1u) << std::hex << "read 0x" << id;
    // The label of the last line must have been read, so the limit is not one line short either.
    EXPECT_EQ(tally.reads.count(LU_PARAM_INPUT_LABEL + IoLineModel::MaxLine), 1u);
}

} // namespace
