// Interrupts on real threads, in both modes: the ISR and a routine run by
// KeSynchronizeExecution never overlap (the thread sanitizer build checks it too); in
// the threaded mode the interrupt thread serves the line and DPCs keep their order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <kernel/Hardware.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>

namespace kernel::test {
namespace {

// The board sits on line 9; its ISR runs at that line's IRQL.
constexpr ULONG kLine = 9;
constexpr KIRQL kLineIrql = KERNEL_DEVICE_IRQL_BASE + kLine;

// Connects `isr` to the board's line and enables the board's software interrupt.
void ConnectSoftwareInterrupt(
    RegisterWindow* registers, PKSERVICE_ROUTINE isr, PVOID context, PKINTERRUPT* interrupt)
{
    ASSERT_EQ(IoConnectInterrupt(interrupt, isr, context, nullptr, kLine, kLineIrql, kLineIrql,
                  LevelSensitive, TRUE, 1, FALSE),
        STATUS_SUCCESS);
    registers->Write(testboard::TB_REG_INT_ENABLE_SET, 4, testboard::TB_INT_SOFTWARE);
}

struct Shared {
    RegisterWindow* registers;
    long counter = 0; // plain on purpose: only the interrupt lock guards it
    bool inside = false;
    std::atomic<bool> overlap { false };
    std::atomic<int> served { 0 };
};

BOOLEAN Isr(PKINTERRUPT, PVOID context)
{
    auto* shared = static_cast<Shared*>(context);
    uint32_t status = shared->registers->Read(testboard::TB_REG_INT_STATUS, 4).value_or(0);
    if (status == 0)
        return FALSE;
    shared->registers->Write(testboard::TB_REG_INT_STATUS, 4, status);
    if (shared->inside)
        shared->overlap = true;
    shared->counter++;
    shared->served++;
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

// Waits (bounded generously, in real time) until `done` holds.
template <typename Done> bool Eventually(Done done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Restores the deterministic mode whatever the test's outcome.
class ModeScope {
public:
    explicit ModeScope(Mode mode) { SetMode(mode); }
    ~ModeScope() { SetMode(Mode::Deterministic); }
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;
};

class InterruptModes : public ::testing::TestWithParam<Mode> { };

TEST_P(InterruptModes, SynchronizedRoutineAndIsrNeverOverlap)
{
    ModeScope mode(GetParam());
    simpci::Bus bus;
    simpci::TestBoard board;
    bus.Plug(board, 5, 0, kLine);
    Shared shared;
    shared.registers = board.Window(0);
    PKINTERRUPT interrupt = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectSoftwareInterrupt(shared.registers, Isr, &shared, &interrupt));
    constexpr int kRounds = 300;
    std::atomic<bool> lost { false };
    std::thread device([&] {
        // Each raise once the previous one was served: a raise of a line still asserted
        // is no new interrupt.
        for (int i = 0; i < kRounds; ++i) {
            shared.registers->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
            if (!Eventually([&] { return shared.served.load() > i; }))
                lost = true;
        }
    });
    std::thread driver([&] {
        for (int i = 0; i < kRounds; ++i)
            KeSynchronizeExecution(interrupt, Critical, &shared);
    });
    device.join();
    driver.join();
    IoDisconnectInterrupt(interrupt);
    EXPECT_FALSE(lost.load());
    EXPECT_FALSE(shared.overlap.load());
    EXPECT_EQ(shared.counter, 2 * kRounds);
    EXPECT_FALSE(board.Line()->IsAsserted());
}

INSTANTIATE_TEST_SUITE_P(Kernel, InterruptModes, ::testing::Values(Mode::Deterministic, Mode::Threaded),
    [](const ::testing::TestParamInfo<Mode>& info) {
        return info.param == Mode::Threaded ? "Threaded" : "Deterministic";
    });

// Where an interrupt's ISR and DPC ran.
struct Road {
    RegisterWindow* registers;
    KDPC dpc;
    KEVENT done;
    std::thread::id isrThread;
    std::thread::id dpcThread;
    KIRQL isrIrql = 0;
    KIRQL dpcIrql = 0;
};

BOOLEAN RoadIsr(PKINTERRUPT, PVOID context)
{
    auto* road = static_cast<Road*>(context);
    uint32_t status = road->registers->Read(testboard::TB_REG_INT_STATUS, 4).value_or(0);
    if (status == 0)
        return FALSE;
    road->registers->Write(testboard::TB_REG_INT_STATUS, 4, status);
    road->isrThread = std::this_thread::get_id();
    road->isrIrql = KeGetCurrentIrql();
    KeInsertQueueDpc(&road->dpc, nullptr, nullptr);
    return TRUE;
}

VOID RoadDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* road = static_cast<Road*>(context);
    road->dpcThread = std::this_thread::get_id();
    road->dpcIrql = KeGetCurrentIrql();
    KeSetEvent(&road->done, IO_NO_INCREMENT, FALSE);
}

class InterruptRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Plug(board, 5, 0, kLine);
        road.registers = board.Window(0);
        KeInitializeDpc(&road.dpc, RoadDpc, &road);
        KeInitializeEvent(&road.done, SynchronizationEvent, FALSE);
        ASSERT_NO_FATAL_FAILURE(ConnectSoftwareInterrupt(road.registers, RoadIsr, &road, &interrupt));
    }
    void TearDown() override { IoDisconnectInterrupt(interrupt); }

