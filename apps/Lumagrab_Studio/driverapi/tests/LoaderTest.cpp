// The loader over real shared objects. This program sits in a folder without any
// libLumagrab.so, so what the loader finds is only what a test adds to the
// search folders: the stand-in, the stand-in without one export, or the driver
// library itself.
#include "driverapi/EntryPoints.h"
#include "driverapi/Exception.h"

#include <win32/Library.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace Corvane::Lumagrab;
using namespace Corvane::Lumagrab::Internal;

// A callback that calls through the table once the unloading has put the stubs
// back, as a studio handler may do while the process ends.
struct UnloadRace {
    std::atomic<bool> entered { false };
    std::atomic<int32_t> status { 1 };
};

void LUAPI CallThroughTheTableWhileUnloading(const LuSignalInfo* record)
{
    auto& race = *static_cast<UnloadRace*>(record->context);
    race.entered = true;
    // A bound, not a pass condition: the unloading puts the stubs back before it
    // waits for this thread.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!IsLazyStub(15) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    int32_t count = 0;
    race.status
        = LumagrabEntryPoints.LuGetParamInt.load()(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count);
}

class DriverApiLoader : public ::testing::Test {
protected:
    DriverApiLoader()
    {
        FreeDriverLibrary();
        win32::ClearLibrarySearchFolders();
    }
    ~DriverApiLoader() override
    {
        FreeDriverLibrary();
        win32::ClearLibrarySearchFolders();
    }

    static void ExpectAllStubs()
    {
        for (int slot = 0; slot < EntryPointCount; ++slot)
            EXPECT_TRUE(IsLazyStub(slot)) << EntryPointExportNames[slot];
    }

    // Opens counted by the stand-in now loaded, through its own export.
    static int StandInOpens()
    {
        HMODULE module = LoadLibraryA("Lumagrab");
        if (!module)
            return -1;
        auto count = reinterpret_cast<int (*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "StandInOpenCount")));
        int opens = count ? count() : -1;
        FreeLibrary(module);
        return opens;
    }

    static int32_t LoadError()
    {
        try {
            LoadDriverLibrary();
        } catch (const Exception& error) {
            EXPECT_STREQ(error.What(), "Cannot load Lumagrab library");
            return error.GetCode();
        }
        return 0;
    }
};

TEST_F(DriverApiLoader, AnAbsentLibraryRaisesMinus20AndALaterCallLoadsItOncePresent)
{
    EXPECT_EQ(LoadError(), -20);
    ExpectAllStubs();
    // A call through a slot runs the loader, which fails again: −4, no exception.
    int32_t value = 0;
    EXPECT_EQ(LumagrabEntryPoints.LuGetParamInt.load()(0x20000000, LU_PARAM_BOARD_COUNT, &value), -4);
    // Closing a driver never opened is a no-op that does not load.
    EXPECT_EQ(LumagrabEntryPoints.LuCloseDriver.load()(), 0);

    win32::SetLibrarySearchFolder(DRIVERAPI_STANDIN_FOLDER);
    EXPECT_TRUE(LoadDriverLibrary());
    EXPECT_EQ(StandInOpens(), 1);
    HMODULE module = LoadLibraryA("Lumagrab");
    ASSERT_NE(module, nullptr);
    for (int slot = 0; slot < EntryPointCount; ++slot) {
        EXPECT_FALSE(IsLazyStub(slot)) << EntryPointExportNames[slot];
        EXPECT_EQ(GetSlotAddress(slot),
            reinterpret_cast<void*>(GetProcAddress(module, EntryPointExportNames[slot])))
            << EntryPointExportNames[slot];
    }
    FreeLibrary(module);
    // Loaded means loaded: no second open.
    EXPECT_TRUE(LoadDriverLibrary());
    EXPECT_EQ(StandInOpens(), 1);
}

TEST_F(DriverApiLoader, ALibraryPlantedInTheCurrentFolderIsNotLoaded)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(DRIVERAPI_STANDIN_FOLDER), 0);
    int32_t code = LoadError();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(code, -20);
    ExpectAllStubs();
}

TEST_F(DriverApiLoader, TheDriverLibraryItselfLoadsOncePresentAndUnloadsWithoutClosing)
{
    EXPECT_EQ(LoadError(), -20);
    win32::SetLibrarySearchFolder(DRIVERAPI_LIBRARY_FOLDER);
    int32_t count = 0;
    EXPECT_EQ(
        LumagrabEntryPoints.LuGetParamInt.load()(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), 0);
    EXPECT_EQ(count, 3);
    // The library's signal thread runs now; unloading it without a close must end it.
    EXPECT_TRUE(FreeDriverLibrary());
    ExpectAllStubs();
}

