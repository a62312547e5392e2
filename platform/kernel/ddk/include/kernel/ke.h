// Processor-level services: IRQL, spin locks, dispatcher objects and waits, DPCs,
// timers, interrupts, interlocked operations, doubly linked lists and time.
#pragma once

#include <kernel/ntstatus.h>

// The interlocked operations are shared with user mode (one definition for both sides).
#include <common/Interlocked.h>

// ---------------------------------------------------------------- IRQL
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
// The device mapping below ends at 2 + 1 + 23 = 26, so this is the first level above every device
// line.
#define PROFILE_LEVEL 27
#define CLOCK_LEVEL 28
#define IPI_LEVEL 29
#define POWER_LEVEL 30
#define HIGH_LEVEL 31

// Device IRQLs: a line's number maps to DISPATCH_LEVEL + 1 + (number % 24), so an
// ISR always runs above every DPC and below the clock.
#define KERNEL_DEVICE_IRQL_BASE 3

EXTERN_C_START

KIRQL KeGetCurrentIrql(VOID);
// OldIrql receives the level to hand back to KeLowerIrql. Raise and lower must nest, with the
// saved value restored by the code that raised.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
VOID KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel(VOID);

// ---------------------------------------------------------------- spin locks
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

// The queued release takes nothing but this handle, so the lock and the IRQL to return to have to
// be kept here. Give each acquisition its own handle, usually on the stack, and leave it untouched
// until the release.
typedef struct _KLOCK_QUEUE_HANDLE {
    PKSPIN_LOCK Lock;
    KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
// NewIrql is the level the matching acquire reported; passing another would leave the processor at
// the wrong IRQL after the unlock.
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// The DpcLevel pair carries no IRQL in either direction: the caller is already at DISPATCH_LEVEL
// and stays there. Do not mix one of these with the plain acquire or release, which also change
// the level.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
// Returns FALSE at once when the lock is held instead of spinning, so the result has to be tested
// before touching what the lock guards.
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
VOID KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle);

// ---------------------------------------------------------------- dispatcher objects
// Every dispatcher object starts with this header. Its state and its wait list are
// only touched under the layer's one dispatcher lock, so objects need no teardown and
// may live on a stack or in pool.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size;
    UCHAR Inserted;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

// A notification event stays signalled and releases all its waiters until it is reset; a
// synchronization event releases one waiter and resets itself. The timer types below differ in the
// same way.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// Both thread names point to the same incomplete struct, as both process names do, so they convert
// without a cast and drivers cannot reach into the fields.
typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PETHREAD;
typedef struct _KPROCESS* PEPROCESS;
typedef struct _KPROCESS* PKPROCESS;

typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PKTHREAD OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

typedef LONG KPRIORITY;
#define IO_NO_INCREMENT 0
#define IO_SERIAL_INCREMENT 2
#define IO_KEYBOARD_INCREMENT 6
#define IO_VIDEO_INCREMENT 1
#define EVENT_INCREMENT 1
#define SEMAPHORE_INCREMENT 1
#define MUTANT_INCREMENT 1

typedef enum _KWAIT_REASON {
    Executive = 0,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    WrExecutive
} KWAIT_REASON;

typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous signal state. Wait is TRUE just when the caller goes straight into a wait
// call afterwards.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
LONG KePulseEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// Timeout: null waits forever; negative is relative, positive absolute system time,
// both in 100 ns units; zero tests the state without waiting.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
    BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// Object is an array of Count pointers. With WaitAny the status tells which one ended the wait, as
// STATUS_WAIT_0 plus its index, so compare against that range and not just with zero.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
    KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout, PVOID WaitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject

// Interval follows the timeout convention above: a 1 ms delay is -10000, since 1 ms is 10000 units
// of 100 ns.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
VOID KeStallExecutionProcessor(ULONG MicroSeconds);

PKTHREAD KeGetCurrentThread(VOID);
#define PsGetCurrentThread() KeGetCurrentThread()
HANDLE PsGetCurrentThreadId(VOID);
HANDLE PsGetCurrentProcessId(VOID);
PEPROCESS IoGetCurrentProcess(VOID);
#define PsGetCurrentProcess IoGetCurrentProcess
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
VOID KeEnterCriticalRegion(VOID);
VOID KeLeaveCriticalRegion(VOID);

