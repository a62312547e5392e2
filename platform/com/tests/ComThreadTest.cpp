// Threads racing to the first instance of a class load its server once.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "ComFixture.h"

namespace {

using ComThreads = comtest::ComFixture;

// Four threads meet at a barrier and ask for an instance together; the main thread then joins them
// and checks that a single server is loaded. It releases the four objects and unloads the server
// before the next of twenty rounds.
TEST_F(ComThreads, RacingToAFirstInstanceLoadsTheServerOnce)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round) {
        std::barrier start(kThreads);
        std::vector<ITestCounter*> counters(kThreads, nullptr);
        std::vector<HRESULT> results(kThreads, E_FAIL);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                // Holds each thread until all four have initialised COM, so the creations overlap
                // instead of running one after another.
                start.arrive_and_wait();
                results[i] = CoCreateInstance(CLSID_ComTestCounter, nullptr, CLSCTX_INPROC_SERVER,
                    IID_ITestCounter, reinterpret_cast<void**>(&counters[i]));
                CoUninitialize();
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(1u, com::LoadedServerCount());
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_EQ(S_OK, results[i]);
            LONG live = 0;
            counters[i]->LiveObjects(&live);
            // One object is released after each count, so the expected values fall 4, 3, 2, 1.
            EXPECT_EQ(kThreads - i, live);
            counters[i]->Release();
        }
        // Unloading between rounds makes every round race to a first load again.
        CoFreeUnusedLibraries();
        ASSERT_EQ(0u, com::LoadedServerCount());
    }
}

} // namespace