TEST_F(DriverApiLoader, UnloadingWhileACallbackCallsThroughTheTableNeitherHangsNorLoadsAgain)
{
    win32::SetLibrarySearchFolder(DRIVERAPI_LIBRARY_FOLDER);
    ASSERT_TRUE(LoadDriverLibrary());
    UnloadRace race;
    ASSERT_EQ(LumagrabEntryPoints.LuRegisterCallback.load()(
                  LU_BOARD_HANDLE_BASE, CallThroughTheTableWhileUnloading, &race),
        0);
    HMODULE module = LoadLibraryA("Lumagrab");
    ASSERT_NE(module, nullptr);
    auto fire = reinterpret_cast<LUSTATUS (*)(LUHANDLE, int32_t, uint32_t)>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "LuTestFireSignal")));
    ASSERT_NE(fire, nullptr);
    ASSERT_EQ(fire(LU_BOARD_HANDLE_BASE, 7, 0), 0);
    FreeLibrary(module);
    while (!race.entered.load())
        std::this_thread::yield();

    // The unloading joins the library's thread, which is inside the callback.
    auto unloading = std::async(std::launch::async, [] { return FreeDriverLibrary(); });
    if (unloading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "FreeDriverLibrary and the signal thread wait for each other\n");
        std::_Exit(1);
    }
    EXPECT_TRUE(unloading.get());
    // The stub answered "not loaded" rather than loading the library being unloaded.
    EXPECT_EQ(race.status.load(), -4);
    ExpectAllStubs();
    // Unloaded for good: the next call loads anew.
    int32_t count = 0;
    EXPECT_EQ(
        LumagrabEntryPoints.LuGetParamInt.load()(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(DriverApiLoader, ALibraryMissingOneExportIsRefusedAndTheStubsStay)
{
    win32::SetLibrarySearchFolder(DRIVERAPI_STANDIN_INCOMPLETE_FOLDER);
    EXPECT_EQ(LoadError(), -20);
    ExpectAllStubs();
    // Refused for good: the next attempt is refused the same way, not half-loaded.
    EXPECT_EQ(LoadError(), -20);
    ExpectAllStubs();
}

TEST_F(DriverApiLoader, TheFirstCallThroughAnySlotLoadsAndOpensOnce)
{
    win32::SetLibrarySearchFolder(DRIVERAPI_STANDIN_FOLDER);
    int32_t value = 0;
    // The stand-in refuses the read itself: −3 shows the call reached it.
    EXPECT_EQ(LumagrabEntryPoints.LuGetParamInt.load()(0x20000000, LU_PARAM_BOARD_COUNT, &value),
        LU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(StandInOpens(), 1);
    // The open stub loads too and does not open a second time.
    FreeDriverLibrary();
    EXPECT_EQ(LumagrabEntryPoints.LuOpenDriver.load()(nullptr), 0);
    EXPECT_EQ(StandInOpens(), 1);
}

TEST_F(DriverApiLoader, RacingFirstCallsLoadAndOpenOnce)
{
    win32::SetLibrarySearchFolder(DRIVERAPI_STANDIN_FOLDER);
    constexpr int Threads = 8;
    std::atomic<int> ready { 0 };
    std::atomic<bool> go { false };
    std::vector<int32_t> statuses(Threads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            int32_t value = 0;
            statuses[i] = LumagrabEntryPoints.LuGetParamInt.load()(0x20000000, LU_PARAM_BOARD_COUNT, &value);
        });
    }
    while (ready.load() < Threads)
        std::this_thread::yield();
    go = true;
    for (auto& thread : threads)
        thread.join();
    for (int32_t status : statuses)
        EXPECT_EQ(status, LU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(StandInOpens(), 1);
}

TEST_F(DriverApiLoader, UnloadingPutsTheStubsBackAndUnloadingNothingSucceeds)
{
    EXPECT_TRUE(FreeDriverLibrary());
    win32::SetLibrarySearchFolder(DRIVERAPI_STANDIN_FOLDER);
    EXPECT_TRUE(LoadDriverLibrary());
    // The process-end hook is the same unloading.
    EXPECT_EQ(OnProcessAttachDetach(nullptr, 0, nullptr), 1);
    ExpectAllStubs();
    EXPECT_EQ(OnProcessAttachDetach(nullptr, 2, nullptr), 1);
    ExpectAllStubs();
}

} // namespace
