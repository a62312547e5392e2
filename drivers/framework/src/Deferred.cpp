// DPCs, timers and functors bound to an owner.
#include <framework/Deferred.h>

namespace fw {

// Wraps kernel DPCs and timers so that a plain callback runs with its owner, and adds a count of
// outstanding work and helpers that run a functor through a C-style routine. The object itself is
// the DPC context, so it must stay in place until its routine has finished. State shared with the
// routines is changed through interlocked calls.
CDpc::CDpc(PVOID owner, Callback callback)
    : callback_(callback)
    , owner_(owner)
{
    KeInitializeDpc(&dpc_, Routine, this);
}

CDpc::~CDpc()
{
    // Takes out a DPC still waiting in the queue; the flush then waits for one already running,
    // which is possible only below DISPATCH_LEVEL.
    KeRemoveQueueDpc(&dpc_);
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        KeFlushQueuedDpcs();
}

// Inserting a DPC that is already queued has no effect, so calls may merge: Queue(1) then Queue(2)
// before the routine runs gives one callback, with 2.
bool CDpc::Queue(ULONG value)
{
    InterlockedExchange(&value_, static_cast<LONG>(value));
    KeInsertQueueDpc(&dpc_, nullptr, nullptr);
    return true;
}

VOID CDpc::Routine(PKDPC, PVOID context, PVOID argument1, PVOID argument2)
{
    auto* self = static_cast<CDpc*>(context);
    self->callback_(self->owner_, static_cast<ULONG>(InterlockedCompareExchange(&self->value_, 0, 0)),
        argument1, argument2);
}

CTimer::CTimer(PVOID owner, Callback callback)
    : owner_(owner)
    , callback_(callback)
{
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&dpc_, Routine, this);
}

CTimer::~CTimer()
{
    Cancel();
    KeRemoveQueueDpc(&dpc_);
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        // A callback already running may set the timer again on its way out (it read
        // the period before Cancel): once it has returned, cancel what it set.
        KeFlushQueuedDpcs();
        KeCancelTimer(&timer_);
        KeRemoveQueueDpc(&dpc_);
        KeFlushQueuedDpcs();
    }
}

void CTimer::Set(ULONGLONG milliseconds)
{
    if (milliseconds > kLongestTimerMs)
        milliseconds = kLongestTimerMs;
    LARGE_INTEGER due;
    // A negative due time is relative, in units of 100 ns: 5 ms becomes -50,000.
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10'000;
    KeSetTimer(&timer_, due, &dpc_);
}

void CTimer::Arm(ULONG milliseconds, bool periodic)
{
    InterlockedExchange(&period_, periodic ? static_cast<LONG>(milliseconds) : 0);
    InterlockedExchange(&armed_, 1);
    Set(milliseconds);
}

void CTimer::ArmOnce(ULONGLONG milliseconds)
{
    InterlockedExchange(&period_, 0);
    InterlockedExchange(&armed_, 1);
    Set(milliseconds);
}

// Runs after the callback, so a periodic timer counts its next period from the callback's end. A
// period of 0 marks a single shot, which stops being armed here.
void CTimer::Rearm()
{
    const LONG period = InterlockedCompareExchange(&period_, 0, 0);
    if (period != 0)
        Set(static_cast<ULONG>(period));
    else
        InterlockedExchange(&armed_, 0);
}

void CTimer::Cancel()
{
    // Clearing the period first makes a Rearm that reads it afterwards leave the timer unset.
    InterlockedExchange(&period_, 0);
    InterlockedExchange(&armed_, 0);
    KeCancelTimer(&timer_);
}

bool CTimer::Armed() const
{
    return InterlockedCompareExchange(const_cast<LONG volatile*>(&armed_), 0, 0) != 0;
}

VOID CTimer::Routine(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<CTimer*>(context);
    self->callback_(self->owner_);
    self->Rearm();
}

CWorkItemCount::CWorkItemCount()
{
    KeInitializeEvent(&idle_, NotificationEvent, FALSE);
}

void CWorkItemCount::Enter()
{
    InterlockedIncrement(&count_);
}

void CWorkItemCount::Leave()
{
    if (InterlockedDecrement(&count_) == 0)
        KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
}

// Gives up one count so that the last Leave can reach zero: from 3, Wait makes it 2 and two Leaves
// end the wait. The count is then restored and the event cleared for the next use.
void CWorkItemCount::Wait()
{
    if (InterlockedDecrement(&count_) != 0)
        KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, nullptr);
    KeClearEvent(&idle_);
    InterlockedIncrement(&count_);
}

BOOLEAN RunFunctor(PVOID context)
{
    return static_cast<CSyncCall*>(context)->Run();
}

VOID RunFunctorItem(PVOID context)
{
    static_cast<CSyncCall*>(context)->Run();
}

// False means either that there is no interrupt, and the call never ran, or that Run itself
// returned false.
bool RunSynchronized(PKINTERRUPT interrupt, CSyncCall& call)
{
    if (interrupt == nullptr)
        return false;
    return KeSynchronizeExecution(interrupt, RunFunctor, &call) != FALSE;
}

} // namespace fw
