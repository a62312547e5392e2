// The interrupt road, register write to a user's wait returning, next to a virtual call
// and a two-thread condition-variable ping-pong measured in the same run:
// - deterministic: the write raises the line, the ISR runs on the writing thread and
//   queues its DPC, the pump runs the DPC, which sets the user's event; the wait then
//   returns at once. Every step is on one thread: a small share of a ping-pong.
// - threaded: the interrupt thread runs the ISR and the DPC, the DPC's event wakes the
//   writer. A thread switch there and one back: about one ping-pong round trip, that
//   is two one-way handoffs.
// Counters: "per_pingpong" (deterministic, target at most 0.1) and "per_handoff"
// (threaded, one-way handoff = half a ping-pong round, target at most 3).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/FileIo.h>
#include <win32/Library.h>
#include <win32/Sync.h>

#include "../tests/drivers/TestDriverProtocol.h"
#include <testsupport/BenchReferences.h>

#define IOCTL_KPNP_QUIET_SIGNAL KTEST_CODE(0x902, METHOD_BUFFERED)

namespace {

using testsupport::bench::BM_ConditionPingPong;
using testsupport::bench::BM_VirtualCall;
BENCHMARK(BM_VirtualCall);
BENCHMARK(BM_ConditionPingPong);

// A test board with the PnP test driver started on it and a user event the driver's
// DPC sets.
class Road {
public:
    Road()
    {
        // The test drivers live next to the test programs.
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        win32::SetLibrarySearchFolder((self.parent_path().parent_path() / "bin").string());
        previous_ = kernel::SetDebugSink([](const std::string&) {});
        bus_.Plug(board_, 3, 0, 5);
        kernel::PciMatch match { testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID,
            testboard::TB_SUBSYSTEM_VENDOR_ID, testboard::TB_SUBSYSTEM_ID };
        if (host_.Load("ktestpnp", { match }, &error_) != STATUS_SUCCESS)
            return;
        loaded_ = true;
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        device_ = CreateFileA("\\\\.\\KPnp0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD returned = 0;
        if (device_ == INVALID_HANDLE_VALUE
            || !DeviceIoControl(
                device_, IOCTL_KPNP_QUIET_SIGNAL, &event_, sizeof event_, nullptr, 0, &returned, nullptr)) {
            error_ = "the driver refused the event";
            return;
        }
        ready_ = true;
    }
    ~Road()
    {
        if (device_ != INVALID_HANDLE_VALUE)
            CloseHandle(device_);
        if (loaded_)
            host_.Unload("ktestpnp");
        if (event_ != nullptr)
            CloseHandle(event_);
        kernel::SetDebugSink(previous_);
    }
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    void Raise() { board_.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE); }
    HANDLE Event() const { return event_; }

private:
    kernel::DebugSink previous_;
    simpci::Bus bus_;
    simpci::TestBoard board_;
    kernel::KernelHost host_;
    std::string error_;
    bool loaded_ = false;
    bool ready_ = false;
    HANDLE event_ = nullptr;
    HANDLE device_ = INVALID_HANDLE_VALUE;
};

void BM_InterruptToUserEventDeterministic(benchmark::State& state)
{
    Road road;
    if (!road.Ready()) {
        state.SkipWithError(road.Error().c_str());
        return;
    }
    bool lost = false;
    auto interrupt = [&] {
        road.Raise();
        kernel::Pump();
        lost |= WaitForSingleObject(road.Event(), 0) != WAIT_OBJECT_0;
    };
    for (auto _ : state)
        interrupt();
    if (lost) {
        state.SkipWithError("an interrupt did not reach the user's event");
        return;
    }
    // The target: at most a tenth of a ping-pong round trip.
    double roadNs = testsupport::bench::BestNanoseconds(100'000, interrupt);
    state.counters["per_virtual_call"] = roadNs / testsupport::bench::VirtualCallNs();
    state.counters["per_pingpong"] = roadNs / testsupport::bench::PingPongNs();
}
BENCHMARK(BM_InterruptToUserEventDeterministic);

void BM_InterruptToUserEventThreaded(benchmark::State& state)
{
    Road road;
    if (!road.Ready()) {
        state.SkipWithError(road.Error().c_str());
        return;
    }
    kernel::SetMode(kernel::Mode::Threaded);
    bool lost = false;
    auto interrupt = [&] {
        road.Raise();
        lost |= WaitForSingleObject(road.Event(), 10'000) != WAIT_OBJECT_0;
    };
    for (auto _ : state)
        interrupt();
    double roadNs = lost ? 0 : testsupport::bench::BestNanoseconds(20'000, interrupt);
    kernel::SetMode(kernel::Mode::Deterministic);
    if (lost) {
        state.SkipWithError("an interrupt did not reach the user's event");
        return;
    }
    // The target: at most three one-way handoffs, a handoff being half a round trip.
    state.counters["per_handoff"] = roadNs / (testsupport::bench::PingPongNs() / 2);
}
BENCHMARK(BM_InterruptToUserEventThreaded)->UseRealTime();

// The deterministic road's parts, to see what costs: the write that raises the line and
// runs the ISR, a pump with nothing to do, a user event set and taken without waiting.
void BM_RaiseAndIsrOnly(benchmark::State& state)
{
    Road road;
    if (!road.Ready()) {
        state.SkipWithError(road.Error().c_str());
        return;
    }
    for (auto _ : state)
        road.Raise(); // the DPC stays queued once: a queued DPC is not queued twice
    kernel::Pump();
    WaitForSingleObject(road.Event(), 0);
}
BENCHMARK(BM_RaiseAndIsrOnly);

void BM_IdlePump(benchmark::State& state)
{
    Road road;
    if (!road.Ready()) {
        state.SkipWithError(road.Error().c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(kernel::Pump());
}
BENCHMARK(BM_IdlePump);

void BM_UserEventSetAndTaken(benchmark::State& state)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(event);
        benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
    }
    CloseHandle(event);
}
BENCHMARK(BM_UserEventSetAndTaken);

// A set with nobody waiting changes the state and wakes nothing.
void BM_SetEventWithoutWaiter(benchmark::State& state)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    for (auto _ : state) {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        KeClearEvent(&event);
    }
}
BENCHMARK(BM_SetEventWithoutWaiter);

} // namespace

BENCHMARK_MAIN();
