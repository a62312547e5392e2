// IRQL, spin locks, dispatcher objects (events, mutexes, semaphores) and waits.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <win32/Clock.h>

#include "Dispatcher.h"

namespace kernel::detail {

thread_local constinit KIRQL t_irql = PASSIVE_LEVEL;

namespace {

// The spin locks the thread holds, innermost last: a few in place (a lock taken or
// released touches no container), deeper nesting in a vector.
constexpr size_t kLocksInPlace = 8;
thread_local constinit PKSPIN_LOCK t_heldInPlace[kLocksInPlace] = {};
thread_local constinit size_t t_heldCount = 0;
thread_local std::vector<PKSPIN_LOCK> t_heldBeyond;
// What the thread writes into a spin lock it takes: its number, read once.
thread_local constinit ULONG_PTR t_lockOwner = 0;

PKSPIN_LOCK& HeldLock(size_t index)
{
    return index < kLocksInPlace ? t_heldInPlace[index] : t_heldBeyond[index - kLocksInPlace];
}

[[gnu::noinline]] void PushHeldLockDeeper(PKSPIN_LOCK lock)
{
    t_heldBeyond.push_back(lock);
    ++t_heldCount;
}

inline void PushHeldLock(PKSPIN_LOCK lock)
{
    const size_t count = t_heldCount;
    if (count >= kLocksInPlace) [[unlikely]]
        return PushHeldLockDeeper(lock);
    t_heldInPlace[count] = lock;
    t_heldCount = count + 1;
}

// A lock released out of order, or one held beyond the first few.
[[gnu::noinline]] bool PopHeldLockDeeper(PKSPIN_LOCK lock)
{
    const size_t count = t_heldCount;
    for (size_t index = count; index-- > 0;) {
        if (HeldLock(index) != lock)
            continue;
        for (size_t next = index + 1; next < count; ++next)
            HeldLock(next - 1) = HeldLock(next);
        if (count > kLocksInPlace)
            t_heldBeyond.pop_back();
        t_heldCount = count - 1;
        return true;
    }
    return false;
}

// Takes the lock out of the held ones, innermost first; false when it is not held.
inline bool PopHeldLock(PKSPIN_LOCK lock)
{
    const size_t count = t_heldCount;
    if (count > 0 && count <= kLocksInPlace && t_heldInPlace[count - 1] == lock) [[likely]] {
        t_heldCount = count - 1;
        return true;
    }
    return PopHeldLockDeeper(lock);
}

// One sequence for every thread the layer numbers (outside threads, system threads,
// its own workers): a number names one thread in a deadlock report and orders the
// deterministic scheduler's turns.
constinit std::atomic<uint64_t> g_nextThreadNumber { 1 };

struct ThreadRecord {
    _KTHREAD thread {};
    ThreadRecord()
    {
        thread.Header.Type = kThread;
        thread.Header.SignalState = 0;
        InitializeListHead(&thread.Header.WaitListHead);
        thread.id = NextThreadNumber();
        thread.kernelThread = false;
        thread.exited = false;
    }
};
thread_local ThreadRecord t_threadRecord;
thread_local PKTHREAD t_thread = nullptr;

// One entry per object a thread waits on.
struct WaitBlock;
struct WaitEntry {
    LIST_ENTRY link; // in the object's WaitListHead
    WaitBlock* block;
    DISPATCHER_HEADER* object;
    ULONG index;
    bool linked;
};

struct WaitBlock {
    std::condition_variable cv;
    std::vector<WaitEntry> entries;
    WAIT_TYPE type = WaitAny;
    PKTHREAD thread = nullptr;
    bool kernelThread = false;
    // A kernel thread of the deterministic mode: once its wait ends it waits for its
    // turn, which a pump gives (`granted`, counted running by the pump).
    bool tokenWait = false;
    bool granted = false;
    // A thread outside the layer sleeping between pumps: woken when a kernel thread
    // becomes ready, so that it pumps again.
    bool pumping = false;
    bool satisfied = false;
    ULONG satisfiedIndex = 0;
    int64_t deadline = win32::kForever;
    const char* call = "";
    LIST_ENTRY blockedLink; // in g_blocked while a kernel thread waits
    LIST_ENTRY waitingLink; // in g_waiting while any thread waits
};

std::mutex g_dispatcher;
// Never destroyed: the layer's threads may still signal it while the process exits.
std::condition_variable& g_quiet = *new std::condition_variable();
LIST_ENTRY g_blocked = { &g_blocked, &g_blocked };
// Every wait in progress, kernel thread or not: what a deadlock report names.
LIST_ENTRY g_waiting = { &g_waiting, &g_waiting };
// Kernel threads running: a granted one, the work-item worker with work, a thread
// started or woken in the threaded mode. A pump gives the next turn only at zero.
// Atomic only so that a pump with no kernel thread about can skip the lock; changed
// under the dispatcher lock.
std::atomic<long> g_runnableKernelThreads { 0 };
// Kernel threads in g_blocked, read likewise.
std::atomic<long> g_blockedKernelThreads { 0 };
// Moves each time a kernel thread becomes ready for a turn.
uint64_t g_readyGeneration = 0;

// A kernel thread became ready: outside threads sleeping between pumps look again.
void NoteKernelThreadReadyLocked()
{
    ++g_readyGeneration;
    for (PLIST_ENTRY link = g_waiting.Flink; link != &g_waiting; link = link->Flink) {
        WaitBlock* block = CONTAINING_RECORD(link, WaitBlock, waitingLink);
        if (block->pumping)
            block->cv.notify_all();
    }
}

bool ReadyForTurn(const WaitBlock& block, int64_t now)
{
    return block.tokenWait && !block.granted && (block.satisfied || block.deadline <= now);
}

// The ready kernel thread with the lowest number, or null.
WaitBlock* NextTurnLocked(int64_t now)
{
    WaitBlock* next = nullptr;
    for (PLIST_ENTRY link = g_blocked.Flink; link != &g_blocked; link = link->Flink) {
        WaitBlock* block = CONTAINING_RECORD(link, WaitBlock, blockedLink);
        if (ReadyForTurn(*block, now) && (next == nullptr || block->thread->id < next->thread->id))
            next = block;
    }
    return next;
}

// A kernel thread's wait in the deterministic mode: blocked until a pump gives it the
// turn, or until the mode changes and it runs on its own.
void AwaitTurnLocked(std::unique_lock<std::mutex>& lock, WaitBlock& block)
{
    InsertTailList(&g_blocked, &block.blockedLink);
    ++g_blockedKernelThreads;
    --g_runnableKernelThreads;
    g_quiet.notify_all();
    if (block.satisfied)
        NoteKernelThreadReadyLocked();
    block.cv.wait(lock, [&block] { return block.granted || !block.tokenWait; });
    RemoveEntryList(&block.blockedLink);
    --g_blockedKernelThreads;
}

bool IsSignaledFor(const DISPATCHER_HEADER* object, PKTHREAD thread)
{
    if (object->Type == kMutant) {
        auto* mutex = reinterpret_cast<const KMUTEX*>(object);
        return object->SignalState > 0 || mutex->OwnerThread == thread;
    }
    return object->SignalState > 0;
}

void Consume(DISPATCHER_HEADER* object, PKTHREAD thread)
{
    switch (object->Type) {
    case kSynchronizationEvent:
    case kSynchronizationTimer:
        object->SignalState = 0;
        break;
    case kSemaphore:
        object->SignalState--;
        break;
    case kMutant: {
        auto* mutex = reinterpret_cast<KMUTEX*>(object);
        object->SignalState--;
        mutex->OwnerThread = thread;
        break;
    }
    default:
        break; // notification objects stay signalled
    }
}

void UnlinkEntries(WaitBlock& block)
{
    for (WaitEntry& entry : block.entries) {
        if (entry.linked) {
            RemoveEntryList(&entry.link);
            entry.linked = false;
        }
    }
}

// Tries to satisfy the block; consumes the objects when it can.
bool TrySatisfy(WaitBlock& block)
{
    if (block.type == WaitAny) {
        for (WaitEntry& entry : block.entries) {
            if (IsSignaledFor(entry.object, block.thread)) {
                Consume(entry.object, block.thread);
                block.satisfied = true;
                block.satisfiedIndex = entry.index;
                return true;
            }
        }
        return false;
    }
    for (WaitEntry& entry : block.entries)
        if (!IsSignaledFor(entry.object, block.thread))
            return false;
    for (WaitEntry& entry : block.entries)
        Consume(entry.object, block.thread);
    block.satisfied = true;
    block.satisfiedIndex = 0;
    return true;
}

} // namespace

std::mutex& DispatcherLock()
{
    return g_dispatcher;
}

void WakeWaitersLocked(DISPATCHER_HEADER* header)
{
    // Nobody waits: the state change is all there is to it.
    if (IsListEmpty(&header->WaitListHead))
        return;
    PLIST_ENTRY link = header->WaitListHead.Flink;
    while (link != &header->WaitListHead && header->SignalState > 0) {
        WaitEntry* entry = CONTAINING_RECORD(link, WaitEntry, link);
        link = link->Flink;
        WaitBlock& block = *entry->block;
        if (block.satisfied)
            continue;
        if (TrySatisfy(block)) {
            // The next link may belong to this block: restart from the head after unlinking.
            UnlinkEntries(block);
            if (block.tokenWait)
                NoteKernelThreadReadyLocked(); // it runs when a pump gives it the turn
            else
                block.cv.notify_all();
            link = header->WaitListHead.Flink;
        }
    }
}

uint64_t NextThreadNumber()
{
    return g_nextThreadNumber.fetch_add(1, std::memory_order_relaxed);
}

void KernelThreadStartedLocked()
{
    ++g_runnableKernelThreads;
}

void KernelThreadEndedLocked()
{
    --g_runnableKernelThreads;
    g_quiet.notify_all();
}

bool KernelThreadsRunningLocked()
{
    return g_runnableKernelThreads > 0;
}

bool KernelThreadReadyLocked(int64_t now)
{
    return NextTurnLocked(now) != nullptr;
}

int64_t EarliestWaitDeadlineLocked()
{
    int64_t earliest = win32::kForever;
    for (PLIST_ENTRY link = g_blocked.Flink; link != &g_blocked; link = link->Flink) {
        const WaitBlock* block = CONTAINING_RECORD(link, WaitBlock, blockedLink);
        if (!block->granted && !block->satisfied)
            earliest = std::min(earliest, block->deadline);
    }
    return earliest;
}

size_t RunKernelThreadTurns()
{
    // No kernel thread running or blocked (the usual case of a driver without threads):
    // nothing to give. A thread on its way to blocking still counts as running.
    if (g_runnableKernelThreads.load() == 0 && g_blockedKernelThreads.load() == 0)
        return 0;
    std::unique_lock<std::mutex> lock(g_dispatcher);
    size_t turns = 0;
    for (;;) {
        // Whoever runs goes on until it blocks or ends. Real-time bound only against a
        // kernel thread that never blocks: then no other one gets a turn.
        for (int round = 0; g_runnableKernelThreads > 0; ++round) {
            if (round == 6000)
                return turns;
            g_quiet.wait_for(lock, std::chrono::milliseconds(10));
        }
        WaitBlock* next = NextTurnLocked(win32::GetClock().Now());
        if (next == nullptr)
            return turns;
        next->granted = true;
        ++g_runnableKernelThreads;
        next->cv.notify_all();
        ++turns;
    }
}

void AwaitFirstTurn()
{
    if (GetMode() != Mode::Deterministic)
        return;
    WaitBlock block;
    block.thread = CurrentThread();
    block.kernelThread = true;
    block.tokenWait = true;
    block.satisfied = true;
    block.call = "its start";
    std::unique_lock<std::mutex> lock(g_dispatcher);
    AwaitTurnLocked(lock, block);
    if (!block.granted)
        ++g_runnableKernelThreads; // released by a switch to the threaded mode
}

void ReleaseKernelThreadTurns()
{
    std::lock_guard<std::mutex> hold(g_dispatcher);
    for (PLIST_ENTRY link = g_blocked.Flink; link != &g_blocked; link = link->Flink) {
        WaitBlock* block = CONTAINING_RECORD(link, WaitBlock, blockedLink);
        if (block->tokenWait && !block->granted) {
            block->tokenWait = false;
            block->cv.notify_all();
        }
    }
}

PKTHREAD CurrentThread()
{
    if (t_thread == nullptr)
        t_thread = &t_threadRecord.thread;
    return t_thread;
}

void BecomeKernelThread(PKTHREAD thread)
{
    t_thread = thread;
    t_lockOwner = static_cast<ULONG_PTR>(thread->id);
    thread->kernelThread = true;
}

int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout)
{
    if (timeout == nullptr)
        return win32::kForever;
    int64_t now = win32::GetClock().Now();
    if (timeout->QuadPart < 0) {
        int64_t ns = -timeout->QuadPart;
        if (ns > (win32::kForever - now) / 100)
            return win32::kForever;
        return now + ns * 100;
    }
    LARGE_INTEGER systemNow;
    KeQuerySystemTime(&systemNow);
    int64_t delta = timeout->QuadPart - systemNow.QuadPart;
    if (delta <= 0)
        return now;
    if (delta > (win32::kForever - now) / 100)
        return win32::kForever;
    return now + delta * 100;
}

