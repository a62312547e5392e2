// Threads making their first objects at once open the driver once.
#include "AclHost.h"

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

using acltest::AclHost;

TEST_F(AclHost, FirstObjectsMadeAtOnceOpenTheDriverOnce)
{
    const CLSID monitor = acltest::ClassOf(u"Lumagrab.EventMonitor");
    constexpr int kThreads = 6;
    // Holds the threads back until each has initialized COM, so that their creations overlap as
    // closely as possible.
    std::barrier start(kThreads);
    std::barrier made(kThreads);
    std::atomic<int> created { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            CoInitialize(nullptr);
            IUnknown* object = nullptr;
            start.arrive_and_wait();
            // A failure is only counted, not asserted, here: a thread that left early would never
            // reach the second barrier, and the others would wait there for good.
            if (CoCreateInstance(
                    monitor, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object))
                == S_OK)
                ++created;
            made.arrive_and_wait(); // every object alive at once
            if (object)
                object->Release();
            CoUninitialize();
        });
    // Joining first means every release is done before the counts are read and the unload is
    // requested.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(kThreads, created.load());
    EXPECT_EQ(1u, LuTestCallCount("LuOpenDriver"));
    EXPECT_EQ(1u, LuTestCallCount("LuStartAcq"));
    // With all objects gone one request is enough to unload, and the single open is matched by a
    // single stop and close.
    CoFreeUnusedLibraries();
    EXPECT_EQ(1u, LuTestCallCount("LuStopAcq"));
    EXPECT_EQ(1u, LuTestCallCount("LuCloseDriver"));
}
