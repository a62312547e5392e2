// Interrupts against synchronised code on real threads: the ISR and a routine run by
// KeSynchronizeExecution never overlap (the thread sanitizer build checks it too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <kernel/Hardware.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/clock.h>

namespace kernel::test {
namespace {

struct Shared {
    RegisterWindow* registers;
    long counter = 0;  // plain on purpose: only the interrupt lock guards it
    bool inside = false;
    std::atomic<bool> overlap{false};
};

BOOLEAN Isr(PKINTERRUPT, PVOID context)
{
    auto* shared = static_cast<Shared*>(context);
    uint32_t status = shared->registers->Read(simpci::TB_REG_INT_STATUS, 4).value_or(0);
    if (status == 0)
        return FALSE;
    shared->registers->Write(simpci::TB_REG_INT_STATUS, 4, status);
    if (shared->inside)
        shared->overlap = true;
    shared->counter++;
    return TRUE;
}

BOOLEAN Critical(PVOID context)
{
    auto* shared = static_cast<Shared*>(context);
    shared->inside = true;
    long before = shared->counter;
    for (int i = 0; i < 50; ++i)
        std::this_thread::yield();
    if (shared->counter != before)
        shared->overlap = true;
    shared->counter++;
    shared->inside = false;
    return TRUE;
}

TEST(InterruptConcurrency, SynchronizedRoutineAndIsrNeverOverlap)
{
    simpci::Bus bus;
    simpci::TestBoard board;
    bus.Plug(board, 5, 0, 9);
    Shared shared;
    shared.registers = board.Window(0);
    PKINTERRUPT interrupt = nullptr;
    KIRQL irql = KERNEL_DEVICE_IRQL_BASE + 9;
    ASSERT_EQ(IoConnectInterrupt(&interrupt, Isr, &shared, nullptr, 9, irql, irql, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    shared.registers->Write(simpci::TB_REG_INT_ENABLE_SET, 4, simpci::TB_INT_SOFTWARE);
    constexpr int kRounds = 300;
    std::thread device([&] {
        for (int i = 0; i < kRounds; ++i)
            shared.registers->Write(simpci::TB_REG_DOORBELL, 4, simpci::TB_DOORBELL_RAISE);
    });
    std::thread driver([&] {
        for (int i = 0; i < kRounds; ++i)
            KeSynchronizeExecution(interrupt, Critical, &shared);
    });
    device.join();
    driver.join();
    IoDisconnectInterrupt(interrupt);
    EXPECT_FALSE(shared.overlap.load());
    EXPECT_EQ(shared.counter, 2 * kRounds);
    EXPECT_FALSE(board.Line()->IsAsserted());
}

}  // namespace
}  // namespace kernel::test

#include <kernel/Scheduler.h>

namespace kernel::test {
namespace {

struct Handoff {
    KEVENT done;
    KDPC dpc;
    KTIMER timer;
};

VOID SignalFromDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    KeSetEvent(&static_cast<Handoff*>(context)->done, IO_NO_INCREMENT, FALSE);
}

TEST(ThreadedMode, DpcsAndTimersRunWithoutAPump)
{
    SetMode(Mode::Threaded);
    Handoff handoff;
    KeInitializeEvent(&handoff.done, SynchronizationEvent, FALSE);
    KeInitializeDpc(&handoff.dpc, SignalFromDpc, &handoff);
    KeInitializeTimer(&handoff.timer);
    LARGE_INTEGER bound;
    bound.QuadPart = -10LL * 10'000'000;  // generous: only a broken service thread reaches it
    KeInsertQueueDpc(&handoff.dpc, nullptr, nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&handoff.done, Executive, KernelMode, FALSE, &bound), STATUS_SUCCESS);
    LARGE_INTEGER due;
    due.QuadPart = -10'000;  // 1 ms
    KeSetTimer(&handoff.timer, due, &handoff.dpc);
    EXPECT_EQ(KeWaitForSingleObject(&handoff.done, Executive, KernelMode, FALSE, &bound), STATUS_SUCCESS);
    KeFlushQueuedDpcs();
    SetMode(Mode::Deterministic);
}

}  // namespace
}  // namespace kernel::test