// Fault lines are built away from the checks, so that a check that passes costs its
// compare and nothing of the text.
[[gnu::cold, gnu::noinline]] static void ReportIrqlMove(const char* call, KIRQL to, KIRQL from)
{
    ReportFault(rule::kIrqlTooHigh,
        std::string(call) + " to " + std::to_string(to) + " from " + std::to_string(from));
}

void ReportIrqlTooHigh(KIRQL maximum, const char* call)
{
    ReportFault(rule::kIrqlTooHigh,
        std::string(call) + " at IRQL " + std::to_string(t_irql) + " (at most " + std::to_string(maximum)
            + ")");
}

size_t HeldSpinLocks()
{
    return t_heldCount;
}

void ForceIrql(KIRQL irql)
{
    t_irql = irql;
}

void ReleaseLocksAbove(size_t count)
{
    while (t_heldCount > count) {
        PKSPIN_LOCK lock = HeldLock(t_heldCount - 1);
        PopHeldLock(lock);
        __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
    }
}

std::string ObjectText(const DISPATCHER_HEADER* object)
{
    char address[32];
    std::snprintf(address, sizeof address, " %p", static_cast<const void*>(object));
    switch (object->Type) {
    case kNotificationEvent:
        return std::string("notification event") + address;
    case kSynchronizationEvent:
        return std::string("synchronization event") + address;
    case kSemaphore:
        return std::string("semaphore") + address;
    case kNotificationTimer:
        return std::string("notification timer") + address;
    case kSynchronizationTimer:
        return std::string("synchronization timer") + address;
    case kThread:
        return "the end of thread " + std::to_string(reinterpret_cast<const _KTHREAD*>(object)->id);
    case kMutant: {
        const auto* mutex = reinterpret_cast<const KMUTEX*>(object);
        std::string text = std::string("mutex") + address;
        if (mutex->OwnerThread != nullptr)
            text += " (held by thread " + std::to_string(mutex->OwnerThread->id) + ")";
        return text;
    }
    default:
        break;
    }
    return "object of type " + std::to_string(object->Type) + address;
}