    void Raise() { road.registers->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE); }

    NTSTATUS AwaitDone()
    {
        LARGE_INTEGER bound;
        bound.QuadPart = -20LL * 10'000'000; // generous: only a lost interrupt reaches it
        return KeWaitForSingleObject(&road.done, Executive, KernelMode, FALSE, &bound);
    }

    simpci::Bus bus;
    simpci::TestBoard board;
    Road road;
    PKINTERRUPT interrupt = nullptr;
};

TEST_F(InterruptRoad, ThreadedLineIsServedByTheInterruptThreadAtItsIrqlThenItsDpc)
{
    ModeScope mode(Mode::Threaded);
    for (int i = 0; i < 20; ++i) {
        Raise();
        ASSERT_EQ(AwaitDone(), STATUS_SUCCESS) << i;
        EXPECT_NE(road.isrThread, std::this_thread::get_id());
        EXPECT_EQ(road.isrIrql, kLineIrql);
        EXPECT_NE(road.dpcThread, std::this_thread::get_id());
        EXPECT_EQ(road.dpcIrql, DISPATCH_LEVEL);
    }
    EXPECT_FALSE(board.Line()->IsAsserted());
}

TEST_F(InterruptRoad, SwitchingBackStopsTheServiceThreadsAndTheWriterServesTheLineAgain)
{
    for (int round = 0; round < 5; ++round) {
        {
            ModeScope mode(Mode::Threaded);
            Raise();
            ASSERT_EQ(AwaitDone(), STATUS_SUCCESS);
        }
        // Deterministic again: the ISR runs on the writing thread before the write
        // returns; the DPC waits for a pump.
        Raise();
        EXPECT_EQ(road.isrThread, std::this_thread::get_id());
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        EXPECT_EQ(KeWaitForSingleObject(&road.done, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
        Pump();
        EXPECT_EQ(road.dpcThread, std::this_thread::get_id());
        EXPECT_EQ(KeWaitForSingleObject(&road.done, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    }
}

// An ISR held inside until the test lets it go.
struct Held {
    RegisterWindow* registers;
    std::atomic<bool> inside { false };
    std::atomic<bool> release { false };
    std::atomic<bool> finished { false };
};

BOOLEAN HeldIsr(PKINTERRUPT, PVOID context)
{
    auto* held = static_cast<Held*>(context);
    uint32_t status = held->registers->Read(testboard::TB_REG_INT_STATUS, 4).value_or(0);
    if (status == 0)
        return FALSE;
    held->registers->Write(testboard::TB_REG_INT_STATUS, 4, status);
    held->inside = true;
    Eventually([held] { return held->release.load(); });
    held->finished = true;
    return TRUE;
}

TEST(InterruptDisconnect, ReturnsOnlyOnceTheRunningIsrHasReturned)
{
    ModeScope mode(Mode::Threaded);
    simpci::Bus bus;
    simpci::TestBoard board;
    bus.Plug(board, 5, 0, kLine);
    Held held;
    held.registers = board.Window(0);
    PKINTERRUPT interrupt = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectSoftwareInterrupt(held.registers, HeldIsr, &held, &interrupt));
    held.registers->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
    ASSERT_TRUE(Eventually([&] { return held.inside.load(); }));
    std::atomic<bool> disconnected { false };
    bool finishedFirst = false;
    std::thread driver([&] {
        IoDisconnectInterrupt(interrupt);
        finishedFirst = held.finished.load();
        disconnected = true;
    });
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(disconnected.load()); // the ISR is still inside
    held.release = true;
    driver.join();
    EXPECT_TRUE(finishedFirst);
}

// DPCs of the threaded mode, queued by a thread and by an ISR: one at a time, those of
// one queuer in their order.
struct Ordered {
    std::atomic<bool> inside { false };
    std::atomic<bool> overlap { false };
    std::vector<int> ran; // only DPCs touch it
    std::atomic<int> count { 0 };
};

struct OrderedDpc {
    KDPC dpc;
    Ordered* ordered;
    int index;
};

VOID RunOrdered(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* item = static_cast<OrderedDpc*>(context);
    Ordered* ordered = item->ordered;
    if (ordered->inside.exchange(true))
        ordered->overlap = true;
    ordered->ran.push_back(item->index);
    std::this_thread::yield();
    ordered->inside = false;
    ordered->count++;
}

TEST_F(InterruptRoad, ThreadedDpcsRunOneAtATimeInQueueOrder)
{
    ModeScope mode(Mode::Threaded);
    Ordered ordered;
    constexpr int kDpcs = 200;
    std::vector<OrderedDpc> items(kDpcs);
    for (int i = 0; i < kDpcs; ++i) {
        items[i].ordered = &ordered;
        items[i].index = i;
        KeInitializeDpc(&items[i].dpc, RunOrdered, &items[i]);
    }
    std::thread raiser([&] {
        for (int i = 0; i < 50; ++i) {
            Raise();
            AwaitDone();
        }
    });
    for (int i = 0; i < kDpcs; ++i)
        KeInsertQueueDpc(&items[i].dpc, nullptr, nullptr);
    raiser.join();
    EXPECT_TRUE(Eventually([&] { return ordered.count.load() == kDpcs; }));
    KeFlushQueuedDpcs();
    EXPECT_FALSE(ordered.overlap.load());
    std::vector<int> expected(kDpcs);
    for (int i = 0; i < kDpcs; ++i)
        expected[i] = i;
    EXPECT_EQ(ordered.ran, expected);
}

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
    bound.QuadPart = -10LL * 10'000'000; // generous: only a broken service thread reaches it
    KeInsertQueueDpc(&handoff.dpc, nullptr, nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&handoff.done, Executive, KernelMode, FALSE, &bound), STATUS_SUCCESS);
    LARGE_INTEGER due;
    due.QuadPart = -10'000; // 1 ms
    KeSetTimer(&handoff.timer, due, &handoff.dpc);
    EXPECT_EQ(KeWaitForSingleObject(&handoff.done, Executive, KernelMode, FALSE, &bound), STATUS_SUCCESS);
    KeFlushQueuedDpcs();
    SetMode(Mode::Deterministic);
}

// An ISR that declines the first `decline` calls, then serves the board as it is told.
struct Stubborn {
    RegisterWindow* registers;
    int decline = 0;
    bool quiet = true; // whether serving clears the board's status
    int calls = 0;
};

BOOLEAN StubbornIsr(PKINTERRUPT, PVOID context)
{
    auto* stubborn = static_cast<Stubborn*>(context);
    if (++stubborn->calls <= stubborn->decline)
        return FALSE;
    if (stubborn->quiet)
        stubborn->registers->Write(testboard::TB_REG_INT_STATUS, 4,
            stubborn->registers->Read(testboard::TB_REG_INT_STATUS, 4).value_or(0));
    return TRUE;
}

// What the layer calls a storm: a line left asserted by an ISR that claims it every
// time, or one that no ISR claims round after round; not an ISR that once found
// nothing to do, as it may when the device raised its request again meanwhile.
TEST(InterruptStorm, IsALineNoIsrQuietsNotOneDeclinedRound)
{
    struct Case {
        const char* name;
        int decline;
        bool quiet;
        const char* fault; // null: no fault
        int calls; // the ISR's calls for one raise
    };
    const Case cases[] = {
        { "served at once", 0, true, nullptr, 1 },
        { "declined once, then served", 1, true, nullptr, 2 },
        { "declined a few rounds, then served", 5, true, nullptr, 6 },
        { "never claimed", 1 << 30, true, "line 9 stays asserted: no ISR claims it", 8 },
        { "claimed, never quieted", 0, false, "line 9 stays asserted: the ISR never quiets the device",
            1001 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultRecorder recorder;
        simpci::Bus bus;
        simpci::TestBoard board;
        bus.Plug(board, 5, 0, kLine);
        Stubborn stubborn { board.Window(0), c.decline, c.quiet };
        PKINTERRUPT interrupt = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            ConnectSoftwareInterrupt(stubborn.registers, StubbornIsr, &stubborn, &interrupt));
        stubborn.registers->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
        EXPECT_EQ(stubborn.calls, c.calls);
        if (c.fault == nullptr) {
            EXPECT_FALSE(board.Line()->IsAsserted());
            EXPECT_TRUE(recorder.Faults().empty());
        } else {
            ASSERT_EQ(recorder.Count(rule::kInterruptStorm), 1u);
            EXPECT_EQ(recorder.Faults().front().detail, c.fault);
        }
        // Leave the board quiet before the ISR goes.
        stubborn.registers->Write(testboard::TB_REG_INT_ENABLE_CLEAR, 4, testboard::TB_INT_SOFTWARE);
        IoDisconnectInterrupt(interrupt);
    }
}

} // namespace
} // namespace kernel::test
