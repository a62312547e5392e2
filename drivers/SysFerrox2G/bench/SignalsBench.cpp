// The signal road, threaded: from a frame's end (the board drops a channel's run bit)
// to the client holding the popped signal 1, against the kernel layer's threaded
// doorbell-to-waiter road (a test driver's DPC setting the client's event) plus the
// 0x805 pops the client made, in the same run. Counter "per_reference": target at most
// 1.5. Kind A and kind B programs, each one surface on channel 0 with no camera: the
// channel waits with its run bit up until the board ends the frame. The restart
// between frames (0x806, 0x807 operation 0) is not timed.
#include "DmaBench.h"

#include <kernel/Scheduler.h>
#include <lumaproto/BoardProtocol.h>
#include <simpci/TestBoard.h>
#include <testsupport/BenchReferences.h>
#include <win32/Sync.h>

#include "../../../platform/kernel/tests/drivers/TestDriverProtocol.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#define IOCTL_KPNP_QUIET_SIGNAL KTEST_CODE(0x902, METHOD_BUFFERED)

namespace {

using namespace lumaproto;
using Clock = std::chrono::steady_clock;

// Threaded for the length of a scope.
class ThreadedScope {
public:
    ThreadedScope() { kernel::SetMode(kernel::Mode::Threaded); }
    ~ThreadedScope() { kernel::SetMode(kernel::Mode::Deterministic); }
    ThreadedScope(const ThreadedScope&) = delete;
    ThreadedScope& operator=(const ThreadedScope&) = delete;
};

// Nanoseconds of the kernel layer's threaded road: a test board's doorbell raised, the
// test driver's DPC setting the client's event, the client woken; the best of a few
// runs. 0 when the road could not be set up or lost an interrupt.
double DoorbellRoadNs()
{
    fx2gbench::FindModules();
    kernel::DebugCapture debug;
    simpci::Bus bus;
    simpci::TestBoard board;
    bus.Plug(board, 3, 0, 5);
    kernel::KernelHost host;
    kernel::PciMatch match { testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID,
        testboard::TB_SUBSYSTEM_VENDOR_ID, testboard::TB_SUBSYSTEM_ID };
    std::string error;
    if (host.Load("ktestpnp", { match }, &error) != STATUS_SUCCESS)
        return 0;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE device = CreateFileA("\\\\.\\KPnp0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    double ns = 0;
    if (device != INVALID_HANDLE_VALUE
        && DeviceIoControl(
            device, IOCTL_KPNP_QUIET_SIGNAL, &event, sizeof event, nullptr, 0, &returned, nullptr)) {
        ThreadedScope threaded;
        bool lost = false;
        ns = testsupport::bench::BestNanoseconds(20'000, [&] {
            board.Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
            lost |= WaitForSingleObject(event, 10'000) != WAIT_OBJECT_0;
        });
        if (lost)
            ns = 0;
    }
    if (device != INVALID_HANDLE_VALUE)
        CloseHandle(device);
    host.Unload("ktestpnp");
    CloseHandle(event);
    return ns;
}

class SignalRoad {
public:
    explicit SignalRoad(bool hostPages)
        : hostPages_(hostPages)
    {
    }

    // False, with the reason, when the road could not be set up.
    bool SetUp(std::string* error)
    {
        const std::int64_t buffer = driver_.LockPages(1);
        const std::int64_t queue = driver_.RegisterEvent(&event_);
        if (buffer < 0 || queue < 0 || !driver_.SelectKind(hostPages_))
            return Fail(error, "the buffer, event or kind was refused");
        queue_ = static_cast<std::uint32_t>(queue);
        if (const char* refused = driver_.ArmOneProgram(static_cast<std::uint32_t>(buffer), queue_, 64, 1))
            return Fail(error, refused);
        if (!AwaitRunning())
            return Fail(error, "the channel did not start");
        return true;
    }

    // The frame's end to the client holding signal 1; the pops it took in `pops`. The
    // channel starts again afterwards, untimed. 0 when the signal did not come.
    double FrameEndNs(int* pops)
    {
        const auto start = Clock::now();
        driver_.Board().StopProgram(0);
        bool seen = false;
        *pops = 0;
        for (int wakes = 0; wakes < 8 && !seen; ++wakes) {
            if (WaitForSingleObject(event_, 10'000) != WAIT_OBJECT_0)
                return 0;
            seen = PopUntil(1, pops);
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        PopUntil(0xFFFFFFFF, pops);
        return seen && Restart() ? ns : 0;
    }

    // One 0x805 on the empty queue.
    double EmptyPopNs()
    {
        return testsupport::bench::BestNanoseconds(20'000, [&] {
            SignalRecordOut record {};
            driver_.Call(Code(kPopSignal), &queue_, sizeof queue_, &record, sizeof record);
        });
    }

private:
    static bool Fail(std::string* error, const char* why)
    {
        *error = why;
        return false;
    }
    // Pops until signal `wanted` or the queue is empty; true when `wanted` came.
    bool PopUntil(std::uint32_t wanted, int* pops)
    {
        for (;;) {
            SignalRecordOut record {};
            ++*pops;
            if (!driver_.Call(Code(kPopSignal), &queue_, sizeof queue_, &record, sizeof record)
                || record.signal == 0xFFFFFFFF)
                return false;
            if (record.signal == wanted)
                return true;
        }
    }
    bool Restart()
    {
        const lumaproto::SurfaceStatusIn free {
            .command = lumaproto::kSurfaceReset, .surface = 0, .value = lumaproto::kStateFree
        };
        const lumaproto::ChannelBuffersIn select { .operation = lumaproto::kBufferSelect, .position = 0 };
        return driver_.Call(Code(kSurfaceStatus), &free, sizeof free, nullptr, 0)
            && driver_.Call(Code(kChannelBuffers), &select, sizeof select, nullptr, 0) && AwaitRunning();
    }
    // A kind B start fetches its list first: the run bit comes a little later.
    bool AwaitRunning()
    {
        for (int i = 0; i < 100'000; ++i) {
            if (driver_.Board().Channel(0).running)
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    bool hostPages_;
    fx2gbench::DmaBoard driver_ { true };
    HANDLE event_ = nullptr;
    std::uint32_t queue_ = 0;
};

void Signals(benchmark::State& state)
{
    const double doorbellNs = DoorbellRoadNs();
    if (doorbellNs == 0) {
        state.SkipWithError("the doorbell road could not be measured");
        return;
    }
    ThreadedScope threaded;
    SignalRoad road(state.range(0) != 0);
    std::string error;
    if (!road.SetUp(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    int pops = 0;
    double best = 0;
    for (auto _ : state) {
        const double ns = road.FrameEndNs(&pops);
        if (ns == 0) {
            state.SkipWithError("a frame's signal 1 did not come");
            return;
        }
        best = best == 0 ? ns : std::min(best, ns);
    }
    // The pops the road took to reach signal 1: one per signal before it, and it.
    int popsToSignal = 0;
    double roadNs = 0;
    for (int run = 0; run < 2000; ++run) {
        int taken = 0;
        const double ns = road.FrameEndNs(&taken);
        if (ns == 0)
            break;
        if (roadNs == 0 || ns < roadNs)
            roadNs = ns;
        popsToSignal = taken - 1; // the emptying pop after signal 1 is outside the timing
    }
    const double popNs = road.EmptyPopNs();
    const double referenceNs = doorbellNs + popsToSignal * popNs;
    state.counters["road_us"] = roadNs / 1000;
    state.counters["doorbell_us"] = doorbellNs / 1000;
    state.counters["pop_us"] = popNs / 1000;
    state.counters["pops"] = popsToSignal;
    // The target: at most 1.5.
    state.counters["per_reference"] = roadNs / referenceNs;
}
BENCHMARK(Signals)->ArgName("kind_b")->Arg(0)->Arg(1)->Iterations(200)->UseRealTime();

} // namespace
