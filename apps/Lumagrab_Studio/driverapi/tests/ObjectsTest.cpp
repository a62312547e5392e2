// Configuration, boards, channels and surfaces over the scripted driver.
#include "FakeDriver.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "driverapi/Errors.h"
#include "driverapi/Surface.h"

#include "imagelib/OrtelanException.h"

#include <gtest/gtest.h>
#include <testsupport/Caught.h>

#include <algorithm>

namespace {

using namespace Corvane::Lumagrab;
using DriverApiTests::FakeDriver;

// Checks the wrapper classes against a scripted driver, where each answer, refusal and handle is
// set by the test. The base fixture describes three boards and some error texts; the channel
// fixture adds a handle to create and a board, and the image list fixture a compact view of the
// writes. A test changes the script, runs one wrapper operation and then inspects the exception,
// the recorded writes, the deletions or the surface contexts. The fake must outlive the wrappers,
// since their destructors still call through it.
constexpr uint32_t Config = 0x20000000;
constexpr uint32_t BoardBase = 0xE0000000;
constexpr uint32_t ChannelHandle = 0x80000007;

// Only the parameters named here appear by name in messages; others read "unknown parameter".
// Parameter 0 is the index and is named for the channel but not for the boards, which the
// construction test relies on.
class DriverApiObjects : public ::testing::Test {
protected:
    DriverApiObjects()
    {
        fake.errorTexts[-2] = "Not found";
        fake.errorTexts[-7] = "Parameter not available";
        fake.errorTexts[-1] = "Invalid index";
        fake.errorTexts[-13] = "Not a surface";
        fake.names[{ Config, LU_PARAM_BOARD_COUNT }] = "BoardCount";
        fake.names[{ ChannelHandle, LU_PARAM_CONNECTOR }] = "Connector";
        fake.names[{ ChannelHandle, 0 }] = "BoardIndex";
        SetBoards(3);
    }

    // Gives each board its own position as the answer to parameter 0, which the Board constructor
    // checks. Lowering the count leaves the answers of the higher boards in place.
    void SetBoards(int32_t count)
    {
        fake.intValues[{ Config, LU_PARAM_BOARD_COUNT }] = count;
        for (int32_t i = 0; i < count; ++i)
            fake.intValues[{ BoardBase + i, 0 }] = i;
    }

    // Counts attempts, not successes: a deletion the fake refuses is recorded as well.
    int Deletions(uint32_t handle) const
    {
        return static_cast<int>(std::count(fake.deleted.begin(), fake.deleted.end(), handle));
    }