// ---------------------------------------------------------------- DPCs
struct _KDPC;
// The struct is declared ahead of this type because the routine takes a pointer to a KDPC, while
// KDPC itself holds a pointer to the routine.
typedef VOID KDEFERRED_ROUTINE(
    struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

// The queue links the caller's own storage through DpcListEntry, so a KDPC must stay allocated
// until its routine has started or it has been removed. There is room for one link and one pair of
// system arguments, hence one object can be queued just once at a time.
typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData; // non-null while queued
} KDPC, *PKDPC, *PRKDPC;

typedef enum _KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance } KDPC_IMPORTANCE;

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Returns FALSE when the DPC is already queued; the two new arguments are then not delivered, so
// data that must not be lost belongs in state reached through DeferredContext.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
VOID KeFlushQueuedDpcs(VOID);
VOID KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);
VOID KeSetTargetProcessorDpc(PRKDPC Dpc, CCHAR Number);

// ---------------------------------------------------------------- timers
typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime; // absolute, in the layer's interrupt time (100 ns)
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    LONG Period; // milliseconds, 0 for one shot
} KTIMER, *PKTIMER, *PRKTIMER;

VOID KeInitializeTimer(PKTIMER Timer);
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
// The two times use different units: DueTime is in 100 ns units, negative for relative, while
// Period is in milliseconds. A 50 ms periodic timer that first fires after 50 ms takes DueTime
// -500000 and Period 50.
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// ---------------------------------------------------------------- time
// The performance counter runs at 10 MHz on the layer's clock.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
// 100 ns units since 1 January 1601.
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
// Gives the 100 ns units in one tick; multiply a difference of KeQueryTickCount values by it to
// get elapsed time.
ULONG KeQueryTimeIncrement(VOID);
ULONGLONG KeQueryInterruptTime(VOID);
VOID ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime);

// ---------------------------------------------------------------- interrupts
typedef struct _KINTERRUPT* PKINTERRUPT;
// Returns TRUE when the device behind ServiceContext raised the interrupt and FALSE when it did
// not, which matters on a line shared by several devices.
typedef BOOLEAN KSERVICE_ROUTINE(PKINTERRUPT Interrupt, PVOID ServiceContext);
typedef KSERVICE_ROUTINE* PKSERVICE_ROUTINE;
typedef BOOLEAN KSYNCHRONIZE_ROUTINE(PVOID SynchronizeContext);
typedef KSYNCHRONIZE_ROUTINE* PKSYNCHRONIZE_ROUTINE;

typedef enum _KINTERRUPT_MODE { LevelSensitive, Latched } KINTERRUPT_MODE;

// Runs the routine at the interrupt's synchronization IRQL with its lock held, so it cannot
// overlap the ISR. The result is whatever the routine returns.
BOOLEAN KeSynchronizeExecution(
    PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine, PVOID SynchronizeContext);
KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt);
VOID KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql);

// ---------------------------------------------------------------- bug check
DECLSPEC_NORETURN VOID KeBugCheckEx(
    ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4);
DECLSPEC_NORETURN VOID KeBugCheck(ULONG BugCheckCode);

// ---------------------------------------------------------------- interlocked
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock);
// The insert forms return the entry that was first or last before, and null if the list was empty.
// They exclude just code that takes the same Lock, so do not mix them with the unlocked helpers
// below on one list.
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock);
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock);
PSINGLE_LIST_ENTRY ExInterlockedPushEntryList(
    PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY ListEntry, PKSPIN_LOCK Lock);
PSINGLE_LIST_ENTRY ExInterlockedPopEntryList(PSINGLE_LIST_ENTRY ListHead, PKSPIN_LOCK Lock);

EXTERN_C_END

