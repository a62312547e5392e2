// One DMA adapter used from several threads at DISPATCH_LEVEL, as DPCs of the
// threaded mode use it: channel requests queue, map registers are never over-granted,
// and every request runs exactly once.
#include "DmaConcurrencyFixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kernel::test {
namespace {

TEST_F(DmaConcurrency, ChannelRequestsFromManyThreadsNeverOverGrant)
{
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                RunChannelRequest(tally, &device, static_cast<ULONG>(1 + (t + round) % 3));
        });
    }
    for (auto& thread : threads)
        thread.join();
    ExpectAllRanWithinTheRegisters(kThreads * kRounds);
}

} // namespace
} // namespace kernel::test