    // As a member of the base fixture it is destroyed after the members of derived fixtures, so
    // their wrappers can still reach it.
    FakeDriver fake;
};

// Catches what a raising function throws, so tests can look at it.
template <typename Raise> Exception Caught(Raise raise)
{
    return testsupport::Caught(raise, Exception(0, ""));
}

TEST_F(DriverApiObjects, ThreeBoardsGetTheirHandlesAndAFourthIsOutOfRange)
{
    BoardCollection boards;
    EXPECT_EQ(boards.GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(boards.GetBoard(i)->GetHandle(), BoardBase + i);
    EXPECT_EQ(Caught([&] { boards.GetBoard(3); }).GetCode(), -1);
    // A negative index is refused with the same code as one past the end.
    EXPECT_EQ(Caught([&] { boards.GetBoard(-1); }).GetCode(), -1);
    EXPECT_STREQ(Caught([&] { boards.GetBoard(3); }).What(), "Invalid index");
}

TEST_F(DriverApiObjects, ABoardThatDeniesItsIndexFailsWithMinus1)
{
    // Board 1 answers 2 here, and the mismatch alone is enough to make its construction fail.
    fake.intValues[{ BoardBase + 1, 0 }] = 2;
    EXPECT_EQ(Caught([] { Board board(1); }).GetCode(), -1);
    // The driver refuses with -2, yet the constructor raises -1: a board that cannot be asked
    // counts as a wrong index.
    fake.getIntStatus[{ BoardBase + 2, 0 }] = -2;
    EXPECT_EQ(Caught([] { Board board(2); }).GetCode(), -1);
}

TEST_F(DriverApiObjects, NoBoardsMeansNoArrayAndEveryGetBoardRaises)
{
    SetBoards(0);
    BoardCollection boards;
    // A count of zero is not kept as a finished build, which is why boards that turn up later are
    // found.
    EXPECT_EQ(boards.GetCount(), 0);
    EXPECT_EQ(Caught([&] { boards.GetBoard(0); }).GetCode(), -1);
    // The build runs again on the next use and finds the boards that came.
    SetBoards(2);
    EXPECT_EQ(boards.GetCount(), 2);
}

TEST_F(DriverApiObjects, AFailedBoardLeavesNothingHalfBuiltAndTheNextCallBuildsAgain)
{
    // Board 1 answers 5, so the build breaks after board 0 was fine. Asking for board 0 still
    // raises, because the list is built as a whole or not at all.
    fake.intValues[{ BoardBase + 1, 0 }] = 5;
    BoardCollection boards;
    EXPECT_EQ(Caught([&] { boards.GetBoard(0); }).GetCode(), -1);
    // The second call has to fail as well; returning a board here would mean that part of the
    // broken build was kept.
    EXPECT_EQ(Caught([&] { boards.GetBoard(0); }).GetCode(), -1);
    fake.intValues[{ BoardBase + 1, 0 }] = 1;
    Board* board = boards.GetBoard(0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->GetHandle(), BoardBase);
    EXPECT_NE(boards.GetBoard(1), nullptr);
    EXPECT_NE(boards.GetBoard(2), nullptr);
}

TEST_F(DriverApiObjects, AnUnreadableBoardCountIsAGetParamError)
{
    fake.getIntStatus[{ Config, LU_PARAM_BOARD_COUNT }] = -7;
    BoardCollection boards;
    Exception error = Caught([&] { boards.GetCount(); });
    EXPECT_EQ(error.GetCode(), -7);
    EXPECT_STREQ(error.What(), "Cannot get param \"BoardCount\": Parameter not available");
}

// Adds one handle for LuCreate to hand out and wraps board 1, so a channel's board index of 1
// differs from a default of 0.
class DriverApiChannels : public DriverApiObjects {
protected:
    DriverApiChannels()
    {
        fake.createHandles = { ChannelHandle };
        board = std::make_unique<Board>(1);
    }
    std::unique_ptr<Board> board;
};

TEST_F(DriverApiChannels, ConstructionTellsTheChannelItsBoardAndConnector)
{
    Channel channel(*board, "M");
    EXPECT_EQ(channel.GetHandle(), ChannelHandle);
    // Looking up a missing key yields 0, so the 1 can only come from the constructor's write. The
    // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((fake.intValues[{ ChannelHandle, 0 }]), 1);
}

TEST_F(DriverApiChannels, ARefusedCreateNamesTheChannel)
{
    fake.createStatus = -7;
    Exception error = Caught([&] { Channel channel(*board, "M"); });
    EXPECT_EQ(error.GetCode(), -7);
    EXPECT_STREQ(error.What(), "Cannot create Channel: Parameter not available");
    // Creation itself was refused, so there is no driver channel to delete.
    EXPECT_TRUE(fake.deleted.empty());
}

TEST_F(DriverApiChannels, AFailureAfterCreationDeletesTheDriverChannel)
{
    struct Step {
        const char* what;
        FakeDriver::Key key;
        // Chooses the script to use: true refuses the read of the key, false the write.
        bool read;
        const char* message;
    };
    const Step steps[] = {
        { "board index read", { BoardBase + 1, 0 }, true,
            "Cannot get param \"unknown parameter\": Parameter not available" },
        { "board index write", { ChannelHandle, 0 }, false,
            "Cannot set param \"BoardIndex\" to value \"1\": Parameter not available" },
        { "connector write", { ChannelHandle, LU_PARAM_CONNECTOR }, false,
            "Cannot set param \"Connector\" to value \"M\": Parameter not available" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // LuCreate takes its handles from this list in turn, so each step needs a new one.
        fake.createHandles = { ChannelHandle };
        fake.deleted.clear();
        fake.getIntStatus.clear();
        fake.setStatus.clear();
        (step.read ? fake.getIntStatus : fake.setStatus)[step.key] = -7;
        Exception error = Caught([&] { Channel channel(*board, "M"); });
        EXPECT_EQ(error.GetCode(), -7);
        EXPECT_STREQ(error.What(), step.message);
        EXPECT_EQ(Deletions(ChannelHandle), 1);
    }
}

TEST_F(DriverApiChannels, TheDestructorDeletesAnUnclosedChannelAndNeverThrows)
{
    // Every deletion is refused for the rest of the test. An exception leaving the destructor
    // would end the process, so reaching the count below shows that the refusal was swallowed.
    fake.deleteStatus = -7;
    {
        Channel channel(*board, "M");
    }
    EXPECT_EQ(Deletions(ChannelHandle), 1);
}

TEST_F(DriverApiChannels, AFailingCloseRaisesAndTheDestructorStillFreesEverything)
{
    fake.errorTexts[-17] = "Busy";
    {
        Channel channel(*board, "M");
        // Wrappers the channel made for surfaces it saw; ASan checks they go.
        channel.GetSurfaceByHandle(0x40000001);
        channel.GetSurfaceByHandle(0x40000002);
        fake.deleteStatus = -17;
        Exception error = Caught([&] { channel.Close(); });
        EXPECT_EQ(error.GetCode(), -17);
        EXPECT_STREQ(error.What(), "Cannot delete Channel: Busy");
        // The refusal is lifted inside the block so that the destructor's second attempt succeeds,
        // which makes two deletions in all.
        fake.deleteStatus = 0;
    }
    // The destructor tried again: the refused channel would still call back.
    EXPECT_EQ(Deletions(ChannelHandle), 2);
    EXPECT_EQ((fake.pointers[{ 0x40000001, LU_PARAM_SURFACE_CONTEXT }]), nullptr);
    EXPECT_EQ((fake.pointers[{ 0x40000002, LU_PARAM_SURFACE_CONTEXT }]), nullptr);
}

TEST_F(DriverApiChannels, ASurfaceHandleOutsideTheSurfaceRangeRaisesMinus13)
{
    Channel channel(*board, "M");
    // The first two values lie just outside the surface range on either side; the others are a
    // channel-like handle and zero.
    for (uint32_t handle : { 0x3FFFFFFFu, 0x50000000u, 0x80000001u, 0u }) {
        SCOPED_TRACE(handle);
        Exception error = Caught([&] { channel.GetSurfaceByHandle(handle); });
        EXPECT_EQ(error.GetCode(), -13);
        EXPECT_STREQ(error.What(), "Not a surface");
    }
    // Both ends of the range, 0x40000000 and 0x4FFFFFFF, still count as surfaces.
    EXPECT_NO_THROW(channel.GetSurfaceByHandle(0x40000000));
    EXPECT_NO_THROW(channel.GetSurfaceByHandle(0x4FFFFFFF));
}

TEST_F(DriverApiChannels, AnUnreadableSurfaceContextIsAnInternalError)
{
    Channel channel(*board, "M");
    fake.getPtrStatus[{ 0x40000009, LU_PARAM_SURFACE_CONTEXT }] = -2;
    Exception error = Caught([&] { channel.GetSurfaceByHandle(0x40000009); });
    EXPECT_EQ(error.GetCode(), -2);
    // The literal is split because a hex escape takes in every hex digit that follows, and the C
    // of "C++" is one.
    EXPECT_STREQ(error.What(),
        "\xC2\xB5"
        "C++ Internal Error");
}

TEST_F(DriverApiChannels, OneWrapperPerSurfaceAndTheListGrowsBySixteen)
{
    Channel channel(*board, "M");
    Surface* first = channel.GetSurfaceByHandle(0x40000010);
    EXPECT_EQ(channel.GetSurfaceByHandle(0x40000010), first);
    EXPECT_EQ((fake.pointers[{ 0x40000010, LU_PARAM_SURFACE_CONTEXT }]), first);
    EXPECT_FALSE(first->IsOwned());
    // These fifteen handles and the first one fill the sixteen places exactly, so the capacity has
    // not grown yet.
    for (uint32_t i = 1; i < 16; ++i)
        channel.GetSurfaceByHandle(0x40000010 + i);
    EXPECT_EQ(channel.GetSurfaceCapacity(), 16);
    channel.GetSurfaceByHandle(0x40000020);
    // Seventeen is 1 + 15 + 1, so the repeated lookup of the first surface added no entry. The
    // seventeenth wrapper is what raises the capacity from 16 to 32.
    EXPECT_EQ(channel.GetSurfaceCount(), 17);
    EXPECT_EQ(channel.GetSurfaceCapacity(), 32);
}

// One starting state and the value each helper should write for it. From state 2, for example,
// SetIdleIfActive writes 1 and SetReadyUnlessActive writes nothing, while from state 5 the latter
// writes 1 instead of the usual 3.
struct StateCase {
    int32_t state;
    int32_t idleIfActiveWrites; // −1: nothing written
    int32_t readyUnlessActiveWrites;
};

TEST_F(DriverApiChannels, StateHelpersWriteOnlyWhatTheirStateTableSays)
{
    const StateCase cases[] = {
        { 1, -1, 3 },
        { 2, 1, -1 },
        { 3, -1, 3 },
        { 4, -1, 3 },
        { 5, -1, 1 },
    };
    Channel channel(*board, "M");
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.state);
        for (int helper = 0; helper < 2; ++helper) {
            // The state is set again for each helper, so that a write by the first cannot alter
            // what the second one reads.
            fake.intValues[{ ChannelHandle, LU_PARAM_CHANNEL_STATE }] = c.state;
            fake.intWrites.clear();
            if (helper == 0)
                channel.SetIdleIfActive();
            else
                channel.SetReadyUnlessActive();
            int32_t expected = helper == 0 ? c.idleIfActiveWrites : c.readyUnlessActiveWrites;
            if (expected < 0) {
                EXPECT_TRUE(fake.intWrites.empty());
            } else {
                ASSERT_EQ(fake.intWrites.size(), 1u);
                EXPECT_EQ(fake.intWrites[0].id, LU_PARAM_CHANNEL_STATE);
                EXPECT_EQ(fake.intWrites[0].value, expected);
            }
        }
    }
}

TEST_F(DriverApiObjects, AnOwnedSurfaceIsCreatedPointsToItsWrapperAndIsDeletedWithIt)
{
    fake.createHandles = { 0x40000100 };
    {
        Surface surface;
        EXPECT_TRUE(surface.IsOwned());
        EXPECT_EQ(surface.GetHandle(), 0x40000100u);
        EXPECT_EQ((fake.pointers[{ 0x40000100, LU_PARAM_SURFACE_CONTEXT }]), &surface);
    }
    EXPECT_EQ(Deletions(0x40000100), 1);
}

TEST_F(DriverApiObjects, ASurfaceWhoseContextCannotBeSetLeavesNoDriverSurfaceBehind)
{
    fake.createHandles = { 0x40000101 };
    // The surface exists in the driver by the time this write is refused, so the constructor has
    // to delete it before raising.
    fake.setStatus[{ 0x40000101, LU_PARAM_SURFACE_CONTEXT }] = -7;
    Exception error = Caught([] { Surface surface; });
    EXPECT_EQ(error.GetCode(), -7);
    // Only the text up to "0x" is fixed; the address of the wrapper follows it.
    EXPECT_EQ(std::string(error.What()).rfind("Cannot set param \"unknown parameter\" to value \"0x", 0), 0u);
    EXPECT_EQ(Deletions(0x40000101), 1);
}

TEST_F(DriverApiObjects, ABorrowedSurfaceIsLeftAliveWithContextZero)
{
    {
        Surface surface(0x40000200);
        EXPECT_EQ((fake.pointers[{ 0x40000200, LU_PARAM_SURFACE_CONTEXT }]), &surface);
    }
    EXPECT_EQ((fake.pointers[{ 0x40000200, LU_PARAM_SURFACE_CONTEXT }]), nullptr);
    // A wrapper built from an existing handle does not own the surface: it clears the context and
    // deletes nothing.
    EXPECT_TRUE(fake.deleted.empty());
}

TEST_F(DriverApiObjects, ClosingAnOwnedSurfaceRaisesTheRefusalAndTheDestructorTriesAgain)
{
    fake.createHandles = { 0x40000300 };
    {
        Surface surface;
        fake.deleteStatus = -7;
        Exception error = Caught([&] { surface.Close(); });
        EXPECT_STREQ(error.What(), "Cannot delete Surface: Parameter not available");
        fake.deleteStatus = 0;
        surface.Close();
        // The refused attempt and the accepted one are both recorded, hence two.
        EXPECT_EQ(Deletions(0x40000300), 2);
    }
    // Closed for good: the destructor leaves the driver alone.
    EXPECT_EQ(Deletions(0x40000300), 2);
}

TEST_F(DriverApiObjects, ReserveAndFreeWriteTheSurfaceState)
{
    // Borrowing a handle avoids LuCreate, so the recorded writes are just those of Reserve and
    // Free.
    Surface surface(0x40000400);
    surface.Reserve();
    surface.Free();
    ASSERT_EQ(fake.intWrites.size(), 2u);
    EXPECT_EQ(fake.intWrites[0].value, 5);
    EXPECT_EQ(fake.intWrites[1].value, 1);
    EXPECT_EQ(fake.intWrites[1].id, LU_PARAM_SURFACE_STATE);
    fake.setStatus[{ 0x40000400, LU_PARAM_SURFACE_STATE }] = -7;
    EXPECT_STREQ(Caught([&] { surface.Reserve(); }).What(),
        "Cannot set param \"unknown parameter\" to value \"5\": Parameter not available");
}

// Serves as the getter of the test items: the stored word is itself the value, so no object stands
// behind it.
int32_t Value(uintptr_t word)
{
    return static_cast<int32_t>(word);
}

// Fills an item with consecutive values: a base of 10 gives 10, 11, 12 and 13, which are written
// as x, y, width and height. Distinct numbers make a swapped field visible.
std::unique_ptr<ImageListItem> Item(int32_t base)
{
    auto item = std::make_unique<ImageListItem>();
    for (int k = 0; k < ImageListItem::ValueCount; ++k)
        item->values[k] = { static_cast<uintptr_t>(base + k), Value };
    return item;
}

class DriverApiImageList : public DriverApiChannels {
protected:
    // Drops the handle and keeps id and value as pairs, so that a test can compare the whole
    // sequence of writes, order included.
    std::vector<std::pair<uint32_t, int32_t>> Writes() const
    {
        std::vector<std::pair<uint32_t, int32_t>> writes;
        for (const auto& write : fake.intWrites)
            writes.emplace_back(write.id, write.value);
        return writes;
    }
};

TEST_F(DriverApiImageList, AnEmptyVectorSetsModeTwo)
{
    Channel channel(*board, "M");
    // The channel's constructor has already written its board index, which must not show up in the
    // comparison.
    fake.intWrites.clear();
    channel.OnImageListChanged();
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, int32_t>> { { LU_PARAM_IMAGE_LIST_MODE, 2 } }));
}

