// What a buffered DeviceIoControl costs next to a virtual call and a two-thread
// condition-variable ping-pong, measured in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <win32/fileio.h>
#include <win32/library.h>

#include "../tests/drivers/TestDriverProtocol.h"

namespace {

struct Callee {
    virtual ~Callee() = default;
    virtual int Call(int value) = 0;
};
struct Adder : Callee {
    int Call(int value) override { return value + 1; }
};

void BM_VirtualCall(benchmark::State& state)
{
    Adder adder;
    Callee* callee = &adder;
    benchmark::DoNotOptimize(callee);
    int value = 0;
    for (auto _ : state) {
        value = callee->Call(value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_VirtualCall);

void BM_ConditionPingPong(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable changed;
    int turn = 0;  // 0: main's turn, 1: partner's turn, 2: stop
    std::thread partner([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return turn != 0; });
            if (turn == 2)
                return;
            turn = 0;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> hold(lock);
        turn = 1;
        changed.notify_all();
        changed.wait(hold, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        turn = 2;
    }
    changed.notify_all();
    partner.join();
}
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
    HANDLE device = CreateFileA("\\\\.\\KTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    unsigned char input[16] = {16};
    unsigned char output[16];
    DWORD returned = 0;
    for (auto _ : state) {
        DeviceIoControl(device, IOCTL_KTEST_ECHO_QUIET, input, sizeof input, output, sizeof output, &returned, nullptr);
        benchmark::DoNotOptimize(output);
    }
    if (returned != sizeof output || output[0] != 0xA0 || output[15] != 0xAF)
        state.SkipWithError("the echo answered something else");
    CloseHandle(device);
    host.Unload("ktestdrv");
    kernel::SetDebugSink(previous);
}
BENCHMARK(BM_BufferedDeviceIoControl);

}  // namespace

BENCHMARK_MAIN();
