// Interrupt objects on the hardware's level-triggered lines: the ISRs of a line run
// under their interrupt lock at their IRQL. In the deterministic mode they run on the
// asserting thread as soon as the line is asserted, or when that thread's IRQL drops
// below theirs; in the threaded mode the interrupt thread runs them, then the DPCs
// they queued unless another DPC is running (the DPC thread then takes them).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <kernel/Hardware.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>

#include "Dispatcher.h"

struct _KINTERRUPT {
    PKSERVICE_ROUTINE isr = nullptr;
    PVOID context = nullptr;
    KSPIN_LOCK ownLock = 0;
    PKSPIN_LOCK lock = nullptr;
    KIRQL irql = 0;
    KIRQL syncIrql = 0;
    ULONG vector = 0;
    PDRIVER_OBJECT driver = nullptr;
    kernel::InterruptLine* line = nullptr;
};

namespace kernel::detail {
namespace {

// An ISR that claims the interrupt but leaves the line asserted this many times in a
// row (or a line nobody claims) is a storm.
constexpr int kStormLimit = 1000;

using InterruptList = std::vector<std::shared_ptr<_KINTERRUPT>>;

struct LineRecord {
    InterruptLine* line = nullptr;
    InterruptLine::ListenerId listener = 0;
    // Replaced, never changed in place: a delivery holds the list it started with.
    std::shared_ptr<const InterruptList> interrupts = std::make_shared<const InterruptList>();
    // Deliveries in progress: a disconnect returns only once none runs the ISR, and
    // the record stays until then.
    int delivering = 0;
};

std::mutex g_interruptLock;
std::map<InterruptLine*, LineRecord> g_lines;
std::map<PKINTERRUPT, std::shared_ptr<_KINTERRUPT>> g_interrupts;
// Never destroyed, as the other conditions threads may still use at exit.
std::condition_variable& g_deliveryDone = *new std::condition_variable();

// The interrupt thread of the threaded mode and the lines asserted for it.
std::mutex g_assertLock;
std::condition_variable& g_asserted = *new std::condition_variable();
std::vector<InterruptLine*> g_assertedLines; // g_assertLock
bool g_interruptThreadRunning = false; // g_assertLock
bool g_interruptThreadStop = false; // g_assertLock
std::atomic<bool> g_interruptThreadOn { false };

thread_local std::vector<InterruptLine*> t_deferred;

InterruptLine* FindLine(ULONG vector)
{
    for (HardwareFunction* function : HardwareBus::Instance().Functions()) {
        InterruptLine* line = function->Line();
        if (line != nullptr && line->Number() == vector)
            return line;
    }
    return nullptr;
}

// Counts a delivery of the line in progress for its lifetime; a line no longer
// connected is not touched (its board may be gone).
class Delivery {
public:
    explicit Delivery(InterruptLine* line)
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        auto it = g_lines.find(line);
        if (it == g_lines.end() || it->second.interrupts->empty())
            return;
        record_ = &it->second;
        interrupts_ = record_->interrupts;
        ++record_->delivering;
    }
    ~Delivery()
    {
        if (record_ == nullptr)
            return;
        std::lock_guard<std::mutex> hold(g_interruptLock);
        if (--record_->delivering == 0)
            g_deliveryDone.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    const InterruptList& Interrupts() const { return *interrupts_; }
    bool Connected() const { return record_ != nullptr; }

private:
    LineRecord* record_ = nullptr;
    std::shared_ptr<const InterruptList> interrupts_;
};

void Deliver(InterruptLine* line)
{
    Delivery delivery(line);
    if (!delivery.Connected())
        return;
    const InterruptList& interrupts = delivery.Interrupts();
    for (int round = 0;; ++round) {
        if (!line->IsAsserted())
            return;
        KIRQL highest = 0;
        for (const auto& interrupt : interrupts)
            highest = std::max(highest, interrupt->syncIrql);
        if (KeGetCurrentIrql() >= highest) {
            if (std::find(t_deferred.begin(), t_deferred.end(), line) == t_deferred.end())
                t_deferred.push_back(line);
            return;
        }
        bool claimed = false;
        for (const auto& interrupt : interrupts) {
            KIRQL old;
            KeRaiseIrql(interrupt->syncIrql, &old);
            KeAcquireSpinLockAtDpcLevel(interrupt->lock);
            {
                CallbackCheck check("interrupt service routine", interrupt->driver);
                claimed = interrupt->isr(interrupt.get(), interrupt->context) != FALSE;
            }
            KeReleaseSpinLockFromDpcLevel(interrupt->lock);
            KeLowerIrql(old);
            if (claimed)
                break;
        }
        if (!claimed || round >= kStormLimit) {
            if (line->IsAsserted()) {
                char text[96];
                std::snprintf(text, sizeof text, "line %u stays asserted: %s", line->Number(),
                    claimed ? "the ISR never quiets the device" : "no ISR claims it");
                ReportFault(rule::kInterruptStorm, text);
            }
            return;
        }
    }
}

void InterruptLoop()
{
    static _KTHREAD interruptThread {};
    interruptThread.Header.Type = kThread;
    InitializeListHead(&interruptThread.Header.WaitListHead);
    interruptThread.id = NextThreadNumber();
    BecomeKernelThread(&interruptThread);
    std::vector<InterruptLine*> lines;
    std::unique_lock<std::mutex> hold(g_assertLock);
    for (;;) {
        g_asserted.wait(hold, [] { return !g_assertedLines.empty() || g_interruptThreadStop; });
        if (g_interruptThreadStop) {
            g_interruptThreadRunning = false;
            g_asserted.notify_all();
            return;
        }
        lines.swap(g_assertedLines);
        hold.unlock();
        // As a processor drains its DPC queue when it leaves the interrupt: the DPCs
        // run here, after every ISR, unless one is running on the DPC thread already.
        HoldDpcWakeups(true);
        for (InterruptLine* line : lines)
            Deliver(line);
        HoldDpcWakeups(false);
        while (RunOneDpc()) { }
        if (DpcQueued())
            WakeDpcWaiters();
        lines.clear();
        hold.lock();
    }
}

// The line listener: who runs the ISRs depends on the mode.
void LineChanged(InterruptLine* line, bool asserted)
{
    if (!asserted)
        return;
    if (g_interruptThreadOn.load(std::memory_order_acquire)) {
        bool queued = false;
        {
            std::lock_guard<std::mutex> hold(g_assertLock);
            if (g_interruptThreadRunning && !g_interruptThreadStop) {
                if (std::find(g_assertedLines.begin(), g_assertedLines.end(), line) == g_assertedLines.end())
                    g_assertedLines.push_back(line);
                queued = true;
            }
        }
        if (queued) {
            // Outside the lock, so that the woken thread does not block on it at once.
            g_asserted.notify_all();
            return;
        }
    }
    Deliver(line);
}

} // namespace

void StartInterruptThread()
{
    std::unique_lock<std::mutex> hold(g_assertLock);
    g_asserted.wait(hold, [] { return !g_interruptThreadRunning; });
    g_interruptThreadRunning = true;
    g_interruptThreadStop = false;
    g_interruptThreadOn.store(true, std::memory_order_release);
    std::thread(InterruptLoop).detach();
}

void StopInterruptThread()
{
    std::vector<InterruptLine*> left;
    {
        std::unique_lock<std::mutex> hold(g_assertLock);
        g_interruptThreadOn.store(false, std::memory_order_release);
        g_interruptThreadStop = true;
        g_asserted.notify_all();
        g_asserted.wait(hold, [] { return !g_interruptThreadRunning; });
        left.swap(g_assertedLines);
    }
    // A line asserted just before the switch is served now, as the deterministic mode would have.
    for (InterruptLine* line : left)
        Deliver(line);
}

void RunDeferredInterrupts()
{
    if (t_deferred.empty())
        return;
    std::vector<InterruptLine*> lines;
    lines.swap(t_deferred);
    for (InterruptLine* line : lines)
        Deliver(line);
}

size_t ConnectedInterrupts(PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> hold(g_interruptLock);
    size_t count = 0;
    for (const auto& [pointer, interrupt] : g_interrupts)
        if (interrupt->driver == driver)
            ++count;
    return count;
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
    PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
    KINTERRUPT_MODE, BOOLEAN ShareVector, KAFFINITY, BOOLEAN)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoConnectInterrupt"))
        return STATUS_UNSUCCESSFUL;
    if (InterruptObject == nullptr || ServiceRoutine == nullptr || SynchronizeIrql < Irql
        || Irql <= DISPATCH_LEVEL)
        return STATUS_INVALID_PARAMETER;
    InterruptLine* line = FindLine(Vector);
    if (line == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto interrupt = std::make_shared<_KINTERRUPT>();
    interrupt->isr = ServiceRoutine;
    interrupt->context = ServiceContext;
    interrupt->lock = SpinLock != nullptr ? SpinLock : &interrupt->ownLock;
    interrupt->irql = Irql;
    interrupt->syncIrql = SynchronizeIrql;
    interrupt->vector = Vector;
    interrupt->driver = CurrentDriver();
    interrupt->line = line;
    bool first;
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        LineRecord& record = g_lines[line];
        if (!record.interrupts->empty() && !ShareVector)
            return STATUS_INVALID_PARAMETER;
        first = record.interrupts->empty();
        record.line = line;
        auto interrupts = std::make_shared<InterruptList>(*record.interrupts);
        interrupts->push_back(interrupt);
        record.interrupts = std::move(interrupts);
        g_interrupts[interrupt.get()] = interrupt;
    }
    if (first) {
        InterruptLine::ListenerId id
            = line->AddListener([line](bool asserted) { LineChanged(line, asserted); });
        std::lock_guard<std::mutex> hold(g_interruptLock);
        g_lines[line].listener = id;
    }
    *InterruptObject = interrupt.get();
    // A line already asserted when the driver connects is served now.
    LineChanged(line, true);
    return STATUS_SUCCESS;
}