// ---------------------------------------------------------------- interlocked bit tests
FORCEINLINE BOOLEAN InterlockedBitTestAndSet(LONG volatile* Base, LONG Bit)
{
    // Bit may exceed 31: the high part picks the LONG and the low five bits the position. Bit 37
    // gives Base + 1 and mask 1 << 5 = 0x20. The shift is unsigned because bit 31 would overflow a
    // signed 1.
    LONG mask = ((LONG)(1u << (Bit & 31)));
    // The fetch returns the value from before the OR, so the result is the bit's old state. The
    // comparison must stay: BOOLEAN has 8 bits, and a raw mask of 0x100 would be cut to 0.
    return (__atomic_fetch_or(Base + (Bit >> 5), mask, __ATOMIC_SEQ_CST) & mask) != 0;
}
FORCEINLINE BOOLEAN InterlockedBitTestAndReset(LONG volatile* Base, LONG Bit)
{
    LONG mask = ((LONG)(1u << (Bit & 31)));
    // ANDing with the inverted mask clears this one bit and keeps the other 31; the answer is
    // again the state before the change.
    return (__atomic_fetch_and(Base + (Bit >> 5), ~mask, __ATOMIC_SEQ_CST) & mask) != 0;
}
FORCEINLINE BOOLEAN InterlockedBitTestAndSet64(LONG64 volatile* Base, LONG64 Bit)
{
    // The same split with 64-bit words: bit 70 gives Base + 1 and mask 1 << 6 = 0x40. The constant
    // must be 64 bits wide for positions from 32 up.
    LONG64 mask = ((LONG64)(1ull << (Bit & 63)));
    return (__atomic_fetch_or(Base + (Bit >> 6), mask, __ATOMIC_SEQ_CST) & mask) != 0;
}
FORCEINLINE BOOLEAN InterlockedBitTestAndReset64(LONG64 volatile* Base, LONG64 Bit)
{
    LONG64 mask = ((LONG64)(1ull << (Bit & 63)));
    return (__atomic_fetch_and(Base + (Bit >> 6), ~mask, __ATOMIC_SEQ_CST) & mask) != 0;
}

// ---------------------------------------------------------------- memory barrier
// A full fence: loads and stores before it, register accesses included, complete
// before any after it, on this processor and as other processors see them. The thread
// sanitizer refuses a bare fence; there a locked exchange (a full fence on x86) stands
// in for it.
#if defined(__SANITIZE_THREAD__)
#define KE_BARRIER_BY_EXCHANGE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test sits in an inner #if because a compiler without __has_feature could not parse
// the call, even behind a defined() in the same condition.
#define KE_BARRIER_BY_EXCHANGE 1
#endif
#endif
FORCEINLINE VOID KeMemoryBarrier(VOID)
{
#ifdef KE_BARRIER_BY_EXCHANGE
    LONG volatile barrier = 0;
    (void)__atomic_exchange_n(&barrier, 0, __ATOMIC_SEQ_CST);
    // The exchange touches nothing but a local, so the memory clobber tells the compiler not to
    // carry other loads and stores across this point or keep their values in registers.
    __asm__ __volatile__("" ::: "memory");
#else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

// ---------------------------------------------------------------- list helpers
FORCEINLINE VOID InitializeListHead(PLIST_ENTRY ListHead)
{
    // An empty list is a head linked to itself, never null pointers. A zeroed head is therefore
    // not a valid list, and IsListEmpty would call it non-empty.
    ListHead->Flink = ListHead->Blink = ListHead;
}
FORCEINLINE BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead)
{
    return ListHead->Flink == ListHead;
}
FORCEINLINE BOOLEAN RemoveEntryList(PLIST_ENTRY Entry)
{
    // Both neighbours are read first and then joined. The entry keeps its old links, so removing
    // it a second time would write through stale pointers.
    PLIST_ENTRY flink = Entry->Flink;
    PLIST_ENTRY blink = Entry->Blink;
    blink->Flink = flink;
    flink->Blink = blink;
    // The neighbours are the same node when nothing but the head is left, so TRUE means the list
    // has become empty.
    return flink == blink;
}
FORCEINLINE PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead)
{
    // On an empty list this is the head itself, which is then returned as if it were an entry.
    // Check IsListEmpty first; there is no null result.
    PLIST_ENTRY entry = ListHead->Flink;
    RemoveEntryList(entry);
    return entry;
}
FORCEINLINE PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead)
{
    PLIST_ENTRY entry = ListHead->Blink;
    RemoveEntryList(entry);
    return entry;
}
FORCEINLINE VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    // On an empty list the old tail is the head itself, so the same four stores work without a
    // special case. None of these helpers takes a lock.
    PLIST_ENTRY blink = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = blink;
    blink->Flink = Entry;
    ListHead->Blink = Entry;
}
FORCEINLINE VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry)
{
    PLIST_ENTRY flink = ListHead->Flink;
    Entry->Flink = flink;
    Entry->Blink = ListHead;
    flink->Blink = Entry;
    ListHead->Flink = Entry;
}
FORCEINLINE VOID PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry)
{
    // The new entry must take over the old first one before the head is changed, or the rest of
    // the list would be lost.
    Entry->Next = ListHead->Next;
    ListHead->Next = Entry;
}
FORCEINLINE PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead)
{
    PSINGLE_LIST_ENTRY first = ListHead->Next;
    // An empty list yields null and leaves the head alone. The popped entry's Next still points
    // into the list.
    if (first != NULL)
        ListHead->Next = first->Next;
    return first;
}
