// Unloading the library while the driver is still open, as the studio does at exit:
// the library's own destructor stops its signal thread before the code goes away.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Lumagrab/Lumagrab.h"

namespace {

// Finds the library beside the test's own executable, so the result does not depend on the working
// directory.
std::string LibraryPath()
{
    char exe[4096] = {};
    // readlink writes no terminator, so the string is built from the returned length. On failure
    // that length is -1 and the path stays empty; rfind then gives npos, npos + 1 wraps to 0, and
    // the bare file name is left for dlopen's own search.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "libLumagrab.so";
}

// Asks the kernel rather than the library, so a thread the library left behind is counted too.
// Gives -1 if the line is not found.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Atomic because the library's signal thread counts up while the test thread polls.
std::atomic<int> g_frames { 0 };

void OnSignal(const LuSignalInfo*)
{
    ++g_frames;
}

template <typename F> F Resolve(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function with a
    // result cannot do.
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F>(symbol);
}

TEST(Unload, UnloadingAnOpenDriverStopsItsThread)
{
    // Sanitizer runtimes start a helper thread of their own with the first thread.
    std::thread([] {}).join();
    const int baseline = ThreadCount();
    // The second round shows that the library can be loaded and opened afresh after leaving with
    // its driver open.
    for (int round = 0; round < 2; ++round) {
        void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto open = Resolve<LUSTATUS (*)(void*)>(library, "LuOpenDriver");
        auto create = Resolve<LUSTATUS (*)(LUHANDLE, LUHANDLE*)>(library, "LuCreate");
        auto setInt = Resolve<LUSTATUS (*)(LUHANDLE, uint32_t, int32_t)>(library, "LuSetParamInt");
        auto setFloat = Resolve<LUSTATUS (*)(LUHANDLE, uint32_t, double)>(library, "LuSetParamFloat");
        auto registerCallback
            = Resolve<LUSTATUS (*)(LUHANDLE, LuSignalCallback, void*)>(library, "LuRegisterCallback");
        ASSERT_EQ(open(nullptr), LU_OK);
        LUHANDLE channel = 0;
        ASSERT_EQ(create(LU_CHANNEL_MODEL, &channel), LU_OK);
        ASSERT_EQ(setInt(channel, LU_PARAM_WIDTH, 16), LU_OK);
        ASSERT_EQ(setInt(channel, LU_PARAM_HEIGHT, 16), LU_OK);
        ASSERT_EQ(setFloat(channel, LU_PARAM_RATE, 1000.0), LU_OK);
        ASSERT_EQ(setInt(channel, LU_PARAM_SIGNAL_ENABLE + 1, LU_SIGNAL_ENABLED), LU_OK);
        ASSERT_EQ(registerCallback(channel, &OnSignal, nullptr), LU_OK);
        // Cleared before the channel goes active: the count left by the first round would
        // otherwise end the wait below at once.
        g_frames = 0;
        ASSERT_EQ(setInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             g_frames < 3 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(g_frames.load(), 3) << "frames flow on the real clock";
        EXPECT_GT(ThreadCount(), baseline);

        // No LuCloseDriver: the library goes with its channel active.
        ASSERT_EQ(dlclose(library), 0);
        // RTLD_NOLOAD loads nothing and gives a handle only if the library is still resident, so
        // null proves that dlclose dropped the last reference.
        EXPECT_EQ(dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the library really left";
        EXPECT_EQ(ThreadCount(), baseline);
        const int after = g_frames.load();
        // OnSignal belongs to the test, not to the library, so a late callback would still be
        // counted during this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(g_frames.load(), after) << "no callback after unloading";
    }
}

} // namespace
