// Timers, stalls and the layer's time sources, all on the platform clock.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <map>
#include <typeinfo>

#include <kernel/Hardware.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <win32/Clock.h>

#include "Dispatcher.h"

namespace kernel::detail {
namespace {

// System time of the clock's zero: 1 January 2026, in 100 ns units since 1601, so
// system time is plausible and the same on every run under a virtual clock.
constexpr int64_t kSystemTimeOrigin = 134116128000000000LL;

// Set timers by due time (interrupt time, 100 ns), ties in setting order; the
// dispatcher lock guards it with the timers' headers.
std::multimap<int64_t, PKTIMER> g_timers;
// The first due time in g_timers (INT64_MAX when none), so that a pump with nothing
// due skips the lock. Written under the dispatcher lock after each change.
std::atomic<int64_t> g_earliestDue { INT64_MAX };

void TimersChangedLocked()
{
    g_earliestDue.store(g_timers.empty() ? INT64_MAX : g_timers.begin()->first);
}

void RemoveTimerLocked(PKTIMER timer)
{
    auto range = g_timers.equal_range(static_cast<int64_t>(timer->DueTime.QuadPart));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == timer) {
            g_timers.erase(it);
            break;
        }
    }
    TimersChangedLocked();
    timer->Header.Inserted = 0;
}

} // namespace

int64_t InterruptTime()
{
    return win32::GetClock().Now() / 100;
}

bool RunDueTimers()
{
    int64_t earliest = g_earliestDue.load();
    if (earliest == INT64_MAX)
        return false;
    int64_t now = InterruptTime();
    if (earliest > now)
        return false;
    bool ran = false;
    for (;;) {
        PKDPC dpc = nullptr;
        int64_t due = 0;
        {
            std::lock_guard<std::mutex> hold(DispatcherLock());
            if (g_timers.empty() || g_timers.begin()->first > now)
                break;
            PKTIMER timer = g_timers.begin()->second;
            due = g_timers.begin()->first;
            g_timers.erase(g_timers.begin());
            timer->Header.Inserted = 0;
            timer->Header.SignalState = 1;
            WakeWaitersLocked(&timer->Header);
            dpc = timer->Dpc;
            if (timer->Period > 0) {
                // A periodic timer keeps its phase: the next expiry counts from this one.
                int64_t next = due + static_cast<int64_t>(timer->Period) * 10000;
                if (next <= now)
                    next = now + 1;
                timer->DueTime.QuadPart = static_cast<ULONGLONG>(next);
                timer->Header.Inserted = 1;
                g_timers.emplace(next, timer);
            }
            TimersChangedLocked();
        }
        ran = true;
        if (dpc != nullptr) {
            LARGE_INTEGER at;
            at.QuadPart = due;
            KeInsertQueueDpc(dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(at.LowPart)),
                reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(at.HighPart))));
        }
    }
    return ran;
}

int64_t NextTimerDeadline()
{
    int64_t earliest = g_earliestDue.load();
    if (earliest == INT64_MAX)
        return win32::kForever;
    return earliest * 100;
}

bool RangeHoldsLiveObject(const void* begin, size_t length, std::string& what)
{
    auto inside = [&](const void* p) {
        auto* b = static_cast<const char*>(begin);
        auto* q = static_cast<const char*>(p);
        return q >= b && q < b + length;
    };
    if (QueuedDpcInRange(begin, length)) {
        what = "a queued DPC";
        return true;
    }
    std::lock_guard<std::mutex> hold(DispatcherLock());
    for (const auto& [due, timer] : g_timers) {
        if (inside(timer)) {
            what = "a set timer";
            return true;
        }
    }
    return false;
}

void PurgeLiveObjects(const void* begin, size_t length)
{
    auto inside = [&](const void* p) {
        auto* b = static_cast<const char*>(begin);
        auto* q = static_cast<const char*>(p);
        return q >= b && q < b + length;
    };
    DequeueDpcsInRange(begin, length);
    std::lock_guard<std::mutex> hold(DispatcherLock());
    for (auto it = g_timers.begin(); it != g_timers.end();) {
        if (inside(it->second)) {
            it->second->Header.Inserted = 0;
            it = g_timers.erase(it);
        } else {
            ++it;
        }
    }
    TimersChangedLocked();
}

int64_t NextHardwareDeadline()
{
    return HardwareBus::Instance().NextDeadline();
}

namespace {
// What the last poll of the bus learned: its schedule generation and the earliest
// deadline left then. Until either moves past, a poll would run nothing. Every stall
// and pump reads it, so readers take no lock: the pair is published under a sequence
// count (odd while a writer is between its stores), writers serialised by the lock.
std::mutex g_hardwarePollLock; // writers only
std::atomic<uint64_t> g_pollSequence { 0 };
std::atomic<uint64_t> g_polledGeneration { 0 };
std::atomic<int64_t> g_polledNext { INT64_MIN }; // INT64_MIN: not polled yet

struct PollState {
    uint64_t generation;
    int64_t next;
};

// The bus, kept at hand: stalls ask it for its schedule around every pin edge.
HardwareBus& Bus()
{
    static HardwareBus& bus = HardwareBus::Instance();
    return bus;
}

PollState ReadPollState()
{
    for (;;) {
        const uint64_t before = g_pollSequence.load(std::memory_order_acquire);
        PollState state { g_polledGeneration.load(std::memory_order_acquire),
            g_polledNext.load(std::memory_order_acquire) };
        if ((before & 1) == 0 && g_pollSequence.load(std::memory_order_acquire) == before)
            return state;
    }
}

void WritePollState(uint64_t generation, int64_t next)
{
    std::lock_guard<std::mutex> hold(g_hardwarePollLock);
    // The odd count is seen before either value changes, the even one after both.
    g_pollSequence.fetch_add(1, std::memory_order_acq_rel);
    g_polledGeneration.store(generation, std::memory_order_release);
    g_polledNext.store(next, std::memory_order_release);
    g_pollSequence.fetch_add(1, std::memory_order_release);
}
} // namespace

