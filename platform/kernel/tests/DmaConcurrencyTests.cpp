// One DMA adapter used from several threads at DISPATCH_LEVEL, as DPCs of the
// threaded mode use it: channel requests queue, map registers are never over-granted,
// and every request runs exactly once.
#include <kernel/ntddk.h>
#include <kernel/PhysicalMemory.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Shared {
    PDMA_ADAPTER adapter = nullptr;
    std::atomic<int> holding{0};  // registers held by running or kept requests
    std::atomic<int> most{0};
    std::atomic<int> runs{0};
};

struct Request {
    Shared* shared;
    ULONG count;
    PVOID base = nullptr;
    std::atomic<bool> ran{false};

    static IO_ALLOCATION_ACTION Run(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context) {
        auto* self = static_cast<Request*>(context);
        self->base = base;
        int now = self->shared->holding.fetch_add(static_cast<int>(self->count)) + static_cast<int>(self->count);
        int most = self->shared->most.load();
        while (now > most && !self->shared->most.compare_exchange_weak(most, now)) {
        }
        self->shared->runs.fetch_add(1);
        self->ran.store(true);
        return DeallocateObjectKeepRegisters;
    }
};

TEST(DmaConcurrency, ChannelRequestsFromManyThreadsNeverOverGrant) {
    win32::VirtualClock clock;
    win32::ScopedClock useClock{clock};
    simpci::Bus bus;
    simpci::TestBoard board;
    bus.Plug(board, 1, 0, 3);
    DEVICE_OBJECT pdo{}, device{};
    kernel::HardwareBus::Instance().BindDevice(&pdo, &board);
    kernel::MemoryPolicy saved = kernel::PhysicalMemory::Instance().Policy();
    kernel::MemoryPolicy policy;
    policy.mapRegisterLimit = 5;
    bus.SetMemoryPolicy(policy);

    DEVICE_DESCRIPTION description{};
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.Dma64BitAddresses = TRUE;
    description.MaximumLength = 0x100000;
    ULONG granted = 0;
    Shared shared;
    shared.adapter = IoGetDmaAdapter(&pdo, &description, &granted);
    ASSERT_EQ(granted, 5u);

    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Request request{&shared, static_cast<ULONG>(1 + (t + round) % 3)};
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                EXPECT_EQ(shared.adapter->DmaOperations->AllocateAdapterChannel(shared.adapter, &device, request.count,
                                                                                &Request::Run, &request),
                          STATUS_SUCCESS);
                KeLowerIrql(old);
                // Another thread's free may be what runs the request: wait for it.
                while (!request.ran.load())
                    std::this_thread::yield();
                shared.holding.fetch_sub(static_cast<int>(request.count));
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                shared.adapter->DmaOperations->FreeMapRegisters(shared.adapter, request.base, request.count);
                KeLowerIrql(old);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.runs.load(), kThreads * kRounds);
    EXPECT_LE(shared.most.load(), 5) << "more map registers held at once than the adapter has";
    shared.adapter->DmaOperations->PutDmaAdapter(shared.adapter);
    kernel::HardwareBus::Instance().UnbindDevice(&pdo);
    kernel::PhysicalMemory::Instance().SetPolicy(saved);
}

}  // namespace
