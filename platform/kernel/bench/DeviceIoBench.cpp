// What a buffered DeviceIoControl costs next to a virtual call and a two-thread
// condition-variable ping-pong, measured in the same run. Counters: "per_virtual_call"
// (target at most 300) and "per_pingpong" (target at most 0.1), from the best of a few
// runs of each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <win32/FileIo.h>
#include <win32/Library.h>

#include "../tests/drivers/TestDriverProtocol.h"
#include <testsupport/BenchReferences.h>

namespace {

using testsupport::bench::BM_ConditionPingPong;
using testsupport::bench::BM_VirtualCall;
BENCHMARK(BM_VirtualCall);
BENCHMARK(BM_ConditionPingPong);

void BM_BufferedDeviceIoControl(benchmark::State& state)
{
    // The test drivers live next to the test programs.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    win32::SetLibrarySearchFolder((self.parent_path().parent_path() / "bin").string());
    // Loading and unloading report; nobody reads it here.
    kernel::DebugSink previous = kernel::SetDebugSink([](const std::string&) {});
    kernel::KernelHost host;
    std::string error;
    if (host.Load("ktestdrv", {}, &error) != STATUS_SUCCESS) {
        state.SkipWithError(error.c_str());
        kernel::SetDebugSink(previous);
        return;
    }
    HANDLE device
        = CreateFileA("\\\\.\\KTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    unsigned char input[16] = { 16 };
    unsigned char output[16];
    DWORD returned = 0;
    auto call = [&] {
        DeviceIoControl(
            device, IOCTL_KTEST_ECHO_QUIET, input, sizeof input, output, sizeof output, &returned, nullptr);
        benchmark::DoNotOptimize(output);
    };
    for (auto _ : state)
        call();
    if (returned != sizeof output || output[0] != 0xA0 || output[15] != 0xAF)
        state.SkipWithError("the echo answered something else");
    // The targets: at most 300 virtual calls and a tenth of a ping-pong round trip.
    double callNs = testsupport::bench::BestNanoseconds(200'000, call);
    state.counters["per_virtual_call"] = callNs / testsupport::bench::VirtualCallNs();
    state.counters["per_pingpong"] = callNs / testsupport::bench::PingPongNs();
    CloseHandle(device);
    host.Unload("ktestdrv");
    kernel::SetDebugSink(previous);
}
BENCHMARK(BM_BufferedDeviceIoControl);

} // namespace

BENCHMARK_MAIN();
