// The two ways deferred work runs: pumped (deterministic) or by service threads.
#include <kernel/Scheduler.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <kernel/Hardware.h>
#include <kernel/Verifier.h>
#include <win32/clock.h>

#include "Dispatcher.h"

namespace kernel {
namespace {

std::atomic<Mode> gMode{Mode::Deterministic};
std::mutex gServiceLock;
bool gServiceRunning = false;  // gServiceLock

// The service thread of threaded mode: DPCs, timers and device events as they fall due.
void ServiceLoop()
{
    static _KTHREAD serviceThread{};
    serviceThread.Header.Type = detail::kThread;
    InitializeListHead(&serviceThread.Header.WaitListHead);
    serviceThread.id = 0x7FFF0001;
    detail::BecomeKernelThread(&serviceThread);
    {
        // Not counted by the pump: in threaded mode nothing waits for quiescence.
        std::lock_guard<std::mutex> hold(detail::DispatcherLock());
        detail::KernelThreadStartedLocked();
    }
    for (;;) {
        if (gMode.load() != Mode::Threaded) {
            {
                std::lock_guard<std::mutex> hold(detail::DispatcherLock());
                detail::KernelThreadEndedLocked();
            }
            // Last touch of the layer's state: SetMode returns once it sees this.
            std::lock_guard<std::mutex> hold(gServiceLock);
            gServiceRunning = false;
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
        // Bounded so that a mode switch is noticed even with nothing due.
        int64_t now = win32::GetClock().Now();
        int64_t bound = now + 50 * win32::kNanosecondsPerMillisecond;
        if (dynamic_cast<win32::VirtualClock*>(&win32::GetClock()) == nullptr)
            next = std::min(next, bound);
        detail::WaitForDpcWork(next);
    }
}

}  // namespace

void SetMode(Mode mode)
{
    gMode.store(mode);
    if (mode == Mode::Threaded) {
        std::lock_guard<std::mutex> hold(gServiceLock);
        if (!gServiceRunning) {
            gServiceRunning = true;
            HardwareBus::Instance().SetWakeup([] { detail::WakeDpcWaiters(); });
            std::thread(ServiceLoop).detach();
        }
    } else {
        detail::WakeDpcWaiters();
        // Let the service thread see the switch before deterministic runs begin.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> hold(gServiceLock);
                if (!gServiceRunning)
                    break;
            }
            detail::WakeDpcWaiters();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

Mode GetMode() { return gMode.load(); }

size_t Pump()
{
    if (gMode.load() != Mode::Deterministic || KeGetCurrentIrql() >= DISPATCH_LEVEL ||
        detail::CurrentThread()->kernelThread)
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
        detail::WaitForKernelThreadsQuiet();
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
    if (gMode.load() == Mode::Deterministic) {
        Pump();
        return;
    }
    KeFlushQueuedDpcs();
}

namespace detail {

CallbackCheck::CallbackCheck(const char* what, PDRIVER_OBJECT driver)
    : what_(what), irql_(KeGetCurrentIrql()), locks_(HeldSpinLocks()), scope_(driver)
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

}  // namespace detail
}  // namespace kernel
