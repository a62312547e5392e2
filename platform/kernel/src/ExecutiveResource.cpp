// ERESOURCE: a reader/writer lock, recursive for its owners. The owners and waiter
// counts live in a private record under a short host lock; waiters sleep on
// dispatcher objects, so the deterministic scheduler sees them as any kernel wait.
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Internal.h"

namespace {

struct Owner {
    ERESOURCE_THREAD thread;
    ULONG count;
};

struct ResourceRecord {
    std::mutex lock;
    bool exclusive = false; // owners holds one thread, which has it exclusively
    std::vector<Owner> owners; // lock
    ULONG exclusiveWaiters = 0; // lock
    ULONG sharedWaiters = 0; // lock
    KEVENT exclusiveWake; // synchronization: one exclusive waiter tries again
    KSEMAPHORE sharedWake; // one count per shared waiter let through
};

ResourceRecord* RecordOf(PERESOURCE resource, const char* call)
{
    auto* record = static_cast<ResourceRecord*>(resource != nullptr ? resource->Record : nullptr);
    if (record == nullptr)
        kernel::ReportFault(
            kernel::rule::kBadArgument, std::string(call) + " on a resource never initialized");
    return record;
}

Owner* Find(ResourceRecord& record, ERESOURCE_THREAD thread)
{
    auto it = std::find_if(record.owners.begin(), record.owners.end(),
        [thread](const Owner& owner) { return owner.thread == thread; });
    return it == record.owners.end() ? nullptr : &*it;
}

void Publish(PERESOURCE resource, const ResourceRecord& record)
{
    resource->ActiveCount = static_cast<SHORT>(record.owners.size());
}

// Lets the next waiters try once the resource is free: an exclusive waiter first,
// otherwise every shared one. Called under the record's lock.
void WakeLocked(ResourceRecord& record)
{
    if (!record.owners.empty())
        return;
    if (record.exclusiveWaiters > 0)
        KeSetEvent(&record.exclusiveWake, IO_NO_INCREMENT, FALSE);
    else if (record.sharedWaiters > 0)
        KeReleaseSemaphore(
            &record.sharedWake, IO_NO_INCREMENT, static_cast<LONG>(record.sharedWaiters), FALSE);
}

// `grant` decides under the lock whether the calling thread may take the resource now.
template <class Grant>
BOOLEAN Acquire(PERESOURCE resource, bool exclusive, BOOLEAN wait, const char* call, Grant grant)
{
    if (!kernel::detail::CheckIrql(APC_LEVEL, call))
        return FALSE;
    ResourceRecord* record = RecordOf(resource, call);
    if (record == nullptr)
        return FALSE;
    ERESOURCE_THREAD self = ExGetCurrentResourceThread();
    std::unique_lock<std::mutex> hold(record->lock);
    for (;;) {
        if (Owner* owner = Find(*record, self)) {
            if (exclusive && !record->exclusive) {
                // Shared to exclusive by the same thread waits for itself on the platform.
                hold.unlock();
                kernel::ReportFault(kernel::rule::kMutexMisuse,
                    std::string(call) + " by a thread that holds the resource shared");
                return FALSE;
            }
            owner->count++;
            return TRUE;
        }
        if (grant(*record)) {
            record->exclusive = exclusive;
            record->owners.push_back({ self, 1 });
            Publish(resource, *record);
            return TRUE;
        }
        if (!wait)
            return FALSE;
        resource->ContentionCount++;
        ULONG& waiters = exclusive ? record->exclusiveWaiters : record->sharedWaiters;
        ++waiters;
        hold.unlock();
        KeWaitForSingleObject(exclusive ? static_cast<PVOID>(&record->exclusiveWake) : &record->sharedWake,
            Executive, KernelMode, FALSE, nullptr);
        hold.lock();
        --waiters;
    }
}

void Release(PERESOURCE resource, ERESOURCE_THREAD thread, const char* call)
{
    if (!kernel::detail::CheckIrql(DISPATCH_LEVEL, call))
        return;
    ResourceRecord* record = RecordOf(resource, call);
    if (record == nullptr)
        return;
    std::unique_lock<std::mutex> hold(record->lock);
    Owner* owner = Find(*record, thread);
    if (owner == nullptr) {
        hold.unlock();
        kernel::ReportFault(
            kernel::rule::kMutexMisuse, std::string(call) + " of a resource the thread does not hold");
        return;
    }
    if (--owner->count == 0) {
        record->owners.erase(record->owners.begin() + (owner - record->owners.data()));
        if (record->owners.empty())
            record->exclusive = false;
        Publish(resource, *record);
        WakeLocked(*record);
    }
}

} // namespace

