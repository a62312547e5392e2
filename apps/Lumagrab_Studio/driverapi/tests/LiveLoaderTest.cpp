// The loader over the driver library itself.
#include "LiveLibrary.h"

#include "driverapi/Configuration.h"
#include "driverapi/EntryPoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace Corvane::Lumagrab;
using namespace Corvane::Lumagrab::Internal;
using namespace DriverApiTests;

// Runs the lazy loader against the real driver library and counts how often the driver gets
// opened. Each test starts unloaded with fresh counters, because the constructor frees the library
// first and resets it afterwards. From there a test loads explicitly or by a first call through
// the entry-point table, then checks the slots and the open count.
class DriverApiLiveLoader : public ::testing::Test {
protected:
    DriverApiLiveLoader()
    {
        FreeDriverLibrary();
        LuTestReset();
    }
    ~DriverApiLiveLoader() override
    {
        LuTestRefuseOpen(0);
        LuTestReset();
    }
};

TEST_F(DriverApiLiveLoader, RacingFirstParameterReadsLoadAndOpenOnce)
{
    constexpr int Threads = 8;
    std::atomic<int> ready { 0 };
    std::atomic<bool> go { false };
    std::vector<int32_t> counts(Threads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Threads wait here until all eight have started, so their first reads collide in the
            // loader.
            while (!go.load())
                std::this_thread::yield();
            try {
                // An exception leaving a thread would end the process. Swallowing it keeps the
                // count at -1, which the check after the joins reports.
                Configuration::GetInstance().GetParamInt(LU_PARAM_BOARD_COUNT, counts[i]);
            } catch (const Exception&) {
            }
        });
    }
    while (ready.load() < Threads)
        std::this_thread::yield();
    go = true;
    for (auto& thread : threads)
        thread.join();
    for (int32_t count : counts)
        EXPECT_EQ(count, 3);
    EXPECT_EQ(LuTestCallCount("LuOpenDriver"), 1u);
    for (int slot = 0; slot < EntryPointCount; ++slot)
        EXPECT_FALSE(IsLazyStub(slot)) << EntryPointExportNames[slot];
}

TEST_F(DriverApiLiveLoader, ARefusedOpenRaisesItsStatusAndTheNextCallLoadsAgain)
{
    LuTestRefuseOpen(LU_ERR_REFUSED);
    Exception error = Caught([] { LoadDriverLibrary(); });
    EXPECT_EQ(error.GetCode(), LU_ERR_REFUSED);
    EXPECT_STREQ(error.What(), "Cannot open Lumagrab library");
    // Nothing of the unopened library stays reachable through the table.
    for (int slot = 0; slot < EntryPointCount; ++slot)
        EXPECT_TRUE(IsLazyStub(slot)) << EntryPointExportNames[slot];
    int32_t count = 0;
    EXPECT_EQ(
        LumagrabEntryPoints.LuGetParamInt.load()(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), -4);

    LuTestRefuseOpen(0);
    EXPECT_EQ(
        LumagrabEntryPoints.LuGetParamInt.load()(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), 0);
    EXPECT_EQ(count, 3);
    // Refused opens count too: the explicit load, the call that answered -4 and the call that
    // succeeded make three.
    EXPECT_EQ(LuTestCallCount("LuOpenDriver"), 3u);
}

TEST_F(DriverApiLiveLoader, UnloadingNeverClosesTheDriver)
{
    LoadDriverLibrary();
    EXPECT_TRUE(FreeDriverLibrary());
    EXPECT_EQ(LuTestCallCount("LuOpenDriver"), 1u);
    EXPECT_EQ(LuTestCallCount("LuCloseDriver"), 0u);
}

} // namespace
