// What every component's benchmarks are measured against, in the same run: a virtual
// call (the price of one indirection) and a two-thread condition-variable ping-pong
// (the price of handing work to another thread and back).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport::bench {

struct Callee {
    virtual ~Callee() = default;
    virtual int Call(int value) = 0;
};
struct Adder : Callee {
    int Call(int value) override { return value + 1; }
};
struct Subtracter : Callee {
    int Call(int value) override { return value - 1; }
};

// The callee of the reference loops. With a single implementation in sight the
// compiler guesses the target, compares the vtable entry and inlines the add: the
// "call" measured would be one instruction. With two, it makes the call.
class Reference {
public:
    Reference()
    {
        bool second = false;
        benchmark::DoNotOptimize(second);
        callee_ = second ? static_cast<Callee*>(&subtracter_) : &adder_;
        benchmark::DoNotOptimize(callee_);
    }
    Callee* Target() const { return callee_; }

private:
    Adder adder_;
    Subtracter subtracter_;
    Callee* callee_;
};

// A two-thread round trip: the caller hands over, the partner hands back.
class PingPong {
public:
    PingPong()
        : partner_([this] {
            std::unique_lock<std::mutex> hold(lock_);
            for (;;) {
                changed_.wait(hold, [this] { return turn_ != 0; });
                if (turn_ == 2)
                    return;
                turn_ = 0;
                changed_.notify_all();
            }
        })
    {
    }
    ~PingPong()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            turn_ = 2;
        }
        changed_.notify_all();
        partner_.join();
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;

    void Round()
    {
        std::unique_lock<std::mutex> hold(lock_);
        turn_ = 1;
        changed_.notify_all();
        changed_.wait(hold, [this] { return turn_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int turn_ = 0; // 0: the caller's turn, 1: the partner's turn, 2: stop
    std::thread partner_;
};

// Nanoseconds per call of `body`, the best of a few runs: on a shared machine the
// best run is the one least disturbed by others, for the references and the
// measured road alike.
template <class Body> double BestNanoseconds(int rounds, Body&& body, int runs = 5)
{
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            body();
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count()
            / rounds;
        best = run == 0 ? ns : std::min(best, ns);
    }
    return best;
}

inline double VirtualCallNs()
{
    // The loop of BM_VirtualCall, timed by hand: the value stays in a register.
    Reference reference;
    Callee* callee = reference.Target();
    constexpr int kRounds = 20'000'000;
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        int value = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            value = callee->Call(value);
            benchmark::DoNotOptimize(value);
        }
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count()
            / kRounds;
        best = run == 0 ? ns : std::min(best, ns);
    }
    return best;
}

inline double PingPongNs()
{
    PingPong pingPong;
    return BestNanoseconds(20'000, [&] { pingPong.Round(); });
}

inline void BM_VirtualCall(benchmark::State& state)
{
    Reference reference;
    Callee* callee = reference.Target();
    int value = 0;
    for (auto _ : state) {
        value = callee->Call(value);
        benchmark::DoNotOptimize(value);
    }
}

inline void BM_ConditionPingPong(benchmark::State& state)
{
    PingPong pingPong;
    for (auto _ : state)
        pingPong.Round();
}

} // namespace testsupport::bench