// One line per waiting thread: who, in which call, for what. Under the dispatcher lock.
std::string WaitersTextLocked(const WaitBlock& self)
{
    std::string text;
    for (PLIST_ENTRY link = g_waiting.Flink; link != &g_waiting; link = link->Flink) {
        const WaitBlock* block = CONTAINING_RECORD(link, WaitBlock, waitingLink);
        if (block->satisfied)
            continue;
        text += "\n  ";
        text += block->kernelThread ? "kernel thread " : "thread ";
        text += std::to_string(block->thread->id);
        if (block == &self)
            text += " (this one)";
        text += " in ";
        text += block->call;
        text += block->entries.size() > 1 ? (block->type == WaitAll ? " for all of: " : " for any of: ")
                                          : " for ";
        for (size_t i = 0; i < block->entries.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += ObjectText(block->entries[i].object);
        }
        if (block->deadline != win32::kForever)
            text += " (until " + std::to_string(block->deadline) + " ns)";
    }
    return text;
}

// Blocks the calling thread; see Scheduler.h for how a thread outside the layer pumps.
NTSTATUS Wait(ULONG count, PVOID objects[], WAIT_TYPE type, const LARGE_INTEGER* timeout, const char* call)
{
    bool zeroTimeout = timeout != nullptr && timeout->QuadPart == 0;
    if (!CheckIrql(zeroTimeout ? DISPATCH_LEVEL : APC_LEVEL, call))
        return STATUS_UNSUCCESSFUL;
    if (!zeroTimeout && t_heldCount > 0) {
        ReportFault(rule::kSpinLockMisuse, std::string(call) + " while holding a spin lock");
        return STATUS_UNSUCCESSFUL;
    }
    PKTHREAD thread = CurrentThread();
    WaitBlock block;
    block.type = type;
    block.thread = thread;
    block.kernelThread = thread->kernelThread;
    block.tokenWait = block.kernelThread && GetMode() == Mode::Deterministic;
    block.deadline = DeadlineFromTimeout(timeout);
    block.call = call;
    block.entries.resize(count);

    std::unique_lock<std::mutex> lock(g_dispatcher);
    for (ULONG i = 0; i < count; ++i) {
        block.entries[i].block = &block;
        block.entries[i].object = static_cast<DISPATCHER_HEADER*>(objects[i]);
        block.entries[i].index = i;
        block.entries[i].linked = false;
    }
    if (TrySatisfy(block))
        return static_cast<NTSTATUS>(STATUS_WAIT_0 + block.satisfiedIndex);
    if (zeroTimeout)
        return STATUS_TIMEOUT;
    for (WaitEntry& entry : block.entries) {
        InsertTailList(&entry.object->WaitListHead, &entry.link);
        entry.linked = true;
    }
    InsertTailList(&g_waiting, &block.waitingLink);

    win32::Clock& clock = win32::GetClock();
    auto* virtualClock = dynamic_cast<win32::VirtualClock*>(&clock);
    auto satisfied = [&block] { return block.satisfied; };

    if (block.tokenWait) {
        AwaitTurnLocked(lock, block);
        if (!block.granted) {
            // The mode changed under the wait: the rest of it is the threaded one.
            clock.WaitUntil(lock, block.cv, block.deadline, satisfied);
            ++g_runnableKernelThreads;
        }
    } else if (block.kernelThread) {
        InsertTailList(&g_blocked, &block.blockedLink);
        ++g_blockedKernelThreads;
        --g_runnableKernelThreads;
        g_quiet.notify_all();
        clock.WaitUntil(lock, block.cv, block.deadline, satisfied);
        RemoveEntryList(&block.blockedLink);
        --g_blockedKernelThreads;
        ++g_runnableKernelThreads;
    } else if (GetMode() == Mode::Deterministic) {
        // A thread outside the layer: it drives the pump while it waits.
        while (!block.satisfied) {
            lock.unlock();
            size_t ran = Pump();
            lock.lock();
            if (block.satisfied)
                break;
            int64_t now = clock.Now();
            if (now >= block.deadline)
                break;
            if (ran > 0)
                continue;
            // A kernel thread made ready since that pump (by another outside thread) gets
            // its turn first.
            if (KernelThreadReadyLocked(now))
                continue;
            int64_t next = std::min(block.deadline, EarliestWaitDeadlineLocked());
            uint64_t generation = g_readyGeneration;
            lock.unlock();
            next = std::min({ next, NextTimerDeadline(), NextHardwareDeadline() });
            lock.lock();
            if (block.satisfied)
                break;
            if (g_readyGeneration != generation)
                continue;
            if (virtualClock != nullptr) {
                if (next == win32::kForever) {
                    std::string what = std::string(call)
                        + " waits forever: every thread waits and nothing is due; waiting:"
                        + WaitersTextLocked(block);
                    lock.unlock();
                    ReportFault(rule::kDeadlock, what);
                    lock.lock();
                    break;
                }
                lock.unlock();
                virtualClock->AdvanceTo(std::max(next, now));
                lock.lock();
            } else {
                block.pumping = true;
                clock.WaitUntil(lock, block.cv, std::min(next, block.deadline),
                    [&] { return block.satisfied || g_readyGeneration != generation; });
                block.pumping = false;
            }
        }
    } else {
        clock.WaitUntil(lock, block.cv, block.deadline, satisfied);
    }
    UnlinkEntries(block);
    RemoveEntryList(&block.waitingLink);
    if (block.satisfied)
        return static_cast<NTSTATUS>(STATUS_WAIT_0 + block.satisfiedIndex);
    return STATUS_TIMEOUT;
}

} // namespace kernel::detail

