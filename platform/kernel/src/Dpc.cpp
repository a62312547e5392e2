// The DPC queue: queueing, running one at a time in queue order, flushing, and the
// wake-ups of the threads that run them.
#include <atomic>

#include <kernel/Scheduler.h>
#include <win32/Clock.h>

#include "Dispatcher.h"

namespace kernel::detail {
namespace {

std::mutex gDpcLock;
LIST_ENTRY gDpcQueue = { &gDpcQueue, &gDpcQueue };
// Never destroyed: the service thread may still wait on it while the process exits.
std::condition_variable& gDpcQueued = *new std::condition_variable();
PKDPC gRunningDpc = nullptr; // gDpcLock
// Whether gDpcQueue holds anything, for a look without the lock; written under it.
std::atomic<bool> gDpcsQueued { false };
std::condition_variable gDpcDone;
// Threads in KeFlushQueuedDpcs (gDpcLock): a finished DPC notifies only when one waits.
int gFlushWaiters = 0;
// Moves at each WakeDpcWaiters, so that the service thread looks again (gDpcLock).
uint64_t gDpcWakeups = 0;
// Set on the interrupt thread while it delivers: the DPCs its ISRs queue wake nobody,
// as it runs them itself next unless another DPC is running.
thread_local bool tHoldDpcWakeup = false;

bool Inside(const void* begin, size_t length, const void* p)
{
    auto* b = static_cast<const char*>(begin);
    auto* q = static_cast<const char*>(p);
    return q >= b && q < b + length;
}

} // namespace

bool RunOneDpc()
{
    if (!gDpcsQueued.load())
        return false;
    PKDPC dpc;
    PVOID argument1;
    PVOID argument2;
    {
        std::lock_guard<std::mutex> hold(gDpcLock);
        if (IsListEmpty(&gDpcQueue))
            return false;
        // The threaded mode runs one DPC at a time, in queue order, on whichever of the
        // service and interrupt threads comes first.
        if (gRunningDpc != nullptr && kernel::GetMode() == kernel::Mode::Threaded)
            return false;
        dpc = CONTAINING_RECORD(RemoveHeadList(&gDpcQueue), KDPC, DpcListEntry);
        gDpcsQueued.store(!IsListEmpty(&gDpcQueue));
        argument1 = dpc->SystemArgument1;
        argument2 = dpc->SystemArgument2;
        dpc->DpcData = nullptr;
        gRunningDpc = dpc;
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    {
        CallbackCheck check("DPC routine", CurrentDriver());
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, argument1, argument2);
    }
    KeLowerIrql(old);
    bool more;
    bool flushing;
    {
        std::lock_guard<std::mutex> hold(gDpcLock);
        gRunningDpc = nullptr;
        more = !IsListEmpty(&gDpcQueue);
        flushing = gFlushWaiters > 0;
    }
    if (flushing)
        gDpcDone.notify_all();
    // The DPC thread may have left what is queued to this one (threaded mode).
    if (more && kernel::GetMode() == kernel::Mode::Threaded)
        gDpcQueued.notify_all();
    return true;
}

bool DpcQueued()
{
    return gDpcsQueued.load();
}

uint64_t DpcWakeups()
{
    std::lock_guard<std::mutex> hold(gDpcLock);
    return gDpcWakeups;
}

void WaitForDpcWork(int64_t deadline)
{
    WaitForDpcWork(deadline, DpcWakeups());
}

void WaitForDpcWork(int64_t deadline, uint64_t wakeups)
{
    std::unique_lock<std::mutex> hold(gDpcLock);
    win32::GetClock().WaitUntil(hold, gDpcQueued, deadline,
        [wakeups] { return (!IsListEmpty(&gDpcQueue) && gRunningDpc == nullptr) || gDpcWakeups != wakeups; });
}

void WakeDpcWaiters()
{
    {
        std::lock_guard<std::mutex> hold(gDpcLock);
        ++gDpcWakeups;
    }
    gDpcQueued.notify_all();
}

void HoldDpcWakeups(bool hold)
{
    tHoldDpcWakeup = hold;
}

bool QueuedDpcInRange(const void* begin, size_t length)
{
    std::lock_guard<std::mutex> hold(gDpcLock);
    for (PLIST_ENTRY link = gDpcQueue.Flink; link != &gDpcQueue; link = link->Flink)
        if (Inside(begin, length, CONTAINING_RECORD(link, KDPC, DpcListEntry)))
            return true;
    return false;
}

void DequeueDpcsInRange(const void* begin, size_t length)
{
    std::lock_guard<std::mutex> hold(gDpcLock);
    for (PLIST_ENTRY link = gDpcQueue.Flink; link != &gDpcQueue;) {
        PKDPC dpc = CONTAINING_RECORD(link, KDPC, DpcListEntry);
        link = link->Flink;
        if (Inside(begin, length, dpc)) {
            RemoveEntryList(&dpc->DpcListEntry);
            dpc->DpcData = nullptr;
        }
    }
    gDpcsQueued.store(!IsListEmpty(&gDpcQueue));
}

} // namespace kernel::detail

using namespace kernel::detail;

extern "C" {

// ---------------------------------------------------------------- DPCs
VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    Dpc->Type = kTypeDpc;
    Dpc->Importance = MediumImportance;
    Dpc->Number = 0;
    Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    Dpc->DpcData = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    {
        std::lock_guard<std::mutex> hold(gDpcLock);
        if (Dpc->DpcData != nullptr)
            return FALSE;
        Dpc->DpcData = Dpc;
        Dpc->SystemArgument1 = SystemArgument1;
        Dpc->SystemArgument2 = SystemArgument2;
        if (Dpc->Importance == HighImportance)
            InsertHeadList(&gDpcQueue, &Dpc->DpcListEntry);
        else
            InsertTailList(&gDpcQueue, &Dpc->DpcListEntry);
        gDpcsQueued.store(true);
    }
    // Only the threaded mode's DPC thread waits for the queue.
    if (!tHoldDpcWakeup && kernel::GetMode() == kernel::Mode::Threaded)
        gDpcQueued.notify_all();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc)
{
    std::lock_guard<std::mutex> hold(gDpcLock);
    if (Dpc->DpcData == nullptr)
        return FALSE;
    RemoveEntryList(&Dpc->DpcListEntry);
    Dpc->DpcData = nullptr;
    gDpcsQueued.store(!IsListEmpty(&gDpcQueue));
    // A flush may have waited for this one only.
    if (gFlushWaiters > 0)
        gDpcDone.notify_all();
    return TRUE;
}

VOID KeFlushQueuedDpcs()
{
    if (!CheckIrql(PASSIVE_LEVEL, "KeFlushQueuedDpcs"))
        return;
    if (kernel::GetMode() == kernel::Mode::Deterministic) {
        while (RunOneDpc()) { }
        return;
    }
    std::unique_lock<std::mutex> hold(gDpcLock);
    ++gFlushWaiters;
    gDpcDone.wait(hold, [] { return IsListEmpty(&gDpcQueue) && gRunningDpc == nullptr; });
    --gFlushWaiters;
}

VOID KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance)
{
    Dpc->Importance = static_cast<UCHAR>(Importance);
}
VOID KeSetTargetProcessorDpc(PRKDPC Dpc, CCHAR Number)
{
    Dpc->Number = static_cast<USHORT>(Number);
}

} // extern "C"
