/*
 * Keeps a watchdog output retriggered for a set number of ticks, then lets it run out. SetMode
 * passes the mode to the owner, sets the countdown and starts a system thread, which calls Tick
 * once in every period until the countdown ends or the thread is told to stop. Requests and ticks
 * share target_ and elapsed_ under one mutex, and the thread object outlives its thread because
 * its destructor waits for it.
 */
#include "systavelpro/Watchdog.h"

#include <framework/Support.h>

namespace tp {

namespace {

constexpr LONG kSpecialMode = -3;
// A countdown started from the stored mode marks the board this long before it fires.
constexpr ULONG kPendingLead = 60;

// The wait has no timeout, so a holder must run below DISPATCH_LEVEL.
class CLockHeld {
public:
    explicit CLockHeld(KMUTEX& mutex)
        : mutex_(mutex)
    {
        KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~CLockHeld() { KeReleaseMutex(&mutex_, FALSE); }
    CLockHeld(const CLockHeld&) = delete;
    CLockHeld& operator=(const CLockHeld&) = delete;

private:
    KMUTEX& mutex_;
};

} // namespace

void IWatchdogOutput::Refresh()
{
    SetMode(storedMode_);
}

void IWatchdogOutput::SetMode(LONG) { }

void IWatchdogOutput::Arm(LONG mode)
{
    if (!armed_) {
        armed_ = true;
        if (pending_)
            StoreMode(storedMode_);
    }
    SetMode(mode);
}

void IWatchdogOutput::MarkPending()
{
    pending_ = true;
}

void IWatchdogOutput::StoreMode(LONG) { }

CKmSystemThread::CKmSystemThread(Tick tick, PVOID context, ULONG periodFactor1, ULONG periodFactor2)
    : tick_(tick)
    , context_(context)
    , periodMs_(periodFactor1 * periodFactor2)
{
}

CKmSystemThread::~CKmSystemThread()
{
    InterlockedExchange(&stop_, 1);
    Join();
}

// Must not be called from the thread itself, which would then wait for its own end.
void CKmSystemThread::Join()
{
    if (thread_ == nullptr)
        return;
    // Waiting on the thread itself: a thread not yet running cannot be missed.
    PVOID object = nullptr;
    if (NT_SUCCESS(
            ObReferenceObjectByHandle(thread_, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr))) {
        KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(object);
    }
    ZwClose(thread_);
    thread_ = nullptr;
}

NTSTATUS CKmSystemThread::StartThread()
{
    if (InterlockedCompareExchange(&running_, 1, 0) != 0)
        return STATUS_SUCCESS;
    // Comes before stop_ is cleared, or the old thread could miss its stop, and before its handle
    // is overwritten.
    Join(); // the one that ended
    InterlockedExchange(&stop_, 0);
    if (!NT_SUCCESS(
            PsCreateSystemThread(&thread_, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Body, this))) {
        thread_ = nullptr;
        InterlockedExchange(&running_, 0);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

VOID CKmSystemThread::Body(PVOID context)
{
    auto* self = static_cast<CKmSystemThread*>(context);
    for (;;) {
        fw::SleepMs(self->periodMs_);
        // An exchange of 0 for 0 is just an atomic read. It follows the sleep, so a stop can take
        // a full period to be seen.
        if (InterlockedCompareExchange(&self->stop_, 0, 0) != 0) {
            self->Ending();
            break;
        }
        // A tick that returns false has called Ending() itself.
        if (!self->tick_(self->context_))
            break;
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

CWatchdog::CWatchdog(IWatchdogOutput* owner)
    : owner_(owner)
{
    KeInitializeMutex(&lock_, 0);
    thread_ = new CKmSystemThread(TickThunk, this);
}

CWatchdog::~CWatchdog()
{
    {
        CLockHeld held(lock_);
        target_ = 0;
        owner_->SetMode(0);
    }
    // Outside the lock: deleting waits for the thread, whose tick may be waiting for that same
    // lock. owner_ is cleared only afterwards, as a tick uses it.
    if (thread_ != nullptr)
        thread_->ScalarDelete(kDeleteMemory);
    thread_ = nullptr;
    owner_ = nullptr;
}

void CWatchdog::Refresh()
{
    owner_->Refresh();
}

void CWatchdog::SetMode(LONG mode)
{
    CLockHeld held(lock_);
    owner_->SetMode(mode);
    if (mode == 0) {
        // The thread sees the end at its next tick.
        elapsed_ = target_;
        target_ = 0;
        return;
    }
    elapsed_ = 0;
    // The special mode restarts the count towards the target already set and starts no thread.
    if (mode == kSpecialMode)
        return;
    target_ = static_cast<ULONG>(mode);
    if (thread_ == nullptr || !NT_SUCCESS(thread_->StartThread()))
        DbgPrint("TAVELPRO: the watchdog's thread cannot run; the output is not retriggered\n");
}

void CWatchdog::Arm(LONG mode)
{
    if (!armed_)
        armed_ = true; // its StoreMode stores nothing
    SetMode(mode);
}

void CWatchdog::MarkPending()
{
    pending_ = true;
}

bool CWatchdog::TickThunk(PVOID context)
{
    return static_cast<CWatchdog*>(context)->Tick();
}

bool CWatchdog::Tick()
{
    CLockHeld held(lock_);
    if (target_ == 0 || elapsed_ == target_) {
        // Called with the lock held, so SetMode cannot start a thread between the decision to end
        // and this call.
        thread_->Ending();
        return false;
    }
    ++elapsed_;
    const ULONG interval = owner_->Interval();
    // With a target of 200 and an interval of 60, tick 139 still refreshes (199 < 200), and tick
    // 140 marks the board instead, unless armed. The sum is 64 bits wide so it cannot wrap.
    if (static_cast<ULONGLONG>(elapsed_) + interval < target_)
        owner_->Refresh();
    else if (target_ >= kPendingLead && elapsed_ == target_ - kPendingLead && !armed_)
        owner_->MarkPending();
    return true;
}

} // namespace tp
