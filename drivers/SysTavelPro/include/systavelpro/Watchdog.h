// The watchdog of the boards that drive a hardware watchdog output (TP3I, Ombrel): the
// board's output side (IWatchdogOutput, a second interface of every card), the
// countdown (CWatchdog) that retriggers the output once a second from a system thread
// while the remaining time is above the hardware's own interval, and that thread
// (CKmSystemThread).
//
// Modes: a positive mode arms the output with a countdown of that many seconds; 0
// disarms it; -3 puts the output in its special state and restarts a running countdown
// from 0; other negative modes change nothing on the output.
#pragma once

#include <framework/Pool.h>
#include <kernel/ntddk.h>

namespace tp {

// The output side. The defaults are the card base's: Refresh sets the stored mode
// again; Arm arms on first use (storing the mode of a pending change first), then
// sets the mode. PASSIVE_LEVEL.
class IWatchdogOutput {
public:
    virtual ~IWatchdogOutput() = default;
    virtual void Refresh();
    virtual void SetMode(LONG mode);
    virtual void Arm(LONG mode);
    virtual void MarkPending();
    virtual void StoreMode(LONG mode);

    ULONG Interval() const { return interval_; }
    LONG StoredMode() const { return storedMode_; }
    bool Armed() const { return armed_; }
    bool Pending() const { return pending_; }

protected:
    ULONG interval_ = 0; // seconds the hardware waits on its own
    LONG storedMode_ = 0;
    bool armed_ = false;
    bool pending_ = false;
};

// A system thread that calls a tick every period until the tick answers false or a
// stop is asked. A tick that answers false calls Ending first, under whatever lock
// orders it against StartThread, so a start that follows starts a new thread.
class CKmSystemThread : public fw::CPoolObject {
public:
    using Tick = bool (*)(PVOID context);
    CKmSystemThread(Tick tick, PVOID context, ULONG periodFactor1 = 100, ULONG periodFactor2 = 10);
    // Stops the thread and waits for it to end (at most its current period).
    ~CKmSystemThread() override;

    // Starts the thread unless it runs; STATUS_UNSUCCESSFUL when it cannot be made.
    NTSTATUS StartThread();
    bool Running() const { return running_ != 0; }
    void Ending() { InterlockedExchange(&running_, 0); }

private:
    static VOID Body(PVOID context);
    void Join();

    Tick tick_;
    PVOID context_;
    ULONG periodMs_;
    HANDLE thread_ = nullptr;
    LONG volatile stop_ = 0;
    LONG volatile running_ = 0;
};

class CWatchdog final : public fw::CPoolObject, public IWatchdogOutput {
public:
    // `owner`: the board's output. PASSIVE_LEVEL.
    explicit CWatchdog(IWatchdogOutput* owner);
    // Disarms the output and joins the thread.
    ~CWatchdog() override;

    void Refresh() override;
    void SetMode(LONG mode) override;
    void Arm(LONG mode) override;
    void MarkPending() override;
    // The countdown's own mode is not stored: the board's is.
    void StoreMode(LONG) override { }

    ULONG Target() const { return target_; }
    ULONG Elapsed() const { return elapsed_; }

private:
    static bool TickThunk(PVOID context);
    bool Tick();

    KMUTEX lock_; // the countdown against its thread
    ULONG target_ = 0;
    ULONG elapsed_ = 0;
    IWatchdogOutput* owner_;
    CKmSystemThread* thread_ = nullptr;
};

} // namespace tp
