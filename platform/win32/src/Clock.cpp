// The system clock and the virtual clock tests install in its place.
#include <win32/Clock.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace win32 {

namespace {

std::atomic<Clock*> g_installed { nullptr };

Clock& SystemClockInstance()
{
    // Never destroyed: detached threads may still sleep on it while the process exits.
    static Clock* clock = new SystemClock;
    return *clock;
}

} // namespace

Clock& GetClock()
{
    Clock* clock = g_installed.load(std::memory_order_acquire);
    return clock ? *clock : SystemClockInstance();
}

void SetClock(Clock* clock)
{
    g_installed.store(clock, std::memory_order_release);
}

int64_t DeadlineAfterMilliseconds(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return kForever;
    const int64_t now = GetClock().Now();
    const int64_t span = static_cast<int64_t>(milliseconds) * kNanosecondsPerMillisecond;
    return now > kForever - span ? kForever - 1 : now + span;
}

int64_t SystemClock::Now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SystemClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline,
    const std::function<bool()>& pred)
{
    if (deadline == kForever) {
        cv.wait(lock, pred);
        return true;
    }
    const std::chrono::steady_clock::time_point until { std::chrono::nanoseconds(deadline) };
    return cv.wait_until(lock, until, pred);
}

void Clock::SleepUntil(int64_t deadline)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    WaitUntil(lock, cv, deadline, [] { return false; });
}

// A thread blocked in VirtualClock::WaitUntil. It lives on the waiter's stack; an
// advancing thread may only touch it while it has counted itself in `notifying`, and the
// waiter does not leave before that count is back to zero.
struct VirtualClock::Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    int64_t deadline;
    int notifying = 0; // VirtualClock::mutex_
    bool leaving = false; // VirtualClock::mutex_
};

VirtualClock::VirtualClock(int64_t start)
    : now_(start)
{
}

VirtualClock::~VirtualClock()
{
    StopQuietAdvances();
}

void VirtualClock::SleepUntil(int64_t deadline)
{
    if (deadline == kForever || !autoAdvance_.load(std::memory_order_acquire)) {
        Clock::SleepUntil(deadline);
        return;
    }
    AdvanceTo(deadline);
    // Let the threads this woke run before the sleeper goes on, as a real sleep would.
    std::this_thread::yield();
}

void VirtualClock::SetAutoAdvance(bool on, std::chrono::milliseconds quiet)
{
    std::lock_guard<std::mutex> mode(modeMutex_);
    StopQuietAdvances();
    if (!on)
        return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quiet_ = quiet;
        stopQuiet_ = false;
    }
    autoAdvance_.store(true, std::memory_order_release);
    quietThread_ = std::thread([this] { RunQuietAdvances(); });
}

bool VirtualClock::AutoAdvance() const
{
    return autoAdvance_.load(std::memory_order_acquire);
}

void VirtualClock::StopQuietAdvances()
{
    autoAdvance_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopQuiet_ = true;
        changed_.notify_all();
    }
    if (quietThread_.joinable())
        quietThread_.join();
}

// The thread of auto-advance: waits for a quiet period, then moves the clock to the
// earliest finite deadline. With no timed waiter it sleeps until a wait begins.
void VirtualClock::RunQuietAdvances()
{
    std::unique_lock<std::mutex> guard(mutex_);
    while (!stopQuiet_) {
        const uint64_t seen = activity_.load(std::memory_order_acquire);
        if (earliestDeadline_.load(std::memory_order_acquire) == kForever) {
            changed_.wait(guard, [&] { return stopQuiet_ || activity_.load() != seen; });
            continue;
        }
        changed_.wait_for(guard, quiet_, [&] { return stopQuiet_ || activity_.load() != seen; });
        if (stopQuiet_ || activity_.load(std::memory_order_acquire) != seen)
            continue;
        const int64_t earliest = earliestDeadline_.load(std::memory_order_acquire);
        if (earliest == kForever)
            continue;
        guard.unlock();
        AdvanceTo(earliest);
        guard.lock();
    }
}

int64_t VirtualClock::Now() const
{
    // Sequentially consistent, as the stores of now_ and earliestDeadline_: a waiter
    // that registers and then reads the time, and an advance that moves the time and
    // then reads the earliest deadline, cannot both miss the other.
    return now_.load(std::memory_order_seq_cst);
}

