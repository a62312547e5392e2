// Fast mutexes, guarded mutexes and ERESOURCE as drivers use them: who may hold them,
// what they refuse, and a waiter let in once the holder lets go.
#include <gtest/gtest.h>

#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>
#include <win32/Clock.h>

namespace kernel::test {
namespace {

// Exercises the executive locks from the test's own thread, with system threads as rivals. Start
// launches a rival and returns once it has blocked or ended, so the test can inspect the lock
// while it is contended; the test then lets go, and Join waits for the rival to end. TakeAndLeave
// and TryResource are the rivals' bodies, each reporting through a small struct on the test's
// stack, so a test must join before that struct goes. Misuse is provoked under a FaultRecorder and
// counted by rule.
class ExecutiveLocks : public ::testing::Test {
protected:
    // Runs `routine(context)` on a system thread and waits until it has blocked or ended.
    HANDLE Start(PKSTART_ROUTINE routine, PVOID context)
    {
        HANDLE thread = nullptr;
        EXPECT_EQ(
            PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, context),
            STATUS_SUCCESS);
        // Callers check the lock right after Start returns, so the new thread must have reached
        // its wait by then.
        Pump();
        return thread;
    }
    void Join(HANDLE thread)
    {
        // The wait takes an object pointer, not a handle, so the handle is turned into a reference
        // first; both are given back at the end. There is no timeout: a thread still blocked on a
        // lock the caller holds would never be joined.
        PVOID object = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, nullptr, KernelMode, &object, nullptr),
            STATUS_SUCCESS);
        EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        ObDereferenceObject(object);
        ZwClose(thread);
    }

    // Declared before the scope built from it, so that it is also destroyed after that scope.
    win32::VirtualClock clock;
    win32::ScopedClock scoped { clock };
};

TEST_F(ExecutiveLocks, FastMutexRaisesToApcLevelAndRefusesItsOwnerTwice)
{
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    // The mutex is not recursive: even its owner gets FALSE here, without blocking.
    EXPECT_FALSE(ExTryToAcquireFastMutex(&mutex));
    {
        FaultRecorder recorder;
        ExAcquireFastMutex(&mutex); // would hang the thread for good on the platform
        // The refused call comes back without touching the IRQL or the ownership, so the single
        // release below is enough to return to PASSIVE_LEVEL.
        EXPECT_EQ(recorder.Count(rule::kMutexMisuse), 1u);
        EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    }
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    {
        FaultRecorder recorder;
        KIRQL old;
        // At APC_LEVEL the release breaks no IRQL rule, which leaves the missing ownership as the
        // one thing to report.
        KeRaiseIrql(APC_LEVEL, &old);
        ExReleaseFastMutex(&mutex); // not held
        KeLowerIrql(old);
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ExAcquireFastMutex(&mutex); // above APC_LEVEL
        KeLowerIrql(old);
        // Two wrong calls, one fault under each rule: neither is reported twice or under the
        // other's rule.
        EXPECT_EQ(recorder.Count(rule::kMutexMisuse), 1u);
        EXPECT_EQ(recorder.Count(rule::kIrqlTooHigh), 1u);
    }
    // Succeeds only if the acquire refused at DISPATCH_LEVEL did not take the mutex after all.
    EXPECT_TRUE(ExTryToAcquireFastMutex(&mutex));
    ExReleaseFastMutex(&mutex);
}

// `guarded` picks the family of calls; `entered` stays 0 until the thread has got through the
// lock.
struct Contender {
    PFAST_MUTEX mutex;
    bool guarded;
    LONG entered;
};

