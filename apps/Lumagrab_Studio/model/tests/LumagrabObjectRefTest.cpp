// The object reference over virtual boards: forwarding, ownership and the empty reference.
#include "VirtualBoards.h"

#include "model/LumagrabObjectRef.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "driverapi/Configuration.h"
#include "driverapi/Surface.h"
#include "tools/ToolsException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::LumagrabStudio::Tools::Exception;

// Exercises the object reference against a test driver whose calls can be counted, logged and made
// to fail. The boards are set up before each test and the driver is reset after it, because
// scripted failures, call counts and the write log are state that all tests share. Ownership is
// proved by counting destructor runs of a small wrapper class, forwarding by writing through a
// reference and reading back or looking in the driver's log. Where a reference is built with false
// as its second argument, it borrows the object, which must outlive it.
class ObjectRefTest : public ::testing::Test {
protected:
    void SetUp() override { ModelTests::UseBoards(nullptr); }
    void TearDown() override { LuTestReset(); }

    LumagrabObjectRef BoardRef(int32_t index)
    {
        return LumagrabObjectRef(BoardCollection::GetInstance().GetBoard(index), false);
    }
};

// A wrapper that says when it goes.
class Tracked : public Corvane::Lumagrab::LumagrabObject {
public:
    explicit Tracked(int& deaths)
        : m_deaths(deaths)
    {
    }
    // The count lives outside the object, so it can still be read after the object is gone.
    ~Tracked() override { ++m_deaths; }

private:
    int& m_deaths;
};

TEST_F(ObjectRefTest, EveryAccessThroughAnEmptyReferenceThrowsTheStudioException)
{
    LumagrabObjectRef empty;
    ParamInfo info {};
    void* address = nullptr;
    int32_t value = 0;
    double real = 0;
    // The ids and values here do not matter, since the missing object has to be noticed before any
    // of them is used. The name beside each call is what a failure report shows.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        { "GetParamString", [&] { empty.GetParamString(LU_PARAM_BOARD_NAME); } },
        { "GetParamInt", [&] { empty.GetParamInt(0, value); } },
        { "GetParamInt64", [&] { empty.GetParamInt64(0); } },
        { "GetParamFloat", [&] { empty.GetParamFloat(0, real); } },
        { "GetParamPtr", [&] { empty.GetParamPtr(0, address); } },
        { "SetParamString", [&] { empty.SetParamString(0, "x"); } },
        { "SetParamInt", [&] { empty.SetParamInt(0, 1); } },
        { "SetParamFloat", [&] { empty.SetParamFloat(0, 1.0); } },
        { "SetParamPtr", [&] { empty.SetParamPtr(0, nullptr); } },
        { "SetParamObject", [&] { empty.SetParamObject(0, nullptr); } },
        { "GetParamInfo", [&] { empty.GetParamInfo(0, info); } },
        { "EnumerateParameters", [&] { empty.EnumerateParameters(nullptr, nullptr); } },
        { "HasParam", [&] { empty.HasParam(0); } },
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            // A non-fatal failure, so one call that does not throw leaves the remaining calls to
            // be tried.
            ADD_FAILURE() << "nothing thrown";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.What(), "Internal object is NULL.");
            EXPECT_EQ(error.GetCode(), 0);
        }
    }
    EXPECT_EQ(LuTestCallCount("LuGetParamInt") + LuTestCallCount("LuSetParamInt"), 0u);
}

TEST_F(ObjectRefTest, AnOwnedObjectGoesWithItsReferenceAndABorrowedOneStays)
{
    int deaths = 0;
    Tracked borrowed(deaths);
    {
        LumagrabObjectRef owner(new Tracked(deaths), true);
        owner.SetConverted(true);
        // Deletes the first Tracked, which was owned, and clears the converted flag with it. The
        // new object is borrowed, so the reference must not delete it later.
        owner.Reset(&borrowed, false);
        EXPECT_EQ(deaths, 1);
        EXPECT_FALSE(owner.IsConverted());
        EXPECT_EQ(owner.GetObject(), &borrowed);

        LumagrabObjectRef moved(new Tracked(deaths), true);
        // Ownership moves along with the pointer. The source is left empty, otherwise both
        // destructors would delete the same object.
        LumagrabObjectRef target(std::move(moved));
        EXPECT_EQ(moved.GetObject(), nullptr);
        target.Release();
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(target.GetObject(), nullptr);
        // Releasing an empty reference does nothing, so the count stays at 2.
        target.Release();
        EXPECT_EQ(deaths, 2);

        LumagrabObjectRef kept(new Tracked(deaths), true);
        Corvane::Lumagrab::LumagrabObject* same = kept.GetObject();
        kept.Reset(same, true); // holding the same object again keeps it alive
        EXPECT_EQ(deaths, 2);
    }
    // One from Reset, one from Release and one from the end of kept make 3. A count of 4 would
    // mean that the borrowed object had been deleted as well.
    EXPECT_EQ(deaths, 3); // the last owned one, at the end of its reference
}

