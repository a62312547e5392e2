// The signal road, once per frame: what popping a record (0x805) and posting one at
// DISPATCH_LEVEL cost next to the bare request round trip (the kernel layer's quiet
// echo), in the same run. Counters: "pop_per_round_trip" (target at most 1.3) and
// "post_per_round_trip" (target at most 0.2), from the best of a few runs of each.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/FileIo.h>
#include <win32/Library.h>
#include <win32/Sync.h>

#include <framework/SignalQueue.h>
#include <lumaproto/BoardProtocol.h>
#include <testsupport/BenchReferences.h>

#include "../../../platform/kernel/tests/drivers/TestDriverProtocol.h"

#include <algorithm>
#include <chrono>

using namespace fw;

namespace {

using namespace lumaproto;
using Clock = std::chrono::steady_clock;

// Records one queue takes of signal 17 before its limit.
constexpr int kBatch = 78;

// Nanoseconds per call of `timed`, each batch of `kBatch` calls prepared by `refill`
// outside the timing; the best of a few runs.
template <class Refill, class Timed>
double BestBatchedNanoseconds(int batches, Refill&& refill, Timed&& timed)
{
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        Clock::duration spent {};
        for (int b = 0; b < batches; ++b) {
            refill();
            const auto start = Clock::now();
            for (int i = 0; i < kBatch; ++i)
                timed();
            spent += Clock::now() - start;
        }
        const double ns = std::chrono::duration<double, std::nano>(spent).count() / (batches * kBatch);
        best = run == 0 ? ns : std::min(best, ns);
    }
    return best;
}

void BM_SignalRoad(benchmark::State& state)
{
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    win32::SetLibrarySearchFolder((self.parent_path().parent_path() / "bin").string());
    kernel::DebugSink previous = kernel::SetDebugSink([](const std::string&) {});
    {
        simpci::TestBoard board;
        simpci::Bus bus;
        bus.Plug(board, 1, 0, 3);
        kernel::KernelHost host;
        kernel::PciMatch match;
        match.vendor = testboard::TB_VENDOR_ID;
        match.device = testboard::TB_DEVICE_ID;
        std::string error;
        if (host.Load("ktestdrv", {}, &error) != STATUS_SUCCESS
            || host.Load("fwtest", { match }, &error) != STATUS_SUCCESS) {
            state.SkipWithError(error.c_str());
            kernel::SetDebugSink(previous);
            return;
        }
        HANDLE echo = CreateFileA(
            "\\\\.\\KTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE device = CreateFileA(
            "\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        DWORD returned = 0;
        RegisterEventIn registration { reinterpret_cast<std::uint64_t>(event) };
        std::uint32_t index = 0;
        DeviceIoControl(device, Code(kRegisterEvent), &registration, sizeof registration, &index,
            sizeof index, &returned, nullptr);

        // (a) the bare round trip.
        unsigned char input[16] = { 16 };
        unsigned char output[16];
        auto roundTrip = [&] {
            DeviceIoControl(
                echo, IOCTL_KTEST_ECHO_QUIET, input, sizeof input, output, sizeof output, &returned, nullptr);
            benchmark::DoNotOptimize(output);
        };
        // (b) 0x805 popping a record; the queue refilled between batches.
        PostSignalIn post { 1, 17, 0, 0, 0 };
        auto refill = [&] {
            for (int i = 0; i < kBatch; ++i)
                DeviceIoControl(
                    device, Code(kPostSignal), &post, sizeof post, nullptr, 0, &returned, nullptr);
        };
        SignalRecordOut record {};
        auto pop = [&] {
            DeviceIoControl(
                device, Code(kPopSignal), &index, sizeof index, &record, sizeof record, &returned, nullptr);
            benchmark::DoNotOptimize(record);
        };
        // (c) Post at DISPATCH_LEVEL setting the user's event, as a DPC does.
        CSignalQueue* queue = CSignalQueue::Make(1);
        PVOID object = nullptr;
        ObReferenceObjectByHandle(event, STANDARD_RIGHTS_ALL, *ExEventObjectType, UserMode, &object, nullptr);
        queue->BindEvent(static_cast<PKEVENT>(object));
        auto postAtDispatch = [&] {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            benchmark::DoNotOptimize(queue->Post(17, 1, 2));
            KeLowerIrql(old);
        };

        for (auto _ : state)
            pop();
        const double roundTripNs = testsupport::bench::BestNanoseconds(100'000, roundTrip);
        const double popNs = BestBatchedNanoseconds(500, refill, pop);
        if (record.signal != 17)
            state.SkipWithError("0x805 popped something else");
        const double postNs = BestBatchedNanoseconds(
            2'000, [&] { queue->Flush(); }, postAtDispatch);
        state.counters["round_trip_ns"] = roundTripNs;
        state.counters["pop_ns"] = popNs;
        state.counters["post_ns"] = postNs;
        state.counters["pop_per_round_trip"] = popNs / roundTripNs;
        state.counters["post_per_round_trip"] = postNs / roundTripNs;

        queue->Release();
        CloseHandle(event);
        CloseHandle(device);
        CloseHandle(echo);
        host.Unload("fwtest");
        host.Unload("ktestdrv");
    }
    kernel::SetDebugSink(previous);
}
BENCHMARK(BM_SignalRoad)->Iterations(1000);

} // namespace

BENCHMARK_MAIN();
