// What the DMA concurrency tests share: a test board behind a bus whose adapters
// have five map registers, a tally of the registers held by granted requests, and
// the channel request a thread makes at DISPATCH_LEVEL.
#pragma once

#include <kernel/PhysicalMemory.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kernel::test {

// Registers held by requests granted and not yet given back, and the most ever held.
struct MapRegisterTally {
    PDMA_ADAPTER adapter = nullptr;
    std::atomic<int> holding { 0 };
    std::atomic<int> most { 0 };
    std::atomic<int> runs { 0 };

    void Took(ULONG count)
    {
        int now = holding.fetch_add(static_cast<int>(count)) + static_cast<int>(count);
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) { }
        runs.fetch_add(1);
    }
    void Gave(ULONG count) { holding.fetch_sub(static_cast<int>(count)); }
};

// A request for `count` registers whose grant may run on whichever thread frees them.
struct Grant {
    Grant(MapRegisterTally* tally, ULONG count)
        : tally(tally)
        , count(count)
    {
    }

    void Granted()
    {
        tally->Took(count);
        ran.store(true);
    }
    // Another thread's free may be what runs the request: wait for it.
    void WaitGranted() const
    {
        while (!ran.load())
            std::this_thread::yield();
    }

    MapRegisterTally* tally;
    ULONG count;
    std::atomic<bool> ran { false };
};

struct ChannelRequest : Grant {
    using Grant::Grant;

    static IO_ALLOCATION_ACTION Run(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context)
    {
        auto* self = static_cast<ChannelRequest*>(context);
        self->base = base;
        self->Granted();
        return DeallocateObjectKeepRegisters;
    }

    PVOID base = nullptr;
};

// One adapter-channel request of `count` registers from DISPATCH_LEVEL, held until
// granted, then its registers given back.
inline void RunChannelRequest(MapRegisterTally& tally, PDEVICE_OBJECT device, ULONG count)
{
    PDMA_ADAPTER adapter = tally.adapter;
    ChannelRequest request { &tally, count };
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(adapter->DmaOperations->AllocateAdapterChannel(
                  adapter, device, request.count, &ChannelRequest::Run, &request),
        STATUS_SUCCESS);
    KeLowerIrql(old);
    request.WaitGranted();
    tally.Gave(request.count);
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    adapter->DmaOperations->FreeMapRegisters(adapter, request.base, request.count);
    KeLowerIrql(old);
}

// Named as the suite its tests belong to.
class DmaConcurrency : public ::testing::Test {
protected:
    static constexpr ULONG kMapRegisters = 5;

    void SetUp() override
    {
        bus.Plug(board, 1, 0, 3);
        kernel::HardwareBus::Instance().BindDevice(&pdo, &board);
        bound = true;
        kernel::MemoryPolicy policy;
        policy.mapRegisterLimit = kMapRegisters;
        bus.SetMemoryPolicy(policy);

        DEVICE_DESCRIPTION description {};
        description.Master = TRUE;
        description.ScatterGather = TRUE;
        description.Dma64BitAddresses = TRUE;
        description.MaximumLength = 0x100000;
        ULONG granted = 0;
        tally.adapter = IoGetDmaAdapter(&pdo, &description, &granted);
        ASSERT_NE(tally.adapter, nullptr);
        ASSERT_EQ(granted, kMapRegisters);
    }

    void TearDown() override
    {
        if (tally.adapter != nullptr)
            tally.adapter->DmaOperations->PutDmaAdapter(tally.adapter);
        if (bound)
            kernel::HardwareBus::Instance().UnbindDevice(&pdo);
        kernel::PhysicalMemory::Instance().SetPolicy(saved);
    }

    // Every request ran once, and never were more registers held than the adapter has.
    void ExpectAllRanWithinTheRegisters(int requests) const
    {
        EXPECT_EQ(tally.runs.load(), requests);
        EXPECT_LE(tally.most.load(), static_cast<int>(kMapRegisters))
            << "more map registers held at once than the adapter has";
    }

    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    simpci::TestBoard board;
    DEVICE_OBJECT pdo {}, device {};
    kernel::MemoryPolicy saved = kernel::PhysicalMemory::Instance().Policy();
    bool bound = false;
    MapRegisterTally tally;
};

} // namespace kernel::test
