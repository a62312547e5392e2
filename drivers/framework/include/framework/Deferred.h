// Work bound to an owner and a callback: a DPC, a timer with its DPC, and functors run
// under an interrupt's synchronisation or by a work item.
#pragma once

#include <framework/Pool.h>

namespace fw {

// A DPC that calls callback(owner, value, system argument 1, system argument 2).
class CDpc : public CPoolObject {
public:
    using Callback = void (*)(PVOID owner, ULONG value, PVOID argument1, PVOID argument2);

    CDpc(PVOID owner, Callback callback);
    // Takes the DPC off the queue and, below DISPATCH_LEVEL, waits until a callback
    // already running has returned. Never from its own callback.
    ~CDpc() override;

    // Stores the value and queues the DPC (once while queued); true. Any IRQL up to
    // DISPATCH_LEVEL and from ISRs.
    virtual bool Queue(ULONG value);

private:
    static VOID Routine(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);

    KDPC dpc_;
    Callback callback_;
    PVOID owner_;
    LONG volatile value_ = 0;
};

// A timer whose DPC calls callback(owner), then arms it again when it is periodic.
class CTimer : public CPoolObject {
public:
    using Callback = void (*)(PVOID owner);

    CTimer(PVOID owner, Callback callback);
    // Cancels and, below DISPATCH_LEVEL, waits until a callback already running has
    // returned: after it, the callback never runs. Never from its own callback.
    ~CTimer() override;

    // Arms the timer `milliseconds` from now; periodic repeats with that period, a
    // one-shot timer disarms itself after its callback. Up to DISPATCH_LEVEL.
    void Arm(ULONG milliseconds, bool periodic);
    // Arms a one-shot timer `milliseconds` from now, worked in 64 bits and capped at
    // kLongestTimerMs, so that a long time-out never wraps short. Up to DISPATCH_LEVEL.
    void ArmOnce(ULONGLONG milliseconds);
    static constexpr ULONGLONG kLongestTimerMs = 0x7FFFFFFFFFFFull / 10'000;
    // Sets the timer again for its period when it has one; else disarms it.
    virtual void Rearm();
    // Clears the period and the armed flag and cancels the kernel timer.
    void Cancel();
    bool Armed() const;

private:
    static VOID Routine(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
    void Set(ULONGLONG milliseconds);

    PVOID owner_;
    Callback callback_;
    KTIMER timer_;
    KDPC dpc_;
    LONG volatile armed_ = 0;
    LONG volatile period_ = 0; // milliseconds, 0 for one shot
};

// The work items a driver queued and that have not ended yet, as a remove lock held
// across each item: Enter before the item is queued, Leave as the last thing it does,
// Wait (removal, stop) until the last one left. The count rests at 1 while nobody
// waits, so that only Wait's own release can bring it to 0 and set the event; Wait
// puts it back for the next start.
class CWorkItemCount {
public:
    CWorkItemCount();
    // Up to DISPATCH_LEVEL.
    void Enter();
    // Touches nothing of the count after the event, so the waiter may free it then.
    void Leave();
    // PASSIVE_LEVEL; nobody may Enter meanwhile.
    void Wait();

private:
    LONG volatile count_ = 1;
    KEVENT idle_;
};

// A functor built on the stack and run by RunFunctor.
class CSyncCall {
public:
    virtual BOOLEAN Run() = 0;
    virtual void ScalarDelete(ULONG) { this->~CSyncCall(); }

protected:
    CSyncCall() = default;
    virtual ~CSyncCall() = default;
};

// The routine given to KeSynchronizeExecution: runs the functor `context`.
BOOLEAN RunFunctor(PVOID context);
// The routine given to ExQueueWorkItem: runs the functor `context`.
VOID RunFunctorItem(PVOID context);
// Runs `call` under the interrupt's synchronisation; false, without running it, while
// no interrupt is connected. Up to DIRQL.
bool RunSynchronized(PKINTERRUPT interrupt, CSyncCall& call);

} // namespace fw
