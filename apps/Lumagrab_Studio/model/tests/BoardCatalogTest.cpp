// The board catalogue over boards files, and its rules on entries set by hand.
#include "VirtualBoards.h"

#include "model/BoardCatalog.h"

#include "driverapi/Board.h"
#include "tools/ToolsException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how the board catalogue lists, names, filters and finds boards, using boards described in
// text and driver calls made to fail on purpose. The catalogue is a singleton, so teardown
// destroys it and resets the test driver, and each test begins with a fresh one. Tests on driver
// boards must call UseBoards before Enumerate, and set up failures before it too; the last test
// skips the driver and fills the entries itself.
class BoardCatalogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        BoardCatalog::Destroy();
        LuTestReset();
    }
};

TEST_F(BoardCatalogTest, ThreeBoardsAreReadInDriverOrderWithTheirFamilies)
{
    // Four lines give three boards, because the comment line is skipped and takes no index. The
    // Quarn board is therefore index 2, the handle offset used for the failure below.
    ModelTests::UseBoards("Tavel TV-ONE\nFerrox FX-TWO\n# a comment\nQuarn QN-THREE\n");
    // The Quarn board's driver answers no model.
    LuTestFailCall(
        "LuGetParamInt", LU_BOARD_HANDLE_BASE + 2, LU_PARAM_BOARD_MODEL, LU_ERR_NOT_FOUND, LU_TEST_ALWAYS);
    BoardCatalog& catalog = BoardCatalog::Get();
    catalog.Enumerate();
    ASSERT_EQ(catalog.boardCount, 3);
    ASSERT_EQ(catalog.boards.size(), 3u);
    ASSERT_EQ(catalog.refs.size(), 3u);
    const std::vector<std::string> identifiers = { "TV-ONE", "FX-TWO", "QN-THREE" };
    for (int32_t i = 0; i < 3; ++i) {
        const BoardInfo& entry = catalog.boards[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.boardIdentifier, identifiers[static_cast<std::size_t>(i)]);
        EXPECT_EQ(entry.driverIndex, i);
        // The catalogue's references only borrow the boards.
        EXPECT_FALSE(catalog.refs[static_cast<std::size_t>(i)].IsOwned());
        EXPECT_EQ(catalog.refs[static_cast<std::size_t>(i)].GetObject()->GetHandle(),
            LU_BOARD_HANDLE_BASE + static_cast<uint32_t>(i));
        EXPECT_FALSE(entry.boardName.empty());
    }
    EXPECT_EQ(catalog.boards[0].GetBoardType(), "TAVEL_PRO");
    EXPECT_TRUE(catalog.boards[0].compositeVideo);
    EXPECT_EQ(catalog.GetBoardModelName(1), "Ferrox 2G Full");
    // A model that cannot be read does not stop the enumeration; the board stays listed under the
    // placeholder name.
    EXPECT_EQ(catalog.GetBoardModelName(2), BoardCatalog::UnknownModel);

    struct Family {
        int32_t code;
        std::vector<int32_t> positions;
    };
    // Code 0 and the unassigned code 4 both select all boards. Quarn selects none, because the
    // only Quarn board has no readable model to be recognised by.
    const Family families[] = { { 0, { 0, 1, 2 } }, { BoardFamily::Quarn, {} },
        { BoardFamily::Ferrox, { 1 } }, { BoardFamily::CompositeVideo, { 0 } }, { 4, { 0, 1, 2 } } };
    for (const Family& family : families) {
        SCOPED_TRACE(family.code);
        catalog.FilterBoards(family.code);
        // The filtered list holds positions in the full board list, and GetFilteredBoard maps a
        // filtered index back to the entry: for Ferrox, index 0 leads to board 1.
        EXPECT_EQ(catalog.filtered, family.positions);
        for (std::size_t i = 0; i < family.positions.size(); ++i)
            EXPECT_EQ(catalog.GetFilteredBoard(static_cast<int32_t>(i)),
                &catalog.boards[static_cast<std::size_t>(family.positions[i])]);
        // One past the end and -1 both give null.
        EXPECT_EQ(catalog.GetFilteredBoard(static_cast<int32_t>(family.positions.size())), nullptr);
        EXPECT_EQ(catalog.GetFilteredBoard(-1), nullptr);
    }

    EXPECT_EQ(catalog.FindBoard("FX-TWO"), 1);
    // Identifiers must match in full and in case, so neither a lower-case spelling nor a prefix
    // finds the board.
    EXPECT_EQ(catalog.FindBoard("fx-two"), -1);
    EXPECT_EQ(catalog.FindBoard("FX-TW"), -1);
    EXPECT_EQ(catalog.FindBoard("QN-THREE"), 2);
    EXPECT_EQ(catalog.FindBoard(""), -1);
}

