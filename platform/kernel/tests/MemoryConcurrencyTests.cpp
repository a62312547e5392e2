// Register windows and MDLs used from several threads at once, as DPCs, ISRs and
// request threads of the threaded mode use them.
#include <kernel/PhysicalMemory.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace simpci;
using namespace testboard;

// Readers keep reading one window while another thread maps and unmaps windows of a
// second board: no reader may ever see a torn list of mappings.
TEST(MemoryConcurrency, RegisterReadsWhileWindowsComeAndGo)
{
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    Bus bus;
    TestBoard steady, churn { 0x0200 };
    bus.Plug(steady, 1, 0, 3);
    bus.Plug(churn, 2, 0, 4);
    PHYSICAL_ADDRESS address;
    address.QuadPart = static_cast<LONGLONG>(steady.Bar(0).busAddress);
    auto* registers = static_cast<PUCHAR>(MmMapIoSpace(address, TB_BAR0_SIZE, MmNonCached));
    ASSERT_NE(registers, nullptr);
    auto* scratch = reinterpret_cast<volatile ULONG*>(registers + TB_REG_SCRATCH);
    auto* id = reinterpret_cast<volatile ULONG*>(registers + TB_REG_ID);

    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&, r] {
            for (ULONG i = 0; !stop.load(); ++i) {
                if (READ_REGISTER_ULONG(id) != TB_ID_VALUE)
                    wrong.fetch_add(1);
                if (r == 0)
                    WRITE_REGISTER_ULONG(scratch, i);
                else
                    (void)READ_REGISTER_ULONG(scratch);
            }
        });
    }
    PHYSICAL_ADDRESS other;
    other.QuadPart = static_cast<LONGLONG>(churn.Bar(0).busAddress);
    for (int round = 0; round < 300; ++round) {
        auto* mapped = static_cast<PUCHAR>(MmMapIoSpace(other, TB_BAR0_SIZE, MmNonCached));
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mapped + TB_REG_ID)), TB_ID_VALUE);
        MmUnmapIoSpace(mapped, TB_BAR0_SIZE);
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    MmUnmapIoSpace(registers, TB_BAR0_SIZE);
}

// Two threads lock and unlock MDLs over one shared buffer: the pages' bus numbers
// stay the same while any lock holds them, and all go back in the end.
TEST(MemoryConcurrency, SharedPagesLockedFromTwoThreads)
{
    std::vector<unsigned char> buffer(3 * PAGE_SIZE);
    std::atomic<int> mismatches { 0 };
    auto worker = [&] {
        for (int round = 0; round < 300; ++round) {
            PMDL first = IoAllocateMdl(buffer.data(), PAGE_SIZE, FALSE, FALSE, nullptr);
            PMDL second = IoAllocateMdl(buffer.data(), PAGE_SIZE, FALSE, FALSE, nullptr);
            if (MmProbeAndLockPagesSafe(first, KernelMode, IoReadAccess) != STATUS_SUCCESS
                || MmProbeAndLockPagesSafe(second, KernelMode, IoReadAccess) != STATUS_SUCCESS) {
                mismatches.fetch_add(1);
            } else if (MmGetMdlPfnArray(first)[0] != MmGetMdlPfnArray(second)[0]) {
                mismatches.fetch_add(1);
            }
            MmUnlockPages(first);
            MmUnlockPages(second);
            IoFreeMdl(first);
            IoFreeMdl(second);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(kernel::PhysicalMemory::Instance().BorrowedPagesInUse(), 0u);
}

} // namespace
