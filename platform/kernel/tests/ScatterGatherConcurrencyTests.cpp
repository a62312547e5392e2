// Scatter/gather lists and adapter channels from several threads at DISPATCH_LEVEL,
// as DPCs of the threaded mode use them: both draw on one count of map registers.
#include <kernel/ntddk.h>
#include <kernel/PhysicalMemory.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Shared {
    PDMA_ADAPTER adapter = nullptr;
    std::atomic<int> holding{0};  // registers held by granted requests
    std::atomic<int> most{0};
    std::atomic<int> runs{0};

    void Took(ULONG count) {
        int now = holding.fetch_add(static_cast<int>(count)) + static_cast<int>(count);
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        runs.fetch_add(1);
    }
};

struct Request {
    Shared* shared;
    ULONG count;
    PVOID base = nullptr;
    std::atomic<bool> ran{false};

    static IO_ALLOCATION_ACTION Run(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context) {
        auto* self = static_cast<Request*>(context);
        self->base = base;
        self->shared->Took(self->count);
        self->ran.store(true);
        return DeallocateObjectKeepRegisters;
    }
};

struct ListRequest {
    Shared* shared;
    ULONG count;
    PSCATTER_GATHER_LIST list = nullptr;
    std::atomic<bool> ran{false};

    static VOID Run(PDEVICE_OBJECT, PIRP, PSCATTER_GATHER_LIST list, PVOID context) {
        auto* self = static_cast<ListRequest*>(context);
        self->list = list;
        self->shared->Took(self->count);
        self->ran.store(true);
    }
};

// Scatter/gather lists and channel requests draw on one count of map registers: mixed
// from several threads, none runs twice or is lost, and the count is never exceeded.
TEST(DmaConcurrency, ListAndChannelRequestsShareTheMapRegisters) {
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

    constexpr int kThreads = 4, kRounds = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PDMA_ADAPTER adapter = shared.adapter;
            if (t % 2 == 0) {
                const ULONG pages = 2 + t / 2;  // two and three registers
                std::vector<unsigned char> buffer((pages + 1) * PAGE_SIZE);
                unsigned char* start = reinterpret_cast<unsigned char*>(
                    (reinterpret_cast<std::uintptr_t>(buffer.data()) + PAGE_SIZE - 1) & ~std::uintptr_t{PAGE_SIZE - 1});
                PMDL mdl = IoAllocateMdl(start, pages * PAGE_SIZE, FALSE, FALSE, nullptr);
                ASSERT_EQ(MmProbeAndLockPagesSafe(mdl, KernelMode, IoWriteAccess), STATUS_SUCCESS);
                for (int round = 0; round < kRounds; ++round) {
                    ListRequest request{&shared, pages};
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    EXPECT_EQ(adapter->DmaOperations->GetScatterGatherList(adapter, &device, mdl, start,
                                                                           pages * PAGE_SIZE, &ListRequest::Run,
                                                                           &request, FALSE),
                              STATUS_SUCCESS);
                    KeLowerIrql(old);
                    while (!request.ran.load())
                        std::this_thread::yield();
                    shared.holding.fetch_sub(static_cast<int>(request.count));
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    adapter->DmaOperations->PutScatterGatherList(adapter, request.list, FALSE);
                    KeLowerIrql(old);
                }
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
            } else {
                for (int round = 0; round < kRounds; ++round) {
                    Request request{&shared, static_cast<ULONG>(1 + round % 3)};
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(adapter, &device, request.count,
                                                                             &Request::Run, &request),
                              STATUS_SUCCESS);
                    KeLowerIrql(old);
                    while (!request.ran.load())
                        std::this_thread::yield();
                    shared.holding.fetch_sub(static_cast<int>(request.count));
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    adapter->DmaOperations->FreeMapRegisters(adapter, request.base, request.count);
                    KeLowerIrql(old);
                }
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