TEST_F(DriverApiImageList, ItemsAreWrittenInOrderThenZerosUntilTheDriverSaysPastTheEnd)
{
    Channel channel(*board, "M");
    // The unique_ptr lets go of the item here, and the vector receives the raw pointer.
    channel.GetExtents().AddItem(Item(10).release());
    channel.GetExtents().AddItem(Item(20).release());
    // Status -9 at index 3 marks the end of the driver's list. Two items fill indexes 0 and 1,
    // index 2 gets zeros, and the refused write at index 3 ends the loop without an exception.
    fake.setStatus[{ ChannelHandle, LU_PARAM_IMAGE_LIST_X + 3 }] = -9;
    fake.intWrites.clear();
    channel.OnImageListChanged();
    std::vector<std::pair<uint32_t, int32_t>> expected { { LU_PARAM_IMAGE_LIST_MODE, 6 } };
    for (uint32_t i = 0; i < 2; ++i) {
        // Fields are written item by item: index 0 gets 10 to 13, then index 1 gets 20 to 23.
        expected.emplace_back(LU_PARAM_IMAGE_LIST_X + i, 10 * (i + 1));
        expected.emplace_back(LU_PARAM_IMAGE_LIST_Y + i, 10 * (i + 1) + 1);
        expected.emplace_back(LU_PARAM_IMAGE_LIST_WIDTH + i, 10 * (i + 1) + 2);
        expected.emplace_back(LU_PARAM_IMAGE_LIST_HEIGHT + i, 10 * (i + 1) + 3);
    }
    // The four zeros of index 2 bring the total to 1 + 8 + 4 = 13 writes. The refused one is not
    // recorded.
    for (uint32_t id : { LU_PARAM_IMAGE_LIST_X, LU_PARAM_IMAGE_LIST_Y, LU_PARAM_IMAGE_LIST_WIDTH,
             LU_PARAM_IMAGE_LIST_HEIGHT })
        expected.emplace_back(id + 2, 0);
    EXPECT_EQ(Writes(), expected);
}

