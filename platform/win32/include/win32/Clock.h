// The one clock every wait, sleep and time read of this layer goes through. Tests
// install a VirtualClock so that time-outs of many seconds complete at once and in a
// known order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <win32/Types.h>

namespace win32 {

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds, monotonic.
    virtual int64_t Now() const = 0;
    // Blocks on cv (lock held on entry and on return, as std::condition_variable::wait_until)
    // until pred() is true or Now() >= deadline; kForever never times out. Returns the
    // last value of pred(), which is evaluated with the lock held.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline,
        const std::function<bool()>& pred)
        = 0;
    // Sleep's road: returns once Now() >= deadline (kForever: never).
    virtual void SleepUntil(int64_t deadline);
};

constexpr int64_t kForever = INT64_MAX;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;

// The installed clock; the system clock unless a test installed another.
Clock& GetClock();
// Installs clock (not owned) for the whole process; nullptr restores the system clock.
void SetClock(Clock* clock);

// A deadline `milliseconds` from now on the installed clock; INFINITE gives kForever.
int64_t DeadlineAfterMilliseconds(DWORD milliseconds);

class SystemClock : public Clock {
public:
    int64_t Now() const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline,
        const std::function<bool()>& pred) override;
};

// Time moves only when told. A waiter with a finite deadline is woken when an advance
// reaches its deadline; its predicate is still honoured first. An advance that wakes
// nobody takes no lock (stalls advance it around every bit-banged pin edge).
//
// Auto-advance mode (off unless SetAutoAdvance turns it on) lets code that sleeps and
// times out run at full speed without a test driving the clock:
// - Sleep moves the clock by its length at once, waking the waiters it passes;
// - after a quiet period of real time in which no wait began or ended and the clock did
//   not move, the clock moves to the earliest finite deadline of its waiters.
// So a waiter whose deadline comes first is always the one that times out first, and a
// thread still working (beginning and ending waits) holds the jump back until it blocks.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t start = 0);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    int64_t Now() const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline,
        const std::function<bool()>& pred) override;

    void SleepUntil(int64_t deadline) override;

    // Turns auto-advance on or off; quiet is the real-time pause that lets the clock
    // jump to the earliest deadline.
    void SetAutoAdvance(bool on, std::chrono::milliseconds quiet = std::chrono::milliseconds(2));
    bool AutoAdvance() const;

    void AdvanceBy(int64_t ns);
    // Moves time forward to ns (never backwards) and wakes every waiter whose deadline passed.
    void AdvanceTo(int64_t ns);
    // Threads blocked in WaitUntil with a finite deadline.
    size_t TimedWaiters() const;
    // Threads blocked in WaitUntil, whatever their deadline.
    size_t Waiters() const;
    // Returns once at least n threads are blocked in WaitUntil, so that a test's advance
    // cannot overtake the waits it means to time out.
    void WaitForWaiters(size_t n);
    // Same, counting only waiters with a finite deadline.
    void WaitForTimedWaiters(size_t n);

private:
    struct Waiter;
    void Register(Waiter& waiter);
    void Unregister(Waiter& waiter);
    void RunQuietAdvances();
    void StopQuietAdvances();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Waiter*> waiters_;
    std::atomic<int64_t> now_;
    // The earliest finite deadline in waiters_ (kForever when none), written under
    // mutex_: an advance short of it has nobody to wake.
    std::atomic<int64_t> earliestDeadline_ { kForever };
    // Counts waits begun and ended and moves of the time, for auto-advance's quiet test.
    std::atomic<uint64_t> activity_ { 0 };
    std::atomic<bool> autoAdvance_ { false };
    std::chrono::nanoseconds quiet_ { 0 }; // mutex_
    bool stopQuiet_ = false; // mutex_
    std::thread quietThread_; // started and joined by SetAutoAdvance, under modeMutex_
    std::mutex modeMutex_;
};

// Installs a clock for one scope and puts the previous one back.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

} // namespace win32

// Time reads and sleeps, all on the installed clock.
void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Counts at 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
