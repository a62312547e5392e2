// Costs of the calls that sit on hot paths: the per-source critical section taken on
// every frame, a wait on an already signalled event and a wake-up across threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <win32/windows.h>

namespace {

void CriticalSectionEnterLeave(benchmark::State& state)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    for (auto _ : state) {
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
    }
    DeleteCriticalSection(&section);
}
BENCHMARK(CriticalSectionEnterLeave);

void WaitOnSignalledEvent(benchmark::State& state)
{
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
    CloseHandle(event);
}
BENCHMARK(WaitOnSignalledEvent);

void EventPingPong(benchmark::State& state)
{
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop { false };
    std::thread partner([&] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load())
            SetEvent(pong);
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    stop = true;
    SetEvent(ping);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(EventPingPong);

} // namespace

BENCHMARK_MAIN();