TEST_F(DriverApiImageList, ADriverThatNeverRefusesStopsAtTheElementLimit)
{
    Channel channel(*board, "M");
    channel.GetExtents().AddItem(Item(1).release());
    fake.intWrites.clear();
    channel.OnImageListChanged();
    ASSERT_FALSE(fake.intWrites.empty());
    // One mode write and four fields for each of 0x4000 elements make 65537 writes. Without this
    // limit a driver that accepts everything would keep the zero filling going.
    EXPECT_EQ(fake.intWrites.size(), 1u + 4u * 0x4000u);
    // Height is the last field of an element, and 0x3FFF is the last index below the limit.
    EXPECT_EQ(fake.intWrites.back().id, LU_PARAM_IMAGE_LIST_HEIGHT + 0x3FFFu);
}

TEST_F(DriverApiImageList, AnotherRefusalPastTheItemsIsRaised)
{
    Channel channel(*board, "M");
    channel.GetExtents().AddItem(Item(1).release());
    // Index 1 is the first one after the single item. Only -9 ends the zero filling quietly, so -7
    // has to reach the caller.
    fake.setStatus[{ ChannelHandle, LU_PARAM_IMAGE_LIST_Y + 1 }] = -7;
    Exception error = Caught([&] { channel.OnImageListChanged(); });
    EXPECT_EQ(error.GetCode(), -7);
}