VOID IoDisconnectInterrupt(PKINTERRUPT InterruptObject)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoDisconnectInterrupt"))
        return;
    InterruptLine* line = nullptr;
    InterruptLine::ListenerId listener = 0;
    {
        std::unique_lock<std::mutex> hold(g_interruptLock);
        auto it = g_interrupts.find(InterruptObject);
        if (it == g_interrupts.end())
            return;
        line = it->second->line;
        LineRecord& record = g_lines[line];
        auto interrupts = std::make_shared<InterruptList>(*record.interrupts);
        interrupts->erase(std::remove(interrupts->begin(), interrupts->end(), it->second), interrupts->end());
        if (interrupts->empty()) {
            listener = record.listener;
            record.listener = 0;
        }
        record.interrupts = std::move(interrupts);
        g_interrupts.erase(it);
        // The ISR may be running on another thread: the driver frees its context next.
        g_deliveryDone.wait(hold, [&record] { return record.delivering == 0; });
        if (record.interrupts->empty() && record.listener == 0)
            g_lines.erase(line);
    }
    if (listener != 0)
        line->RemoveListener(listener);
}

BOOLEAN KeSynchronizeExecution(
    PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine, PVOID SynchronizeContext)
{
    KIRQL old;
    KeRaiseIrql(std::max(KeGetCurrentIrql(), Interrupt->syncIrql), &old);
    KeAcquireSpinLockAtDpcLevel(Interrupt->lock);
    BOOLEAN result = SynchronizeRoutine(SynchronizeContext);
    KeReleaseSpinLockFromDpcLevel(Interrupt->lock);
    KeLowerIrql(old);
    return result;
}

KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt)
{
    KIRQL old;
    KeRaiseIrql(std::max(KeGetCurrentIrql(), Interrupt->syncIrql), &old);
    KeAcquireSpinLockAtDpcLevel(Interrupt->lock);
    return old;
}

VOID KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql)
{
    KeReleaseSpinLockFromDpcLevel(Interrupt->lock);
    KeLowerIrql(OldIrql);
}

} // extern "C"