bool VirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
    int64_t deadline, const std::function<bool()>& pred)
{
    if (pred())
        return true;
    if (deadline != kForever && Now() >= deadline)
        return false;
    Waiter waiter { lock.mutex(), &cv, deadline };
    Register(waiter);
    bool result = false;
    for (;;) {
        if (pred()) {
            result = true;
            break;
        }
        if (deadline == kForever) {
            cv.wait(lock);
        } else {
            if (Now() >= deadline)
                break;
            // An advance normally wakes this thread under its lock; the backstop only
            // bounds the delay when the advancing thread could not take that lock.
            cv.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    Unregister(waiter);
    return result;
}

void VirtualClock::Register(Waiter& waiter)
{
    std::lock_guard<std::mutex> guard(mutex_);
    activity_.fetch_add(1, std::memory_order_acq_rel);
    waiters_.push_back(&waiter);
    if (waiter.deadline < earliestDeadline_.load(std::memory_order_relaxed))
        earliestDeadline_.store(waiter.deadline, std::memory_order_seq_cst);
    changed_.notify_all();
}

void VirtualClock::Unregister(Waiter& waiter)
{
    // Called with the waiter's own lock held. An advancing thread that counted this
    // waiter only try-locks that lock, and gives up once it sees `leaving`.
    std::unique_lock<std::mutex> guard(mutex_);
    activity_.fetch_add(1, std::memory_order_acq_rel);
    waiters_.remove(&waiter);
    int64_t earliest = kForever;
    for (const Waiter* other : waiters_)
        earliest = std::min(earliest, other->deadline);
    earliestDeadline_.store(earliest, std::memory_order_seq_cst);
    waiter.leaving = true;
    changed_.wait(guard, [&] { return waiter.notifying == 0; });
    changed_.notify_all();
}

void VirtualClock::AdvanceBy(int64_t ns)
{
    AdvanceTo(Now() + ns);
}

void VirtualClock::AdvanceTo(int64_t ns)
{
    int64_t now = now_.load(std::memory_order_relaxed);
    while (ns > now && !now_.compare_exchange_weak(now, ns, std::memory_order_seq_cst))
        ;
    if (ns > now)
        activity_.fetch_add(1, std::memory_order_acq_rel);
    if (earliestDeadline_.load(std::memory_order_seq_cst) > ns)
        return; // nobody's deadline reached; one registering now sees the new time
    std::vector<Waiter*> due;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (Waiter* waiter : waiters_) {
            if (waiter->deadline != kForever && waiter->deadline <= ns && !waiter->leaving) {
                ++waiter->notifying;
                due.push_back(waiter);
            }
        }
    }
    // The clock's mutex is not held here: a waiter takes it while holding its own lock,
    // so this side only ever try-locks the waiter's lock. Holding that lock while
    // notifying closes the gap between the waiter's time check and its sleep.
    for (Waiter* waiter : due) {
        for (unsigned spins = 0;; ++spins) {
            if (waiter->mutex->try_lock()) {
                waiter->cv->notify_all();
                waiter->mutex->unlock();
                break;
            }
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (waiter->leaving)
                    break;
            }
            if (spins > 10000) {
                // Someone keeps the lock (possibly this very thread). A plain notify
                // reaches a waiter that sleeps; one between its check and its sleep is
                // caught by its backstop.
                waiter->cv->notify_all();
                break;
            }
            std::this_thread::yield();
        }
        std::lock_guard<std::mutex> guard(mutex_);
        --waiter->notifying;
        changed_.notify_all();
    }
}

size_t VirtualClock::TimedWaiters() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<size_t>(std::count_if(
        waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->deadline != kForever; }));
}

size_t VirtualClock::Waiters() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return waiters_.size();
}

void VirtualClock::WaitForWaiters(size_t n)
{
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] { return waiters_.size() >= n; });
}

void VirtualClock::WaitForTimedWaiters(size_t n)
{
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] {
        return static_cast<size_t>(std::count_if(waiters_.begin(), waiters_.end(), [](const Waiter* w) {
            return w->deadline != kForever;
        })) >= n;
    });
}

ScopedClock::ScopedClock(Clock& clock)
    : previous_(g_installed.exchange(&clock))
{
}

ScopedClock::~ScopedClock()
{
    g_installed.store(previous_);
}

} // namespace win32

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    win32::GetClock().SleepUntil(win32::DeadlineAfterMilliseconds(milliseconds));
}

DWORD SleepEx(DWORD milliseconds, BOOL /*alertable: no APCs are queued to user threads*/)
{
    Sleep(milliseconds);
    return 0;
}

ULONGLONG GetTickCount64()
{
    return static_cast<ULONGLONG>(win32::GetClock().Now() / win32::kNanosecondsPerMillisecond);
}

DWORD GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    count->QuadPart = win32::GetClock().Now() / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}