TEST_F(DriverApiImageList, AValueSourceWithoutGetterRaisesTheImageLibraryError)
{
    Channel channel(*board, "M");
    auto item = Item(1);
    item->values[2].getter = nullptr;
    channel.GetExtents().AddItem(item.release());
    try {
        // Getters are called only when the list is written, so the failure comes from here and not
        // from AddItem above.
        channel.OnImageListChanged();
        FAIL();
    } catch (const Corvane::Ortelan::Exception& error) {
        // This is the image library's own exception type, so a handler for the layer's Exception
        // would not see it.
        EXPECT_EQ(error.GetErrorCode(), 0x7FFF);
    }
}

TEST_F(DriverApiImageList, DroppingTheItemsTellsTheChannelThroughItsVector)
{
    {
        Channel channel(*board, "M");
        channel.GetExtents().AddItem(Item(1).release());
        fake.intWrites.clear();
        // No explicit OnImageListChanged is needed: the vector reports the change to its channel,
        // which writes mode 2 for the empty list.
        channel.GetExtents().Truncate(0);
        EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, int32_t>> { { LU_PARAM_IMAGE_LIST_MODE, 2 } }));
        channel.GetExtents().AddItem(Item(1).release());
        // Clearing the record last leaves the channel's destructor as the only possible source of
        // further writes.
        fake.intWrites.clear();
    }
    // A channel destroyed with items left writes nothing on its way out.
    EXPECT_TRUE(fake.intWrites.empty());
}

} // namespace
