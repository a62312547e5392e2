// User words hung on wrappers, released once when the wrapper goes.
#include "FakeDriver.h"

#include "driverapi/Board.h"
#include "driverapi/Signaling.h"
#include "driverapi/Surface.h"
#include "driverapi/UserDataHook.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Corvane::Lumagrab;
using DriverApiTests::FakeDriver;

// A release function receives only the word, with no context, so the log has to be global.
std::vector<uintptr_t> g_released;

void Release(uintptr_t word) noexcept
{
    g_released.push_back(word);
}

class DriverApiUserData : public ::testing::Test {
protected:
    // The log outlives each test, so it is emptied before the next one starts.
    DriverApiUserData() { g_released.clear(); }
    FakeDriver fake;
};

TEST_F(DriverApiUserData, TheReleaseRunsOnceWhenWordAndFunctionAreBothSet)
{
    struct Case {
        uintptr_t word;
        UserDataRelease release;
        std::vector<uintptr_t> expected;
    };
    // All four combinations of word and function; only the last, with both set, may release
    // anything.
    const Case cases[] = {
        { 0, nullptr, {} },
        { 7, nullptr, {} },
        { 0, Release, {} },
        { 7, Release, { 7 } },
    };
    for (const Case& c : cases) {
        g_released.clear();
        {
            // The inner scope destroys the wrapper before the log is compared.
            Surface surface(0x40000001);
            surface.GetUserDataHook().Set(c.word, c.release);
        }
        EXPECT_EQ(g_released, c.expected);
    }
}

TEST_F(DriverApiUserData, EveryWrapperKindRunsItsHookWhenItDies)
{
    // Scripted before the wrappers below are built on the fake driver.
    fake.intValues[{ 0xE0000000, 0 }] = 0;
    fake.intValues[{ 0x20000000, LU_PARAM_BOARD_COUNT }] = 1;
    {
        Board board(0);
        board.GetUserDataHook().Set(1, Release);
        BoardCollection boards;
        boards.GetUserDataHook().Set(2, Release);
    }
    // Locals die in reverse order: the collection, declared last, releases 2 before the board
    // releases 1.
    EXPECT_EQ(g_released, (std::vector<uintptr_t> { 2, 1 }));
}

TEST_F(DriverApiUserData, ASignalsInfoHookRunsAfterItsCallback)
{
    struct Hanging : Callback {
        void OnSignal(LumagrabObjectWithSignaling&, SignalInfo& info) override
        {
            info.userData.Set(static_cast<uintptr_t>(info.signal), Release);
            // Taken after the hook is set, so 0 shows that setting it releases nothing yet.
            releasedDuringCallback = g_released.size();
        }
        // Starts at 99 so that a callback that never ran fails the check for 0.
        size_t releasedDuringCallback = 99;
    };
    LumagrabObjectWithSignaling object;
    auto callback = std::make_unique<Hanging>();
    Hanging* hanging = callback.get();
    object.RegisterCallback(std::move(callback), 0);
    LuSignalInfo record { &object, 11, 0, 0 };
    // Dispatched directly, without the driver's trampoline. Signal 11 has no callback of its own
    // and falls to the one under 0; its word is released by the time this call returns.
    object.DispatchSignal(record);
    EXPECT_EQ(hanging->releasedDuringCallback, 0u);
    EXPECT_EQ(g_released, (std::vector<uintptr_t> { 11 }));
}

} // namespace
