// The board list and its two COM classes on the virtual boards.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <Lumagrab/LumagrabTesting.h>
#include <ZsFilter/BoardList.h>
#include <ZsFilter/BoardObjects.h>
#include <testsupport/TempFolder.h>

namespace {

using namespace zsfilter;

// The driver reopened with the boards of `text` (null: its default three), the list
// forgotten so that the next use builds it for them.
class BoardListTest : public ::testing::Test {
protected:
    // Tears down from the outside in: first the filter's list, then the board collection, then the
    // driver they were built on. The variable is set or cleared before the driver opens again,
    // because the boards are chosen at that point.
    void UseBoards(const char* text)
    {
        FreeFilterBoardList();
        Corvane::Lumagrab::BoardCollection::GetInstance().DeleteAll();
        LuTestReset();
        // The first call in a test has no driver of its own to close.
        if (opened_)
            LuCloseDriver();
        if (text) {
            const std::string path = folder_.Path() + "/boards.txt";
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before the driver is opened.
            std::ofstream(path, std::ios::trunc) << text;
            ::setenv("LUMAGRAB_BOARDS", path.c_str(), 1);
        } else {
            ::unsetenv("LUMAGRAB_BOARDS");
        }
        Corvane::Lumagrab::OpenLumagrabDriver();
        opened_ = true;
    }
    // Repeats the closing half of UseBoards, so that no list, planned failure or environment
    // setting reaches the next test in this process.
    void TearDown() override
    {
        FreeFilterBoardList();
        Corvane::Lumagrab::BoardCollection::GetInstance().DeleteAll();
        LuTestReset();
        if (opened_)
            LuCloseDriver();
        ::unsetenv("LUMAGRAB_BOARDS");
    }

    // Destroyed with the fixture, after TearDown, so the board file outlasts the driver opened on
    // it.
    testsupport::TempFolder folder_;
    bool opened_ = false;
};

TEST_F(BoardListTest, HoldsTheUsableBoardsInDriverOrder)
{
    // Ferrox is left out, so list positions 0 and 1 stand for driver boards 0 and 2.
    UseBoards("Tavel\nFerrox\nTavel\n");
    ASSERT_EQ(2, FilterBoardCount());
    EXPECT_EQ(0, FilterBoardDriverIndex(0));
    EXPECT_EQ(2, FilterBoardDriverIndex(1));
    EXPECT_EQ(LU_BOARD_HANDLE_BASE + 2, GetFilterBoard(1)->GetHandle());
    // The index lookup reports a position past the end by its return value, whereas GetFilterBoard
    // throws.
    EXPECT_EQ(-1, FilterBoardDriverIndex(2));
    // Outside the list the collection refuses with status -1.
    int32_t code = 0;
    try {
        GetFilterBoard(2);
    } catch (const Corvane::Lumagrab::Exception& error) {
        code = error.GetCode();
    }
    EXPECT_EQ(-1, code);
}

TEST_F(BoardListTest, IsEmptyWhenNoBoardServesTheFilter)
{
    UseBoards("Ferrox\nQuarn\n");
    EXPECT_EQ(0, FilterBoardCount());
    ILUEnumBoards* boards = new CEnumBoards;
    ILUBoard* board = nullptr;
    // Starts at 9 so that the zero checked below must have been written by Next.
    ULONG fetched = 9;
    EXPECT_EQ(S_FALSE, boards->Next(1, &board, &fetched));
    EXPECT_EQ(0u, fetched);
    boards->Release();
}

TEST_F(BoardListTest, ABoardThatCannotTellIsLeftOut)
{
    UseBoards("Tavel\nTavel\n");
    // Planned after UseBoards, which resets the test driver, and before FilterBoardCount, whose
    // first use builds the list. With board 0 refusing, driver board 1 moves up to position 0.
    LuTestFailCall(
        "LuGetParamInt", LU_BOARD_HANDLE_BASE + 0, kParamServesFilter, LU_ERR_REFUSED, LU_TEST_ALWAYS);
    ASSERT_EQ(1, FilterBoardCount());
    EXPECT_EQ(1, FilterBoardDriverIndex(0));
}

TEST_F(BoardListTest, EnumeratorsWalkTheListAndStopAtItsEnd)
{
    UseBoards("Tavel\nTavel\nTavel\n");
    CEnumBoards* boards = new CEnumBoards;
    ILUBoard* out[4] = {};
    ULONG fetched = 0;
    // The steps share one enumerator and one fetched variable, so their order matters. A step that
    // does not pass fetched expects whatever was left there: Reset expects 1 from the Next before
    // it.
    struct Step {
        const char* what;
        HRESULT expected;
        ULONG fetched;
        std::function<HRESULT()> run;
    } steps[] = {
        { "Next 1 without fetched", S_OK, 1,
            [&] {
                // Next gets no pointer to write through, so this only sets the value the table
                // compares.
                fetched = 1;
                return boards->Next(1, out, nullptr);
            } },
        { "Next 2 without fetched", E_POINTER, 0,
            [&] {
                fetched = 0;
                return boards->Next(2, out, nullptr);
            } },
        { "Skip 1", S_OK, 0,
            [&] {
                fetched = 0;
                return boards->Skip(1);
            } },
        { "Next 2 at the last", S_FALSE, 1, [&] { return boards->Next(2, out, &fetched); } },
        { "Reset", S_OK, 1, [&] { return boards->Reset(); } },
        { "Skip past the end", S_FALSE, 1, [&] { return boards->Skip(4); } },
        { "Next after it", S_FALSE, 0, [&] { return boards->Next(1, out, &fetched); } },
        { "Reset again", S_OK, 0, [&] { return boards->Reset(); } },
        // Mended: this used to wrap the position round and hand the boards out again.
        { "Skip 1 then 2^32 - 1", S_FALSE, 0,
            [&] {
                // From position 1, a skip of 2^32 - 1 adds up to 2^32, which is 0 in 32 bits.
                boards->Skip(1);
                return boards->Skip(0xFFFFFFFFu);
            } },
        { "Next after the huge skip", S_FALSE, 0, [&] { return boards->Next(3, out, &fetched); } },
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.expected, step.run());
        EXPECT_EQ(step.fetched, fetched);
        // Releases each board a step handed out exactly once. Clearing the slot through the
        // reference keeps the next step from releasing it again.
        for (ILUBoard*& board : out) {
            if (board)
                board->Release();
            board = nullptr;
        }
    }
    // A clone after one Next starts at position 1.
    boards->Reset();
    ASSERT_EQ(S_OK, boards->Next(1, out, &fetched));
    out[0]->Release();
    ILUEnumBoards* clone = nullptr;
    ASSERT_EQ(S_OK, boards->Clone(&clone));
    ASSERT_EQ(S_OK, clone->Next(1, out, &fetched));
    // The clone carries on from the original's position, so its first board is list position 1,
    // not 0.
    EXPECT_EQ(1, static_cast<CBoard*>(out[0])->ListIndex());
    out[0]->Release();
    clone->Release();
    EXPECT_EQ(E_POINTER, boards->Clone(nullptr));
    // out[0] still holds the pointer released above, so the null check proves that the refused
    // query cleared it.
    EXPECT_EQ(E_NOINTERFACE, boards->QueryInterface(IID_ILUBoard, reinterpret_cast<void**>(&out[0])));
    EXPECT_EQ(nullptr, out[0]);
    boards->Release();
}