VOID TakeAndLeave(PVOID context)
{
    auto* contender = static_cast<Contender*>(context);
    if (contender->guarded)
        KeAcquireGuardedMutex(contender->mutex);
    else
        ExAcquireFastMutex(contender->mutex);
    // Counted only while holding the mutex, so a count of 0 seen by the test means the thread is
    // still waiting.
    InterlockedIncrement(&contender->entered);
    if (contender->guarded)
        KeReleaseGuardedMutex(contender->mutex);
    else
        ExReleaseFastMutex(contender->mutex);
    // Ending the thread signals its object, which is what Join waits for.
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(ExecutiveLocks, WaiterGetsTheMutexOnlyOnceTheHolderReleasesIt)
{
    for (bool guarded : { false, true }) {
        // Both rounds use the same structure: the guarded calls accept a FAST_MUTEX too.
        FAST_MUTEX mutex;
        ExInitializeFastMutex(&mutex);
        Contender contender { &mutex, guarded, 0 };
        // The unsafe form leaves this thread at PASSIVE_LEVEL, where it may start a thread.
        KeEnterCriticalRegion();
        // The unsafe acquire does not block APCs itself but relies on the critical region entered
        // above, so the region must outlast the release.
        if (guarded)
            KeAcquireGuardedMutex(&mutex);
        else
            ExAcquireFastMutexUnsafe(&mutex);
        HANDLE thread = Start(TakeAndLeave, &contender);
        EXPECT_EQ(contender.entered, 0) << guarded;
        // One thread had to wait, so the contention count went from 0 to 1.
        EXPECT_EQ(mutex.Contention, 1u);
        if (guarded)
            KeReleaseGuardedMutex(&mutex);
        else
            ExReleaseFastMutexUnsafe(&mutex);
        KeLeaveCriticalRegion();
        Join(thread);
        EXPECT_EQ(contender.entered, 1) << guarded;
        // Count is 1 when the mutex is free, so the waiter's release left nothing behind.
        EXPECT_EQ(mutex.Count, 1);
    }
}

TEST_F(ExecutiveLocks, GuardedMutexStaysAtItsIrqlAndRefusesAnotherThreadsRelease)
{
    KGUARDED_MUTEX mutex;
    KeInitializeGuardedMutex(&mutex);
    KeAcquireGuardedMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_FALSE(KeTryToAcquireGuardedMutex(&mutex));
    KeReleaseGuardedMutex(&mutex);
    // The mutex is already free, so this thread no longer owns it and the second release is one
    // misuse.
    FaultRecorder recorder;
    KeReleaseGuardedMutex(&mutex);
    EXPECT_EQ(recorder.Count(rule::kMutexMisuse), 1u);
}

TEST_F(ExecutiveLocks, ResourceSharesReadersRecursesOwnersAndRefusesUpgrades)
{
    ERESOURCE resource;
    ASSERT_EQ(ExInitializeResourceLite(&resource), STATUS_SUCCESS);
    // Resource calls need normal kernel APCs held off for as long as the resource is owned, hence
    // one region around the whole test.
    KeEnterCriticalRegion();
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, TRUE));
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, TRUE));
    // The answer is this thread's own hold count: two shared acquisitions make 2, and each needs
    // its own release.
    EXPECT_EQ(ExIsResourceAcquiredSharedLite(&resource), 2u);
    EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&resource));
    {
        FaultRecorder recorder;
        EXPECT_FALSE(ExAcquireResourceExclusiveLite(&resource, TRUE)); // waits for itself on the platform
        EXPECT_EQ(recorder.Count(rule::kMutexMisuse), 1u);
    }
    ExReleaseResourceLite(&resource);
    ExReleaseResourceLite(&resource);
    EXPECT_EQ(ExIsResourceAcquiredSharedLite(&resource), 0u);

    EXPECT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, TRUE)); // an exclusive owner may also read
    EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&resource));
    // One exclusive and one shared acquisition by the same owner count together as 2.
    EXPECT_EQ(ExIsResourceAcquiredSharedLite(&resource), 2u);
    ExReleaseResourceLite(&resource);
    // The release above left one exclusive hold. Converting it keeps that hold as a shared one, so
    // a single release then frees the resource and the next is a fault.
    ExConvertExclusiveToSharedLite(&resource);
    EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&resource));
    ExReleaseResourceLite(&resource);
    {
        FaultRecorder recorder;
        ExReleaseResourceLite(&resource);
        EXPECT_EQ(recorder.Count(rule::kMutexMisuse), 1u);
    }
    KeLeaveCriticalRegion();
    EXPECT_EQ(ExDeleteResourceLite(&resource), STATUS_SUCCESS);
}

// Serves for writers too, when `exclusive` is set. `result` is 0 until the acquire returns, then 1
// if granted or -1 if refused.
struct Reader {
    PERESOURCE resource;
    BOOLEAN exclusive;
    BOOLEAN wait;
    LONG result;
};

VOID TryResource(PVOID context)
{
    auto* reader = static_cast<Reader*>(context);
    KeEnterCriticalRegion();
    BOOLEAN got = reader->exclusive ? ExAcquireResourceExclusiveLite(reader->resource, reader->wait)
                                    : ExAcquireResourceSharedLite(reader->resource, reader->wait);
    InterlockedExchange(&reader->result, got ? 1 : -1);
    if (got)
        ExReleaseResourceLite(reader->resource);
    KeLeaveCriticalRegion();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(ExecutiveLocks, ResourceKeepsWritersAloneAndReadersBehindAWaitingWriter)
{
    ERESOURCE resource;
    ExInitializeResourceLite(&resource);
    KeEnterCriticalRegion();
    ExAcquireResourceSharedLite(&resource, TRUE);

    // Another reader joins at once; a writer waits; a reader arriving after it waits too.
    Reader early { &resource, FALSE, FALSE, 0 };
    Join(Start(TryResource, &early));
    EXPECT_EQ(early.result, 1);
    Reader writer { &resource, TRUE, TRUE, 0 };
    // Not joined yet: the writer stays blocked until this thread gives up its shared hold.
    HANDLE writerThread = Start(TryResource, &writer);
    EXPECT_EQ(writer.result, 0);
    EXPECT_EQ(ExGetExclusiveWaiterCount(&resource), 1u);
    // With `wait` FALSE, being held behind the writer shows as a refusal (-1) instead of a blocked
    // thread.
    Reader late { &resource, FALSE, FALSE, 0 };
    Join(Start(TryResource, &late));
    EXPECT_EQ(late.result, -1);
    EXPECT_TRUE(ExAcquireSharedStarveExclusive(&resource, FALSE)); // ahead of the writer
    ExReleaseResourceLite(&resource);

    // Ends the hold taken at the start, the last one in the writer's way.
    ExReleaseResourceLite(&resource);
    Join(writerThread);
    EXPECT_EQ(writer.result, 1);
    KeLeaveCriticalRegion();
    EXPECT_EQ(ExDeleteResourceLite(&resource), STATUS_SUCCESS);
}

} // namespace
} // namespace kernel::test