TEST_F(BoardCatalogTest, WithoutBoardsTheColourTableIsStillBuilt)
{
    ModelTests::UseBoards("");
    BoardCatalog& catalog = BoardCatalog::Get();
    catalog.Enumerate();
    EXPECT_EQ(catalog.boardCount, 0);
    EXPECT_TRUE(catalog.boards.empty());
    EXPECT_TRUE(catalog.refs.empty());
    catalog.FilterBoards(0);
    EXPECT_TRUE(catalog.filtered.empty());
    EXPECT_EQ(catalog.GetFilteredBoard(0), nullptr);
    // The colour formats do not depend on any board being present. The vector comparison also
    // fixes their order.
    EXPECT_EQ(catalog.GetPackedFormats(),
        (std::vector<std::string> { "ARGB32", "RGB15", "RGB16", "RGB24", "RGB32", "Y8" }));
    EXPECT_TRUE(catalog.IsColorFormatKnown("RGB24"));
    EXPECT_FALSE(catalog.IsColorFormatKnown("rgb24"));
    EXPECT_TRUE(catalog.GetColorFormatInfo("Y8").packed);
    try {
        catalog.GetColorFormatInfo("NOPE");
        // Reached only if the lookup returns, so that a missing exception fails the test.
        ADD_FAILURE() << "nothing thrown";
    } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
        EXPECT_STREQ(error.What(), "This color format is not supported!");
        EXPECT_EQ(error.GetCode(), 0);
    }
}

TEST_F(BoardCatalogTest, AFailingBoardReadKeepsTheEntriesBeforeIt)
{
    ModelTests::UseBoards("Ferrox\nQuarn\n");
    // Index 1 is the second board. Unlike the unreadable model in the first test, a refused serial
    // number ends the enumeration with an exception.
    LuTestFailCall(
        "LuGetParamInt", LU_BOARD_HANDLE_BASE + 1, LU_PARAM_BOARD_SERIAL, LU_ERR_REFUSED, LU_TEST_ALWAYS);
    BoardCatalog& catalog = BoardCatalog::Get();
    EXPECT_THROW(catalog.Enumerate(), Corvane::Lumagrab::Exception);
    // The first board stays, and the failing one leaves no half-filled entry.
    EXPECT_EQ(catalog.boards.size(), 1u);
}

TEST_F(BoardCatalogTest, FamiliesOfEntriesSetByHand)
{
    BoardCatalog& catalog = BoardCatalog::Get();
    // Read without calling Enumerate, so this is the value a new catalogue starts with.
    EXPECT_EQ(catalog.videoStandard, 119);
    struct Entry {
        const char* model;
        const char* type;
        bool quarn, ferrox, composite;
    };
    // Ferrox follows the model name with case: "ferrox lower" is refused although its type is
    // FERROX_2G. Composite follows the type text, which may be lower case, as in "tavel video", or
    // have the maker's name later on, as in "my Brisel".
    const Entry entries[] = {
        { "Quarn Q3", "QUARN_Q3", true, false, false },
        { "ferrox lower", "FERROX_2G", false, false, false },
        { "Ferrox 2G", "FERROX_2G", false, true, false },
        { "Something", "tavel video", false, false, true },
        { "Other", "my Brisel", false, false, true },
        { BoardCatalog::UnknownModel, "", false, false, false },
    };
    for (const Entry& e : entries) {
        BoardInfo info;
        info.modelName = e.model;
        info.SetBoardType(e.type);
        catalog.boards.push_back(info);
    }
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(entries)); ++i) {
        SCOPED_TRACE(entries[i].model);
        EXPECT_EQ(catalog.IsBoardOfFamily(BoardFamily::Quarn, i), entries[i].quarn);
        EXPECT_EQ(catalog.IsBoardOfFamily(BoardFamily::Ferrox, i), entries[i].ferrox);
        EXPECT_EQ(catalog.IsBoardOfFamily(BoardFamily::CompositeVideo, i), entries[i].composite);
        // Family 0 accepts every entry in the table, even the one with an unknown model.
        EXPECT_TRUE(catalog.IsBoardOfFamily(0, i));
    }
    // An index beyond the list is refused even for family 0.
    EXPECT_FALSE(catalog.IsBoardOfFamily(0, 99));
    EXPECT_EQ(catalog.boards[3].GetBoardType(), "tavel video");
    // After Destroy, the next Get must build a new, empty catalogue, so the reference taken above
    // is no longer used.
    BoardCatalog::Destroy();
    EXPECT_TRUE(BoardCatalog::Get().boards.empty());
}

} // namespace
