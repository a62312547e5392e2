// Scatter/gather lists and adapter channels from several threads at DISPATCH_LEVEL,
// as DPCs of the threaded mode use them: both draw on one count of map registers.
#include "DmaConcurrencyFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace kernel::test {
namespace {

struct ListRequest : Grant {
    using Grant::Grant;

    static VOID Run(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context)
    {
        auto* self = static_cast<ListRequest*>(context);
        self->list = list;
        self->Granted();
    }

    PSCATTER_GATHER_LIST list = nullptr;
};

// Scatter/gather lists and channel requests draw on one count of map registers: mixed
// from several threads, none runs twice or is lost, and the count is never exceeded.
TEST_F(DmaConcurrency, ListAndChannelRequestsShareTheMapRegisters)
{
    constexpr int kThreads = 4, kRounds = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PDMA_ADAPTER adapter = tally.adapter;
            if (t % 2 == 0) {
                const ULONG pages = 2 + t / 2; // two and three registers
                std::vector<unsigned char> buffer((pages + 1) * PAGE_SIZE);
                unsigned char* start = reinterpret_cast<unsigned char*>(
                    (reinterpret_cast<std::uintptr_t>(buffer.data()) + PAGE_SIZE - 1)
                    & ~std::uintptr_t { PAGE_SIZE - 1 });
                PMDL mdl = IoAllocateMdl(start, pages * PAGE_SIZE, FALSE, FALSE, nullptr);
                ASSERT_EQ(MmProbeAndLockPagesSafe(mdl, KernelMode, IoWriteAccess), STATUS_SUCCESS);
                for (int round = 0; round < kRounds; ++round) {
                    ListRequest request { &tally, pages };
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    EXPECT_EQ(adapter->DmaOperations->GetScatterGatherList(adapter, &device, mdl, start,
                                  pages * PAGE_SIZE, &ListRequest::Run, &request, FALSE),
                        STATUS_SUCCESS);
                    KeLowerIrql(old);
                    request.WaitGranted();
                    tally.Gave(request.count);
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    adapter->DmaOperations->PutScatterGatherList(adapter, request.list, FALSE);
                    KeLowerIrql(old);
                }
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
            } else {
                for (int round = 0; round < kRounds; ++round)
                    RunChannelRequest(tally, &device, static_cast<ULONG>(1 + round % 3));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ExpectAllRanWithinTheRegisters(kThreads * kRounds);
}

} // namespace
} // namespace kernel::test