using namespace kernel::detail;

extern "C" {

// ---------------------------------------------------------------- IRQL
KIRQL KeGetCurrentIrql()
{
    return t_irql;
}

[[gnu::cold, gnu::noinline]] static void RefuseRaise(KIRQL NewIrql, PKIRQL OldIrql)
{
    ReportIrqlMove("KeRaiseIrql", NewIrql, t_irql);
    if (OldIrql != nullptr)
        *OldIrql = t_irql;
}

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    KIRQL old = t_irql;
    if (NewIrql < old) [[unlikely]]
        return RefuseRaise(NewIrql, OldIrql);
    t_irql = NewIrql;
    if (OldIrql != nullptr)
        *OldIrql = old;
}

// The one road down, inlined into the lock releases: an interrupt that waited for the
// IRQL to drop runs now.
static inline void LowerIrql(KIRQL NewIrql)
{
    KIRQL old = t_irql;
    if (NewIrql > old) [[unlikely]]
        return ReportIrqlMove("KeLowerIrql", NewIrql, old);
    t_irql = NewIrql;
    if (old > NewIrql && t_interruptsDeferred)
        RunDeferredInterrupts();
}

VOID KeLowerIrql(KIRQL NewIrql)
{
    LowerIrql(NewIrql);
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(std::max<KIRQL>(DISPATCH_LEVEL, t_irql), &old);
    return old;
}

