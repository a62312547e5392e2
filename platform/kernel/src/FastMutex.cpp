// Fast mutexes and guarded mutexes: one owner at a time, never recursive; a waiter
// sleeps on the mutex's synchronization event.
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <string>

#include "Internal.h"

namespace {

// Takes the mutex for the calling thread; false when a try finds it held, or (after
// the fault) when a waiting thread already owns it, which on the platform hangs that
// thread for good.
bool Take(PFAST_MUTEX mutex, bool wait, const char* call)
{
    PKTHREAD self = KeGetCurrentThread();
    if (wait && __atomic_load_n(&mutex->Owner, __ATOMIC_ACQUIRE) == self) {
        kernel::ReportFault(kernel::rule::kMutexMisuse, std::string(call) + " by the thread that holds it");
        return false;
    }
    if (!wait) {
        LONG free = 1;
        if (!__atomic_compare_exchange_n(&mutex->Count, &free, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return false;
    } else if (InterlockedDecrement(&mutex->Count) != 0) {
        InterlockedIncrement(reinterpret_cast<LONG*>(&mutex->Contention));
        KeWaitForSingleObject(&mutex->Event, Executive, KernelMode, FALSE, nullptr);
    }
    __atomic_store_n(&mutex->Owner, self, __ATOMIC_RELEASE);
    return true;
}

// Gives the mutex up; false (after the fault) when the caller does not own it.
bool Give(PFAST_MUTEX mutex, const char* call)
{
    if (__atomic_load_n(&mutex->Owner, __ATOMIC_ACQUIRE) != KeGetCurrentThread()) {
        kernel::ReportFault(
            kernel::rule::kMutexMisuse, std::string(call) + " by a thread that does not hold it");
        return false;
    }
    __atomic_store_n(&mutex->Owner, nullptr, __ATOMIC_RELEASE);
    if (InterlockedIncrement(&mutex->Count) != 1)
        KeSetEvent(&mutex->Event, IO_NO_INCREMENT, FALSE);
    return true;
}

} // namespace

extern "C" {

VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex)
{
    FastMutex->Count = 1;
    FastMutex->Owner = nullptr;
    FastMutex->Contention = 0;
    FastMutex->OldIrql = 0;
    KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, FALSE);
}

VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex)
{
    if (!kernel::detail::CheckIrql(APC_LEVEL, "ExAcquireFastMutex"))
        return;
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    if (!Take(FastMutex, true, "ExAcquireFastMutex")) {
        KeLowerIrql(old);
        return;
    }
    FastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex)
{
    if (!kernel::detail::CheckIrql(APC_LEVEL, "ExTryToAcquireFastMutex"))
        return FALSE;
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    if (!Take(FastMutex, false, "ExTryToAcquireFastMutex")) {
        KeLowerIrql(old);
        return FALSE;
    }
    FastMutex->OldIrql = old;
    return TRUE;
}

VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex)
{
    if (KeGetCurrentIrql() != APC_LEVEL) {
        kernel::ReportFault(kernel::rule::kIrqlTooHigh,
            "ExReleaseFastMutex at IRQL " + std::to_string(KeGetCurrentIrql()) + " (must be APC_LEVEL)");
        return;
    }
    KIRQL old = static_cast<KIRQL>(FastMutex->OldIrql);
    if (Give(FastMutex, "ExReleaseFastMutex"))
        KeLowerIrql(old);
}

VOID ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex)
{
    if (kernel::detail::CheckIrql(APC_LEVEL, "ExAcquireFastMutexUnsafe"))
        Take(FastMutex, true, "ExAcquireFastMutexUnsafe");
}

VOID ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex)
{
    Give(FastMutex, "ExReleaseFastMutexUnsafe");
}

VOID KeInitializeGuardedMutex(PKGUARDED_MUTEX Mutex)
{
    ExInitializeFastMutex(Mutex);
}

VOID KeAcquireGuardedMutex(PKGUARDED_MUTEX Mutex)
{
    if (!kernel::detail::CheckIrql(APC_LEVEL, "KeAcquireGuardedMutex"))
        return;
    KeEnterGuardedRegion();
    if (!Take(Mutex, true, "KeAcquireGuardedMutex"))
        KeLeaveGuardedRegion();
}

BOOLEAN KeTryToAcquireGuardedMutex(PKGUARDED_MUTEX Mutex)
{
    if (!kernel::detail::CheckIrql(APC_LEVEL, "KeTryToAcquireGuardedMutex"))
        return FALSE;
    KeEnterGuardedRegion();
    if (Take(Mutex, false, "KeTryToAcquireGuardedMutex"))
        return TRUE;
    KeLeaveGuardedRegion();
    return FALSE;
}

VOID KeReleaseGuardedMutex(PKGUARDED_MUTEX Mutex)
{
    if (!kernel::detail::CheckIrql(APC_LEVEL, "KeReleaseGuardedMutex"))
        return;
    if (Give(Mutex, "KeReleaseGuardedMutex"))
        KeLeaveGuardedRegion();
}

// No APCs are delivered to the layer's threads, so a guarded region has nothing to hold off.
VOID KeEnterGuardedRegion() { }
VOID KeLeaveGuardedRegion() { }

} // extern "C"
