// The two ways deferred work runs: pumped (deterministic) or by service threads.
#include <kernel/Scheduler.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <kernel/Hardware.h>
#include <kernel/Verifier.h>
#include <win32/Clock.h>
#include <win32/Sync.h>

#include "Dispatcher.h"

namespace kernel {
namespace {

std::atomic<Mode> g_mode { Mode::Deterministic };
std::mutex g_serviceLock;
// Never destroyed: the service thread may still signal it while the process exits.
std::condition_variable& g_serviceEnded = *new std::condition_variable();
bool g_serviceRunning = false; // g_serviceLock

// The service thread of threaded mode: DPCs, timers and device events as they fall due.
void ServiceLoop()
{
    static _KTHREAD serviceThread {};
    serviceThread.Header.Type = detail::kThread;
    InitializeListHead(&serviceThread.Header.WaitListHead);
    serviceThread.id = detail::NextThreadNumber();
    detail::BecomeKernelThread(&serviceThread);
    for (;;) {
        // Read before the mode: a switch after this point changes it, and the wait
        // below returns at once.
        uint64_t wakeups = detail::DpcWakeups();
        if (g_mode.load() != Mode::Threaded) {
            // Last touch of the layer's state: SetMode returns once it sees this.
            std::lock_guard<std::mutex> hold(g_serviceLock);
            g_serviceRunning = false;
            g_serviceEnded.notify_all();
            return;
        }
        bool ran = false;
        while (detail::RunOneDpc())
            ran = true;
        ran |= detail::RunDueTimers();
        ran |= detail::RunDueHardware() > 0;
        if (ran)
            continue;
        int64_t next = std::min(detail::NextTimerDeadline(), detail::NextHardwareDeadline());
        detail::WaitForDpcWork(next, wakeups);
    }
}

// A thread outside the layer that blocks in a user-mode wait lets the layer run what
// is due first, as it does when it blocks in a kernel wait: a user event a DPC sets
// is then set before the thread sleeps on it. On the virtual clock, with nothing left
// to run, it moves time to the next deadline anywhere (a timer, a device event, a
// kernel wait's timeout, or its own), so a timer whose DPC sets the event wakes it;
// with no deadline anywhere the wait could only hang, and is reported.
win32::BlockingWaitStep BeforeUserWait(int64_t deadline)
{
    if (Pump() > 0)
        return win32::BlockingWaitStep::Ran;
    auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::GetClock());
    if (clock == nullptr || g_mode.load() != Mode::Deterministic || KeGetCurrentIrql() >= DISPATCH_LEVEL
        || detail::CurrentThread()->kernelThread)
        return win32::BlockingWaitStep::Idle;
    int64_t now = clock->Now();
    int64_t next;
    {
        std::lock_guard<std::mutex> hold(detail::DispatcherLock());
        if (detail::KernelThreadReadyLocked(now))
            return win32::BlockingWaitStep::Ran;
        next = detail::EarliestWaitDeadlineLocked();
    }
    next = std::min({ next, detail::NextTimerDeadline(), detail::NextHardwareDeadline() });
    if (next < deadline) {
        if (next <= now)
            return win32::BlockingWaitStep::Idle;
        clock->AdvanceTo(next);
        return win32::BlockingWaitStep::Ran;
    }
    if (deadline != win32::kForever) {
        // Nothing falls due before the wait's own time-out: that is where time goes.
        clock->AdvanceTo(std::max(deadline, now));
        return win32::BlockingWaitStep::Idle;
    }
    ReportFault(rule::kDeadlock, "a user-mode wait waits forever: every thread waits and nothing is due");
    return win32::BlockingWaitStep::Deadlock;
}

struct BlockingWaitRegistration {
    BlockingWaitRegistration() { win32::SetBlockingWaitHook(BeforeUserWait); }
};
BlockingWaitRegistration g_blockingWaitRegistration;

} // namespace

void SetMode(Mode mode)
{
    std::unique_lock<std::mutex> hold(g_serviceLock);
    if (g_mode.load() == mode)
        return;
    g_mode.store(mode);
    if (mode == Mode::Threaded) {
        detail::ReleaseKernelThreadTurns();
        HardwareBus::Instance().SetWakeup([] { detail::WakeDpcWaiters(); });
        detail::StartInterruptThread();
        // A previous service thread may still be on its way out.
        g_serviceEnded.wait(hold, [] { return !g_serviceRunning; });
        g_serviceRunning = true;
        std::thread(ServiceLoop).detach();
        return;
    }
    detail::WakeDpcWaiters();
    g_serviceEnded.wait(hold, [] { return !g_serviceRunning; });
    hold.unlock();
    detail::StopInterruptThread();
}

Mode GetMode()
{
    return g_mode.load();
}

size_t Pump()
{
    if (g_mode.load() != Mode::Deterministic || KeGetCurrentIrql() >= DISPATCH_LEVEL
        || detail::CurrentThread()->kernelThread)
        return 0;
    size_t total = 0;
    for (;;) {
        size_t ran = 0;
        detail::RunDeferredInterrupts();
        while (detail::RunOneDpc())
            ++ran;
        if (detail::RunDueTimers())
            ++ran;
        ran += detail::RunDueHardware();
        if (detail::DispatchWorkItems())
            ++ran;
        // The kernel threads' turns, one at a time; the worker's run above counts as one.
        ran += detail::RunKernelThreadTurns();
        if (ran == 0 && !detail::DpcQueued())
            break;
        total += ran;
    }
    return total;
}

void AdvanceBy(int64_t nanoseconds)
{
    auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::GetClock());
    if (clock == nullptr) {
        Pump();
        return;
    }
    int64_t target = clock->Now() + nanoseconds;
    Pump();
    for (;;) {
        int64_t next = std::min(detail::NextTimerDeadline(), detail::NextHardwareDeadline());
        {
            std::lock_guard<std::mutex> hold(detail::DispatcherLock());
            next = std::min(next, detail::EarliestWaitDeadlineLocked());
        }
        if (next > target)
            break;
        clock->AdvanceTo(std::max(next, clock->Now()));
        Pump();
    }
    clock->AdvanceTo(target);
    Pump();
}

void Drain()
{
    if (g_mode.load() == Mode::Deterministic) {
        Pump();
        return;
    }
    KeFlushQueuedDpcs();
}

namespace detail {

CallbackCheck::CallbackCheck(const char* what, PDRIVER_OBJECT driver)
    : what_(what)
    , irql_(KeGetCurrentIrql())
    , locks_(HeldSpinLocks())
    , scope_(driver)
{
}

CallbackCheck::~CallbackCheck()
{
    KIRQL irql = KeGetCurrentIrql();
    size_t locks = HeldSpinLocks();
    if (irql == irql_ && locks == locks_)
        return;
    std::string detail = std::string(what_) + " returned";
    if (locks != locks_)
        detail += " holding " + std::to_string(locks - std::min(locks, locks_)) + " spin lock(s)";
    if (irql != irql_)
        detail += " at IRQL " + std::to_string(irql) + " (entered at " + std::to_string(irql_) + ")";
    ReportFault(rule::kCallbackChangedState, detail);
    ReleaseLocksAbove(locks_);
    ForceIrql(irql_);
}

} // namespace detail
} // namespace kernel