// ---------------------------------------------------------------- spin locks
VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock)
{
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
}

// The value a lock holds while this thread has it: the thread's number.
static inline ULONG_PTR LockOwner()
{
    ULONG_PTR owner = t_lockOwner;
    if (owner == 0) {
        owner = static_cast<ULONG_PTR>(CurrentThread()->id);
        t_lockOwner = owner;
    }
    return owner;
}

// The lock was taken when it was first looked at: by this thread (a fault) or by
// another one, waited for.
[[gnu::noinline]] static bool AcquireSpinContended(PKSPIN_LOCK SpinLock, ULONG_PTR self, const char* call)
{
    if (__atomic_load_n(SpinLock, __ATOMIC_ACQUIRE) == self) {
        char where[64];
        std::snprintf(
            where, sizeof where, "%s: lock %p taken twice on one thread", call, static_cast<void*>(SpinLock));
        kernel::ReportFault(kernel::rule::kSpinLockMisuse, where);
        return false;
    }
    for (unsigned spins = 0;; ++spins) {
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(SpinLock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        if (spins > 64)
            std::this_thread::yield();
    }
    PushHeldLock(SpinLock);
    return true;
}

static inline bool AcquireSpin(PKSPIN_LOCK SpinLock, const char* call)
{
    const ULONG_PTR self = LockOwner();
    ULONG_PTR expected = 0;
    if (__builtin_expect(
            __atomic_compare_exchange_n(SpinLock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED),
            1)) {
        PushHeldLock(SpinLock);
        return true;
    }
    return AcquireSpinContended(SpinLock, self, call);
}

[[gnu::noinline]] static void ReportUnheld(PKSPIN_LOCK SpinLock, const char* call)
{
    char where[64];
    std::snprintf(where, sizeof where, "%s: lock %p released unheld", call, static_cast<void*>(SpinLock));
    kernel::ReportFault(kernel::rule::kSpinLockMisuse, where);
}

static inline bool ReleaseSpin(PKSPIN_LOCK SpinLock, const char* call)
{
    if (__builtin_expect(!PopHeldLock(SpinLock), 0)) {
        ReportUnheld(SpinLock, call);
        return false;
    }
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
    return true;
}

// Every case but a free lock taken at or below DISPATCH_LEVEL by a thread whose
// number is known, holding few locks.
[[gnu::noinline]] static void AcquireSpinLockChecked(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    KIRQL old = t_irql;
    if (old > DISPATCH_LEVEL) [[unlikely]] {
        kernel::ReportFault(kernel::rule::kIrqlTooHigh, "KeAcquireSpinLock above DISPATCH_LEVEL");
        *OldIrql = old;
        return;
    }
    t_irql = DISPATCH_LEVEL;
    *OldIrql = old;
    AcquireSpin(SpinLock, "KeAcquireSpinLock");
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    const KIRQL old = t_irql;
    const ULONG_PTR self = t_lockOwner;
    const size_t count = t_heldCount;
    ULONG_PTR expected = 0;
    if (old <= DISPATCH_LEVEL && self != 0 && count < kLocksInPlace
        && __atomic_compare_exchange_n(SpinLock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        [[likely]] {
        t_irql = DISPATCH_LEVEL;
        *OldIrql = old;
        t_heldInPlace[count] = SpinLock;
        t_heldCount = count + 1;
        return;
    }
    AcquireSpinLockChecked(SpinLock, OldIrql);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock)
{
    KIRQL old;
    KeAcquireSpinLock(SpinLock, &old);
    return old;
}

// Every case but the innermost of the first few locks released to an IRQL no higher,
// with no interrupt waiting for the drop.
[[gnu::noinline]] static void ReleaseSpinLockChecked(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    if (!ReleaseSpin(SpinLock, "KeReleaseSpinLock"))
        return;
    LowerIrql(NewIrql);
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    const size_t count = t_heldCount;
    const KIRQL irql = t_irql;
    if (count - 1 < kLocksInPlace && t_heldInPlace[count - 1] == SpinLock && NewIrql <= irql
        && (NewIrql == irql || !t_interruptsDeferred)) [[likely]] {
        t_heldCount = count - 1;
        __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
        t_irql = NewIrql;
        return;
    }
    ReleaseSpinLockChecked(SpinLock, NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    if (t_irql < DISPATCH_LEVEL) {
        kernel::ReportFault(
            kernel::rule::kSpinLockMisuse, "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
        return;
    }
    AcquireSpin(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    ReleaseSpin(SpinLock, "KeReleaseSpinLockFromDpcLevel");
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    ULONG_PTR expected = 0;
    if (!__atomic_compare_exchange_n(
            SpinLock, &expected, LockOwner(), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return FALSE;
    PushHeldLock(SpinLock);
    return TRUE;
}

VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle)
{
    LockHandle->Lock = SpinLock;
    KeAcquireSpinLock(SpinLock, &LockHandle->OldIrql);
}

VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle)
{
    KeReleaseSpinLock(LockHandle->Lock, LockHandle->OldIrql);
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock)
{
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : ListHead->Flink;
    InsertHeadList(ListHead, ListEntry);
    KeReleaseSpinLock(Lock, old);
    return first;
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock)
{
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    PLIST_ENTRY last = IsListEmpty(ListHead) ? nullptr : ListHead->Blink;
    InsertTailList(ListHead, ListEntry);
    KeReleaseSpinLock(Lock, old);
    return last;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock)
{
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : RemoveHeadList(ListHead);
    KeReleaseSpinLock(Lock, old);
    return first;
}

PSINGLE_LIST_ENTRY ExInterlockedPushEntryList(
    PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY ListEntry, PKSPIN_LOCK Lock)
{
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    PSINGLE_LIST_ENTRY first = ListHead->Next;
    PushEntryList(ListHead, ListEntry);
    KeReleaseSpinLock(Lock, old);
    return first;
}

PSINGLE_LIST_ENTRY ExInterlockedPopEntryList(PSINGLE_LIST_ENTRY ListHead, PKSPIN_LOCK Lock)
{
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    PSINGLE_LIST_ENTRY first = PopEntryList(ListHead);
    KeReleaseSpinLock(Lock, old);
    return first;
}

// ---------------------------------------------------------------- events
static void InitHeader(DISPATCHER_HEADER* header, UCHAR type, LONG state)
{
    std::lock_guard<std::mutex> hold(g_dispatcher);
    header->Type = type;
    header->Absolute = 0;
    header->Size = 0;
    header->Inserted = 0;
    header->SignalState = state;
    InitializeListHead(&header->WaitListHead);
}

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    InitHeader(&Event->Header, Type == NotificationEvent ? kNotificationEvent : kSynchronizationEvent,
        State ? 1 : 0);
}

// An event of the kernel's own, under the dispatcher lock.
[[gnu::noinline]] static LONG SetKernelEvent(PRKEVENT Event)
{
    std::lock_guard<std::mutex> hold(g_dispatcher);
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    WakeWaitersLocked(&Event->Header);
    return previous;
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    if (!CheckIrql(DISPATCH_LEVEL, "KeSetEvent"))
        return 0;
    if (IsUserEvent(Event))
        return SetUserEvent(Event, true);
    return SetKernelEvent(Event);
}

VOID KeClearEvent(PRKEVENT Event)
{
    if (IsUserEvent(Event)) {
        SetUserEvent(Event, false);
        return;
    }
    std::lock_guard<std::mutex> hold(g_dispatcher);
    Event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT Event)
{
    if (IsUserEvent(Event))
        return SetUserEvent(Event, false);
    std::lock_guard<std::mutex> hold(g_dispatcher);
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PRKEVENT Event)
{
    std::lock_guard<std::mutex> hold(g_dispatcher);
    return Event->Header.SignalState;
}

LONG KePulseEvent(PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    std::lock_guard<std::mutex> hold(g_dispatcher);
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    WakeWaitersLocked(&Event->Header);
    Event->Header.SignalState = 0;
    return previous;
}

// ---------------------------------------------------------------- mutexes
VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG)
{
    InitHeader(&Mutex->Header, kMutant, 1);
    std::lock_guard<std::mutex> hold(g_dispatcher);
    Mutex->OwnerThread = nullptr;
    Mutex->Abandoned = 0;
    Mutex->ApcDisable = 1;
    InitializeListHead(&Mutex->MutantListEntry);
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN)
{
    std::unique_lock<std::mutex> hold(g_dispatcher);
    if (Mutex->OwnerThread != CurrentThread()) {
        hold.unlock();
        char where[80];
        std::snprintf(where, sizeof where, "KeReleaseMutex: mutex %p not owned by this thread",
            static_cast<void*>(Mutex));
        kernel::ReportFault(kernel::rule::kMutexMisuse, where);
        return 0;
    }
    LONG previous = Mutex->Header.SignalState;
    if (++Mutex->Header.SignalState > 0) {
        Mutex->OwnerThread = nullptr;
        WakeWaitersLocked(&Mutex->Header);
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex)
{
    std::lock_guard<std::mutex> hold(g_dispatcher);
    return Mutex->Header.SignalState;
}

// ---------------------------------------------------------------- semaphores
VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit)
{
    InitHeader(&Semaphore->Header, kSemaphore, Count);
    std::lock_guard<std::mutex> hold(g_dispatcher);
    Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN)
{
    if (!CheckIrql(DISPATCH_LEVEL, "KeReleaseSemaphore"))
        return 0;
    std::unique_lock<std::mutex> hold(g_dispatcher);
    LONG previous = Semaphore->Header.SignalState;
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
        hold.unlock();
        char where[96];
        std::snprintf(where, sizeof where, "KeReleaseSemaphore: %p count %d + %d over limit %d",
            static_cast<void*>(Semaphore), static_cast<int>(previous), static_cast<int>(Adjustment),
            static_cast<int>(Semaphore->Limit));
        kernel::ReportFault(kernel::rule::kSemaphoreLimit, where);
        return previous;
    }
    Semaphore->Header.SignalState = previous + Adjustment;
    WakeWaitersLocked(&Semaphore->Header);
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore)
{
    std::lock_guard<std::mutex> hold(g_dispatcher);
    return Semaphore->Header.SignalState;
}

// ---------------------------------------------------------------- waits
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout)
{
    PVOID objects[1] = { Object };
    return Wait(1, objects, WaitAny, Timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
    KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout, PVOID)
{
    if (Count == 0 || Count > 64)
        return STATUS_INVALID_PARAMETER;
    return Wait(Count, Object, WaitType, Timeout, "KeWaitForMultipleObjects");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval)
{
    if (!CheckIrql(APC_LEVEL, "KeDelayExecutionThread"))
        return STATUS_UNSUCCESSFUL;
    // A private event nobody sets: the wait ends at its time-out, and the
    // deterministic scheduler sees the delay like any other timed wait.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    PVOID objects[1] = { &never };
    NTSTATUS status
        = Wait(1, objects, WaitAny, Interval != nullptr ? Interval : &zero, "KeDelayExecutionThread");
    return status == STATUS_TIMEOUT ? STATUS_SUCCESS : status;
}

PKTHREAD KeGetCurrentThread()
{
    return CurrentThread();
}
HANDLE PsGetCurrentThreadId()
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(CurrentThread()->id * 4));
}
HANDLE PsGetCurrentProcessId()
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(4));
}
KPRIORITY KeSetPriorityThread(PKTHREAD, KPRIORITY Priority)
{
    kernel::ReportGap(
        "KeSetPriorityThread (threads here have no priority: the new one is answered as the old)");
    return Priority;
}
// No APC is ever delivered to a thread here, so there is none to hold off.
VOID KeEnterCriticalRegion() { }
VOID KeLeaveCriticalRegion() { }

} // extern "C"
