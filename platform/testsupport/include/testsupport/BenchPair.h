// A road and its reference measured in one benchmark, call by call in turn: on a
// machine others share, a load that comes and goes falls on both alike, and the
// ratio of the two stays readable where two separate benchmarks would swing apart.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace testsupport::bench {

struct PairTimes {
    std::vector<double> ours;
    std::vector<double> reference;
};

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(middle), values.end());
    return values[middle];
}

inline double Minimum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Each iteration calls `prepare` and then `ours`, and `prepare` again and then
// `reference` (every other iteration the reference first); only the two calls are
// timed. The counters give each side's minimum and median in milliseconds and the
// ratios ours / reference of both. Register with ->UseManualTime(): an iteration's
// time is the two calls together.
inline void AlternatePair(benchmark::State& state, const std::function<void()>& prepare,
    const std::function<void()>& ours, const std::function<void()>& reference)
{
    using Clock = std::chrono::steady_clock;
    PairTimes times;
    auto timed = [](const std::function<void()>& body) {
        const Clock::time_point start = Clock::now();
        body();
        benchmark::ClobberMemory();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    bool oursFirst = true;
    for (auto _ : state) {
        double spent = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == oursFirst;
            if (prepare)
                prepare();
            const double ms = timed(oursNow ? ours : reference);
            (oursNow ? times.ours : times.reference).push_back(ms);
            spent += ms;
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(spent / 1000.0);
    }
    const double oursMin = Minimum(times.ours);
    const double referenceMin = Minimum(times.reference);
    const double oursMedian = Median(times.ours);
    const double referenceMedian = Median(times.reference);
    state.counters["ours_min_ms"] = oursMin;
    state.counters["ours_med_ms"] = oursMedian;
    state.counters["ref_min_ms"] = referenceMin;
    state.counters["ref_med_ms"] = referenceMedian;
    state.counters["ratio_min"] = referenceMin > 0 ? oursMin / referenceMin : 0;
    state.counters["ratio_med"] = referenceMedian > 0 ? oursMedian / referenceMedian : 0;
}

} // namespace testsupport::bench