size_t RunDueHardware()
{
    HardwareBus& bus = Bus();
    // Read before the poll: what is scheduled later moves it and is seen next time.
    uint64_t generation = bus.ScheduleGeneration();
    const PollState polled = ReadPollState();
    if (generation == polled.generation && polled.next == INT64_MAX)
        return 0; // nothing pending at all: no need to read the clock
    const int64_t now = win32::GetClock().Now();
    if (generation == polled.generation && now < polled.next)
        return 0;
    size_t ran = bus.RunDue(now);
    WritePollState(generation, bus.NextDeadline());
    return ran;
}

bool NothingDueBy(int64_t time)
{
    const uint64_t generation = Bus().ScheduleGeneration();
    const PollState polled = ReadPollState();
    return generation == polled.generation && polled.next > time;
}

// The earliest hardware deadline: the last poll's answer while nothing has been
// scheduled since (a deadline that passed meanwhile is only earlier than the truth,
// which costs a poll, never a missed event), else the bus asked afresh.
int64_t KnownHardwareDeadline()
{
    uint64_t generation = Bus().ScheduleGeneration();
    const PollState polled = ReadPollState();
    if (generation == polled.generation && polled.next != INT64_MIN)
        return polled.next;
    return NextHardwareDeadline();
}

} // namespace kernel::detail

using namespace kernel::detail;

extern "C" {

// ---------------------------------------------------------------- timers
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    Timer->Header.Type = Type == NotificationTimer ? kNotificationTimer : kSynchronizationTimer;
    Timer->Header.SignalState = 0;
    Timer->Header.Inserted = 0;
    InitializeListHead(&Timer->Header.WaitListHead);
    Timer->DueTime.QuadPart = 0;
    Timer->TimerListEntry.Flink = Timer->TimerListEntry.Blink = nullptr;
    Timer->Dpc = nullptr;
    Timer->Period = 0;
}

VOID KeInitializeTimer(PKTIMER Timer)
{
    KeInitializeTimerEx(Timer, NotificationTimer);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    if (!CheckIrql(DISPATCH_LEVEL, "KeSetTimerEx"))
        return FALSE;
    int64_t now = InterruptTime();
    int64_t due;
    if (DueTime.QuadPart < 0) {
        due = now - DueTime.QuadPart;
    } else {
        LARGE_INTEGER systemNow;
        KeQuerySystemTime(&systemNow);
        due = now + std::max<int64_t>(0, DueTime.QuadPart - systemNow.QuadPart);
    }
    std::lock_guard<std::mutex> hold(DispatcherLock());
    BOOLEAN wasSet = Timer->Header.Inserted != 0;
    if (wasSet)
        RemoveTimerLocked(Timer);
    Timer->Header.SignalState = 0;
    Timer->Header.Inserted = 1;
    Timer->Header.Absolute = DueTime.QuadPart >= 0;
    Timer->DueTime.QuadPart = static_cast<ULONGLONG>(due);
    Timer->Dpc = Dpc;
    Timer->Period = Period < 0 ? 0 : Period;
    g_timers.emplace(due, Timer);
    TimersChangedLocked();
    WakeDpcWaiters();
    return wasSet;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc)
{
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeCancelTimer(PKTIMER Timer)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    if (Timer->Header.Inserted == 0)
        return FALSE;
    RemoveTimerLocked(Timer);
    return TRUE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return Timer->Header.SignalState > 0;
}

// ---------------------------------------------------------------- time
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency != nullptr)
        PerformanceFrequency->QuadPart = 10000000;
    LARGE_INTEGER counter;
    counter.QuadPart = InterruptTime();
    return counter;
}

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = kSystemTimeOrigin + InterruptTime();
}

VOID ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime)
{
    *LocalTime = *SystemTime;
}

// The tick is 15.625 ms, as on the platform this layer stands in for.
ULONG KeQueryTimeIncrement()
{
    return 156250;
}

VOID KeQueryTickCount(PLARGE_INTEGER TickCount)
{
    TickCount->QuadPart = InterruptTime() / KeQueryTimeIncrement();
}

ULONGLONG KeQueryInterruptTime()
{
    return static_cast<ULONGLONG>(InterruptTime());
}

// A busy wait on real hardware. Here the time passes on the clock: under a virtual
// clock it moves forward and the device events that fall due meanwhile run, so a
// driver polling a register after a stall sees the device progress.
VOID KeStallExecutionProcessor(ULONG MicroSeconds)
{
    win32::Clock& clock = win32::GetClock();
    // Bit-banged buses stall around every pin edge: the common case stays cheap. The
    // exact type, not a cast: the virtual clock is final.
    if (typeid(clock) == typeid(win32::VirtualClock)) {
        auto& virtualClock = static_cast<win32::VirtualClock&>(clock);
        int64_t now = virtualClock.Now();
        const int64_t until = now + static_cast<int64_t>(MicroSeconds) * 1000;
        if (NothingDueBy(until)) {
            virtualClock.AdvanceTo(until);
            return;
        }
        for (;;) {
            const int64_t next = std::min(KnownHardwareDeadline(), until);
            if (next > now)
                virtualClock.AdvanceTo(next);
            RunDueHardware();
            now = virtualClock.Now();
            if (now >= until)
                break;
        }
        return;
    }
    const int64_t until = clock.Now() + static_cast<int64_t>(MicroSeconds) * 1000;
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> hold(mutex);
    clock.WaitUntil(hold, never, until, [] { return false; });
    RunDueHardware();
}

} // extern "C"
