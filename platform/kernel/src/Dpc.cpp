// The DPC queue: queueing, running one at a time in queue order, flushing, and the
// wake-ups of the threads that run them.
#include <atomic>

#include <kernel/Scheduler.h>
#include <win32/Clock.h>

#include "Dispatcher.h"

namespace kernel::detail {
namespace {

std::mutex g_dpcLock;
LIST_ENTRY g_dpcQueue = { &g_dpcQueue, &g_dpcQueue };
// Never destroyed: the service thread may still wait on it while the process exits.
std::condition_variable& g_dpcQueued = *new std::condition_variable();
PKDPC g_runningDpc = nullptr; // g_dpcLock
// Whether g_dpcQueue holds anything, for a look without the lock; written under it.
std::atomic<bool> g_dpcsQueued { false };
std::condition_variable g_dpcDone;
// Threads in KeFlushQueuedDpcs (g_dpcLock): a finished DPC notifies only when one waits.
int g_flushWaiters = 0;
// Moves at each WakeDpcWaiters, so that the service thread looks again (g_dpcLock).
uint64_t g_dpcWakeups = 0;
// Set on the interrupt thread while it delivers: the DPCs its ISRs queue wake nobody,
// as it runs them itself next unless another DPC is running.
thread_local bool t_holdDpcWakeup = false;

bool Inside(const void* begin, size_t length, const void* p)
{
    auto* b = static_cast<const char*>(begin);
    auto* q = static_cast<const char*>(p);
    return q >= b && q < b + length;
}

} // namespace

bool RunOneDpc()
{
    if (!g_dpcsQueued.load())
        return false;
    PKDPC dpc;
    PVOID argument1;
    PVOID argument2;
    {
        std::lock_guard<std::mutex> hold(g_dpcLock);
        if (IsListEmpty(&g_dpcQueue))
            return false;
        // The threaded mode runs one DPC at a time, in queue order, on whichever of the
        // service and interrupt threads comes first.
        if (g_runningDpc != nullptr && kernel::GetMode() == kernel::Mode::Threaded)
            return false;
        dpc = CONTAINING_RECORD(RemoveHeadList(&g_dpcQueue), KDPC, DpcListEntry);
        g_dpcsQueued.store(!IsListEmpty(&g_dpcQueue));
        argument1 = dpc->SystemArgument1;
        argument2 = dpc->SystemArgument2;
        dpc->DpcData = nullptr;
        g_runningDpc = dpc;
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
        std::lock_guard<std::mutex> hold(g_dpcLock);
        g_runningDpc = nullptr;
        more = !IsListEmpty(&g_dpcQueue);
        flushing = g_flushWaiters > 0;
    }
    if (flushing)
        g_dpcDone.notify_all();
    // The DPC thread may have left what is queued to this one (threaded mode).
    if (more && kernel::GetMode() == kernel::Mode::Threaded)
        g_dpcQueued.notify_all();
    return true;
}

bool DpcQueued()
{
    return g_dpcsQueued.load();
}

uint64_t DpcWakeups()
{
    std::lock_guard<std::mutex> hold(g_dpcLock);
    return g_dpcWakeups;
}

void WaitForDpcWork(int64_t deadline)
{
    WaitForDpcWork(deadline, DpcWakeups());
}

void WaitForDpcWork(int64_t deadline, uint64_t wakeups)
{
    std::unique_lock<std::mutex> hold(g_dpcLock);
    win32::GetClock().WaitUntil(hold, g_dpcQueued, deadline, [wakeups] {
        return (!IsListEmpty(&g_dpcQueue) && g_runningDpc == nullptr) || g_dpcWakeups != wakeups;
    });
}

void WakeDpcWaiters()
{
    {
        std::lock_guard<std::mutex> hold(g_dpcLock);
        ++g_dpcWakeups;
    }
    g_dpcQueued.notify_all();
}

void HoldDpcWakeups(bool hold)
{
    t_holdDpcWakeup = hold;
}

bool QueuedDpcInRange(const void* begin, size_t length)
{
    std::lock_guard<std::mutex> hold(g_dpcLock);
    for (PLIST_ENTRY link = g_dpcQueue.Flink; link != &g_dpcQueue; link = link->Flink)
        if (Inside(begin, length, CONTAINING_RECORD(link, KDPC, DpcListEntry)))
            return true;
    return false;
}

void DequeueDpcsInRange(const void* begin, size_t length)
{
    std::lock_guard<std::mutex> hold(g_dpcLock);
    for (PLIST_ENTRY link = g_dpcQueue.Flink; link != &g_dpcQueue;) {
        PKDPC dpc = CONTAINING_RECORD(link, KDPC, DpcListEntry);
        link = link->Flink;
        if (Inside(begin, length, dpc)) {
            RemoveEntryList(&dpc->DpcListEntry);
            dpc->DpcData = nullptr;
        }
    }
    g_dpcsQueued.store(!IsListEmpty(&g_dpcQueue));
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
        std::lock_guard<std::mutex> hold(g_dpcLock);
        if (Dpc->DpcData != nullptr)
            return FALSE;
        Dpc->DpcData = Dpc;
        Dpc->SystemArgument1 = SystemArgument1;
        Dpc->SystemArgument2 = SystemArgument2;
        if (Dpc->Importance == HighImportance)
            InsertHeadList(&g_dpcQueue, &Dpc->DpcListEntry);
        else
            InsertTailList(&g_dpcQueue, &Dpc->DpcListEntry);
        g_dpcsQueued.store(true);
    }
    // Only the threaded mode's DPC thread waits for the queue.
    if (!t_holdDpcWakeup && kernel::GetMode() == kernel::Mode::Threaded)
        g_dpcQueued.notify_all();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc)
{
    std::lock_guard<std::mutex> hold(g_dpcLock);
    if (Dpc->DpcData == nullptr)
        return FALSE;
    RemoveEntryList(&Dpc->DpcListEntry);
    Dpc->DpcData = nullptr;
    g_dpcsQueued.store(!IsListEmpty(&g_dpcQueue));
    // A flush may have waited for this one only.
    if (g_flushWaiters > 0)
        g_dpcDone.notify_all();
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
    std::unique_lock<std::mutex> hold(g_dpcLock);
    ++g_flushWaiters;
    g_dpcDone.wait(hold, [] { return IsListEmpty(&g_dpcQueue) && g_runningDpc == nullptr; });
    --g_flushWaiters;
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