extern "C" {

ERESOURCE_THREAD ExGetCurrentResourceThread()
{
    return reinterpret_cast<ERESOURCE_THREAD>(KeGetCurrentThread());
}

NTSTATUS ExInitializeResourceLite(PERESOURCE Resource)
{
    auto* record = new ResourceRecord();
    KeInitializeEvent(&record->exclusiveWake, SynchronizationEvent, FALSE);
    KeInitializeSemaphore(&record->sharedWake, 0, MAXLONG);
    Resource->Record = record;
    Resource->ActiveCount = 0;
    Resource->Flag = 0;
    Resource->ContentionCount = 0;
    return STATUS_SUCCESS;
}

NTSTATUS ExDeleteResourceLite(PERESOURCE Resource)
{
    ResourceRecord* record = RecordOf(Resource, "ExDeleteResourceLite");
    if (record == nullptr)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(record->lock);
        if (!record->owners.empty() || record->exclusiveWaiters + record->sharedWaiters > 0) {
            kernel::ReportFault(
                kernel::rule::kMutexMisuse, "ExDeleteResourceLite of a resource still held or waited for");
            return STATUS_INVALID_PARAMETER;
        }
    }
    delete record;
    Resource->Record = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS ExReinitializeResourceLite(PERESOURCE Resource)
{
    NTSTATUS status = ExDeleteResourceLite(Resource);
    return NT_SUCCESS(status) ? ExInitializeResourceLite(Resource) : status;
}

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait)
{
    return Acquire(Resource, true, Wait, "ExAcquireResourceExclusiveLite",
        [](const ResourceRecord& record) { return record.owners.empty(); });
}

// Shared while nobody holds it exclusively and no writer is waiting for it.
BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait)
{
    return Acquire(Resource, false, Wait, "ExAcquireResourceSharedLite",
        [](const ResourceRecord& record) { return !record.exclusive && record.exclusiveWaiters == 0; });
}

// Shared whenever nobody holds it exclusively, ahead of waiting writers.
BOOLEAN ExAcquireSharedStarveExclusive(PERESOURCE Resource, BOOLEAN Wait)
{
    return Acquire(Resource, false, Wait, "ExAcquireSharedStarveExclusive",
        [](const ResourceRecord& record) { return !record.exclusive; });
}

VOID ExReleaseResourceLite(PERESOURCE Resource)
{
    Release(Resource, ExGetCurrentResourceThread(), "ExReleaseResourceLite");
}

VOID ExReleaseResourceForThreadLite(PERESOURCE Resource, ERESOURCE_THREAD ResourceThreadId)
{
    Release(Resource, ResourceThreadId, "ExReleaseResourceForThreadLite");
}

VOID ExConvertExclusiveToSharedLite(PERESOURCE Resource)
{
    ResourceRecord* record = RecordOf(Resource, "ExConvertExclusiveToSharedLite");
    if (record == nullptr)
        return;
    std::unique_lock<std::mutex> hold(record->lock);
    if (!record->exclusive || Find(*record, ExGetCurrentResourceThread()) == nullptr) {
        hold.unlock();
        kernel::ReportFault(
            kernel::rule::kMutexMisuse, "ExConvertExclusiveToSharedLite without exclusive ownership");
        return;
    }
    record->exclusive = false;
    // Readers held back only by the writer may join now, unless another writer waits.
    if (record->exclusiveWaiters == 0 && record->sharedWaiters > 0)
        KeReleaseSemaphore(
            &record->sharedWake, IO_NO_INCREMENT, static_cast<LONG>(record->sharedWaiters), FALSE);
}

BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE Resource)
{
    ResourceRecord* record = RecordOf(Resource, "ExIsResourceAcquiredExclusiveLite");
    if (record == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> hold(record->lock);
    return record->exclusive && Find(*record, ExGetCurrentResourceThread()) != nullptr;
}

// How many times the calling thread holds it, shared or exclusive; 0 when it does not.
ULONG ExIsResourceAcquiredSharedLite(PERESOURCE Resource)
{
    ResourceRecord* record = RecordOf(Resource, "ExIsResourceAcquiredSharedLite");
    if (record == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(record->lock);
    const Owner* owner = Find(*record, ExGetCurrentResourceThread());
    return owner != nullptr ? owner->count : 0;
}

ULONG ExGetExclusiveWaiterCount(PERESOURCE Resource)
{
    ResourceRecord* record = RecordOf(Resource, "ExGetExclusiveWaiterCount");
    if (record == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(record->lock);
    return record->exclusiveWaiters;
}

ULONG ExGetSharedWaiterCount(PERESOURCE Resource)
{
    ResourceRecord* record = RecordOf(Resource, "ExGetSharedWaiterCount");
    if (record == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(record->lock);
    return record->sharedWaiters;
}

} // extern "C"