TEST_F(ObjectRefTest, ReadsAndWritesReachTheBoardsAndChannels)
{
    LumagrabObjectRef board = BoardRef(0);
    EXPECT_FALSE(board.GetParamString(LU_PARAM_BOARD_NAME).empty());
    EXPECT_FALSE(board.GetParamString(LU_PARAM_BOARD_MODEL).empty());

    Corvane::Lumagrab::Channel channel(*BoardCollection::GetInstance().GetBoard(0), "A");
    LumagrabObjectRef ref(&channel, false);
    ref.SetParamInt(LU_PARAM_WIDTH, 640);
    int32_t width = 0;
    ref.GetParamInt(LU_PARAM_WIDTH, width);
    EXPECT_EQ(width, 640);
    ref.SetParamString(LU_PARAM_COLOR_FORMAT, "Y8");
    EXPECT_EQ(ref.GetParamString(LU_PARAM_COLOR_FORMAT), "Y8");
    ref.SetParamFloat(LU_PARAM_RATE, 12.5);
    double rate = 0;
    ref.GetParamFloat(LU_PARAM_RATE, rate);
    EXPECT_DOUBLE_EQ(rate, 12.5);

    ParamInfo info {};
    ref.GetParamInfo(LU_PARAM_COLOR_FORMAT, info);
    EXPECT_EQ(info.identifier, LU_PARAM_COLOR_FORMAT);
    EXPECT_EQ(info.type, LU_TYPE_ENUM);

    int count = 0;
    // The callback is a plain function pointer, so the lambda cannot capture and gets the counter
    // through the context pointer.
    ref.EnumerateParameters(
        [](int32_t, const ParamInfo*, void* context) { ++*static_cast<int*>(context); }, &count);
    EXPECT_GT(count, 10);
}

TEST_F(ObjectRefTest, ObjectValuesAndPlaneAddressesTravelAsTheyAre)
{
    Corvane::Lumagrab::Channel channel(*BoardCollection::GetInstance().GetBoard(0), "A");
    Corvane::Lumagrab::Surface surface;
    LumagrabObjectRef ref(&channel, false);
    // Empties the write log, so that entries 0 and 1 are the two object writes below.
    LuTestReset();
    ref.SetParamObject(LU_PARAM_CLUSTER_SURFACE, &surface);
    ref.SetParamObject(LU_PARAM_CLUSTER_SURFACE, nullptr);
    LuTestWrite log[2] = {};
    ASSERT_EQ(LuTestWriteLog(0, log, 2), 2u);
    EXPECT_EQ(log[0].id, LU_PARAM_CLUSTER_SURFACE);
    // An object travels as its handle and a null object as 0. Base 0 lets stoul take the logged
    // text in decimal or with a 0x prefix.
    EXPECT_EQ(std::stoul(log[0].value, nullptr, 0), surface.GetHandle());
    EXPECT_EQ(log[0].status, LU_OK);
    EXPECT_EQ(std::stoul(log[1].value, nullptr, 0), 0u);
    EXPECT_EQ(log[1].status, LU_OK);

    static unsigned char plane[64];
    LumagrabObjectRef surfaceRef(&surface, false);
    surfaceRef.SetParamPtr(LU_PARAM_PLANE_ADDRESS, plane);
    void* address = nullptr;
    surfaceRef.GetParamPtr(LU_PARAM_PLANE_ADDRESS, address);
    EXPECT_EQ(address, plane);
    surfaceRef.SetParamPtr(LU_PARAM_PLANE_ADDRESS, nullptr);
}

TEST_F(ObjectRefTest, HasParamIsFalseOnlyForUnknownAndUnavailable)
{
    LumagrabObjectRef board = BoardRef(0);
    // Scripted failures are matched by handle, so the board's own is needed to hit its reads and
    // no others.
    const uint32_t handle = board.GetObject()->GetHandle();
    struct Case {
        int32_t status; // 0: no scripted failure
        bool expected;
    };
    const Case cases[] = {
        { 0, true },
        { LU_ERR_NOT_FOUND, false },
        { LU_ERR_UNAVAILABLE, false },
        { LU_ERR_REFUSED, true },
        { LU_ERR_PAST_END, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LuTestReset();
        if (c.status != 0)
            LuTestFailCall("LuGetParamInt", handle, LU_PARAM_BOARD_MODEL, c.status, 1);
        // The question is answered by trying an integer read. A refused read or one past the end
        // still shows that the parameter exists, so those two statuses count as true.
        EXPECT_EQ(board.HasParam(LU_PARAM_BOARD_MODEL), c.expected);
    }
    EXPECT_FALSE(board.HasParam(0xFFF0000)); // the driver knows no such id
}

TEST_F(ObjectRefTest, A64BitValueJoinsTheLowAndHighHalves)
{
    auto clock = [] {
        int32_t low = 0;
        int32_t high = 0;
        LuGetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_DRIVER_CLOCK, &low);
        LuGetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_DRIVER_CLOCK + 1, &high);
        // Each half goes through uint32_t first, because a negative low half would otherwise be
        // sign-extended over the high one. With high 1 and low -1 the result is 0x1FFFFFFFF, not
        // -1.
        return static_cast<int64_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
    };
    LumagrabObjectRef ref(&Corvane::Lumagrab::Configuration::GetInstance(), false);
    // The clock runs on between calls, so the value is bracketed by two direct reads instead of
    // compared for equality.
    const int64_t before = clock();
    const int64_t read = ref.GetParamInt64(LU_PARAM_DRIVER_CLOCK);
    const int64_t after = clock();
    EXPECT_GT(before, int64_t { 1 } << 32); // microseconds since 1970 need the high half
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}

} // namespace