TEST_F(BoardListTest, BoardObjectsAnswerWithDriverErrorResults)
{
    UseBoards("Tavel\n");
    ILUBoard* board = new CBoard(0);
    int value = 0;
    // The leading x is a marker: it must survive the refused call below, showing that the buffer
    // was left alone.
    WCHAR text[64] = { u'x' };
    EXPECT_EQ(S_OK, board->GetParamInt(kParamServesFilter, &value));
    EXPECT_EQ(1, value);

    // A negative size is refused before the driver is asked.
    const uint32_t before = LuTestCallCount("LuGetParamStr");
    EXPECT_EQ(E_INVALIDARG, board->GetParamStr(LU_PARAM_BOARD_NAME, text, -1));
    EXPECT_EQ(before, LuTestCallCount("LuGetParamStr"));
    EXPECT_EQ(u'x', text[0]);

    // A text holding a percent sign, and one beyond ASCII, go and come back as they are.
    ASSERT_EQ(S_OK, board->SetParamStr(LU_PARAM_BOARD_NEW_NAME, u"50% caf\u00e9"));
    // Read straight from the driver, past CBoard, to check the stored form: the accented letter is
    // one UTF-16 unit but two UTF-8 bytes, C3 A9.
    char narrow[32] = {};
    ASSERT_EQ(LU_OK, LuGetParamStr(LU_BOARD_HANDLE_BASE, LU_PARAM_BOARD_NEW_NAME, narrow, sizeof narrow));
    EXPECT_EQ(std::string("50% caf\xc3\xa9"), narrow);
    ASSERT_EQ(S_OK, board->GetParamStr(LU_PARAM_BOARD_NEW_NAME, text, 64));
    EXPECT_EQ(u"50% caf\u00e9", std::u16string(text));
    ASSERT_EQ(S_OK, board->GetParamNmStr(u"BoardNewName", text, 64));
    EXPECT_EQ(u"50% caf\u00e9", std::u16string(text));

    // Pairs each driver entry with a board call that ends in it, so the planned failure hits that
    // call.
    struct Failure {
        const char* entry;
        std::function<HRESULT()> call;
    } failures[] = {
        { "LuGetParamInt", [&] { return board->GetParamInt(kParamBoardType, &value); } },
        { "LuSetParamInt", [&] { return board->SetParamInt(kParamBoardTopology, 27); } },
        { "LuGetParamFloat",
            [&] {
                double number = 0;
                return board->GetParamFloat(kParamBoardType, &number);
            } },
    };
    for (const Failure& failure : failures) {
        // Status -8 comes back as 0x80044008, that is 0x80044000 plus 8.
        LuTestFailCall(failure.entry, LU_TEST_ANY, LU_TEST_ANY, -8, 1);
        EXPECT_EQ(static_cast<HRESULT>(0x80044008), failure.call()) << failure.entry;
    }
    EXPECT_EQ(E_POINTER, board->GetParamInt(kParamBoardType, nullptr));
    EXPECT_EQ(E_POINTER, board->SetParamNmStr(nullptr, u"x"));
    board->Release();
}

TEST_F(BoardListTest, TwoThreadsBuildingTheListBuildItOnce)
{
    UseBoards("Tavel\nFerrox\nTavel\n");
    // Taken after UseBoards, so only calls made while building the list count. A second build
    // would add 12 instead of 6.
    const uint32_t before = LuTestCallCount("LuGetParamInt");
    int32_t counts[2] = {};
    // Each thread writes its own slot, and the slots are read only after both joins, so the test
    // itself needs no lock.
    std::thread first([&] { counts[0] = FilterBoardCount(); });
    std::thread second([&] { counts[1] = FilterBoardCount(); });
    first.join();
    second.join();
    EXPECT_EQ(2, counts[0]);
    EXPECT_EQ(2, counts[1]);
    // Two passes over three boards, once.
    EXPECT_EQ(before + 6, LuTestCallCount("LuGetParamInt"));
}

} // namespace
