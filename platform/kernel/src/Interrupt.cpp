// Interrupt objects on the hardware's level-triggered lines: the ISRs of a line run
// under their interrupt lock at their IRQL as soon as the line is asserted, or when
// the asserting thread's IRQL drops below theirs.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <kernel/Hardware.h>
#include <kernel/Verifier.h>

#include "Internal.h"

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

struct LineRecord {
    InterruptLine* line = nullptr;
    InterruptLine::ListenerId listener = 0;
    std::vector<std::shared_ptr<_KINTERRUPT>> interrupts;
};

std::mutex gInterruptLock;
std::map<InterruptLine*, LineRecord> gLines;
std::map<PKINTERRUPT, std::shared_ptr<_KINTERRUPT>> gInterrupts;

thread_local std::vector<InterruptLine*> tDeferred;

InterruptLine* FindLine(ULONG vector)
{
    for (HardwareFunction* function : HardwareBus::Instance().Functions()) {
        InterruptLine* line = function->Line();
        if (line != nullptr && line->Number() == vector)
            return line;
    }
    return nullptr;
}

void Deliver(InterruptLine* line)
{
    for (int round = 0;; ++round) {
        if (!line->IsAsserted())
            return;
        std::vector<std::shared_ptr<_KINTERRUPT>> interrupts;
        {
            std::lock_guard<std::mutex> hold(gInterruptLock);
            auto it = gLines.find(line);
            if (it == gLines.end())
                return;
            interrupts = it->second.interrupts;
        }
        if (interrupts.empty())
            return;
        KIRQL highest = 0;
        for (const auto& interrupt : interrupts)
            highest = std::max(highest, interrupt->syncIrql);
        if (KeGetCurrentIrql() >= highest) {
            if (std::find(tDeferred.begin(), tDeferred.end(), line) == tDeferred.end())
                tDeferred.push_back(line);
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

}  // namespace

void RunDeferredInterrupts()
{
    if (tDeferred.empty())
        return;
    std::vector<InterruptLine*> lines;
    lines.swap(tDeferred);
    for (InterruptLine* line : lines)
        Deliver(line);
}

size_t ConnectedInterrupts(PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> hold(gInterruptLock);
    size_t count = 0;
    for (const auto& [pointer, interrupt] : gInterrupts)
        if (interrupt->driver == driver)
            ++count;
    return count;
}

}  // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql, KINTERRUPT_MODE,
                            BOOLEAN ShareVector, KAFFINITY, BOOLEAN)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoConnectInterrupt"))
        return STATUS_UNSUCCESSFUL;
    if (InterruptObject == nullptr || ServiceRoutine == nullptr || SynchronizeIrql < Irql || Irql <= DISPATCH_LEVEL)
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
        std::lock_guard<std::mutex> hold(gInterruptLock);
        LineRecord& record = gLines[line];
        if (!record.interrupts.empty() && !ShareVector)
            return STATUS_INVALID_PARAMETER;
        first = record.interrupts.empty();
        record.line = line;
        record.interrupts.push_back(interrupt);
        gInterrupts[interrupt.get()] = interrupt;
    }
    if (first) {
        InterruptLine::ListenerId id = line->AddListener([line](bool asserted) {
            if (asserted)
                Deliver(line);
        });
        std::lock_guard<std::mutex> hold(gInterruptLock);
        gLines[line].listener = id;
    }
    *InterruptObject = interrupt.get();
    // A line already asserted when the driver connects is served now.
    Deliver(line);
    return STATUS_SUCCESS;
}

VOID IoDisconnectInterrupt(PKINTERRUPT InterruptObject)
{
    InterruptLine* line = nullptr;
    InterruptLine::ListenerId listener = 0;
    {
        std::lock_guard<std::mutex> hold(gInterruptLock);
        auto it = gInterrupts.find(InterruptObject);
        if (it == gInterrupts.end())
            return;
        line = it->second->line;
        LineRecord& record = gLines[line];
        record.interrupts.erase(std::remove(record.interrupts.begin(), record.interrupts.end(), it->second),
                                record.interrupts.end());
        if (record.interrupts.empty()) {
            listener = record.listener;
            gLines.erase(line);
        }
        gInterrupts.erase(it);
    }
    if (listener != 0)
        line->RemoveListener(listener);
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine, PVOID SynchronizeContext)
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

}  // extern "C"
