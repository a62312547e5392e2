// Signal queues: records from a per-queue pool, per-signal limits, the user's event.
#include <framework/SignalQueue.h>

namespace fw {

// Returns null when the pool has no room. The queue is built in place in that block, with the
// owner passed to the table object.
CSignalQueue* CSignalQueue::Make(ULONG owner)
{
    void* block = AllocatePool(sizeof(CSignalQueue), false);
    return block == nullptr ? nullptr : new (block) CSignalQueue(owner);
}

CSignalQueue::CSignalQueue(ULONG owner)
    : CTableObject(owner)
{
    KeInitializeSpinLock(&lock_);
    InitializeListHead(&records_);
    InitializeListHead(&spare_);
    ExInitializeNPagedLookasideList(&pool_, nullptr, nullptr, 0, kSignalRecordSize, kSignalRecordPoolTag, 0);
}

// Flush moves the queued records to the spare list, so one loop returns them all. The lookaside
// list is deleted last because those records go back to it.
CSignalQueue::~CSignalQueue()
{
    Flush();
    while (!IsListEmpty(&spare_))
        ExFreeToNPagedLookasideList(&pool_, CONTAINING_RECORD(RemoveHeadList(&spare_), SignalRecord, links));
    if (event_ != nullptr)
        ObDereferenceObject(event_);
    ExDeleteNPagedLookasideList(&pool_);
}

// The queue takes over the caller's reference to the event and drops it in the destructor. Until
// an event is bound, Post refuses every signal.
void CSignalQueue::BindEvent(PKEVENT event)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    event_ = event;
    KeReleaseSpinLock(&lock_, old);
}

// Returns false when no event is bound, the signal is out of range, its limit is reached or no
// record can be had. The range test comes before pending_ is indexed.
bool CSignalQueue::Post(ULONG signal, ULONG value, ULONG extra)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    bool queued = false;
    if (event_ != nullptr && signal < kSignals && pending_[signal] < PendingLimit(signal)) {
        // Records that Pop or Flush put aside are used again before the lookaside list is asked
        // for a new one.
        auto* record = IsListEmpty(&spare_)
            ? static_cast<SignalRecord*>(ExAllocateFromNPagedLookasideList(&pool_))
            : CONTAINING_RECORD(RemoveHeadList(&spare_), SignalRecord, links);
        if (record != nullptr) {
            record->signal = signal;
            record->value = value;
            record->extra = extra;
            InsertTailList(&records_, &record->links);
            ++pending_[signal];
            KeSetEvent(event_, IO_NO_INCREMENT, FALSE);
            queued = true;
        }
    }
    KeReleaseSpinLock(&lock_, old);
    return queued;
}

// Takes the oldest record and lowers its signal's count, which makes room under the limit for
// another post. With an empty queue the outputs stay as they were.
bool CSignalQueue::Pop(ULONG* signal, ULONG* value, ULONG* extra)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    SignalRecord* record = nullptr;
    if (!IsListEmpty(&records_)) {
        record = CONTAINING_RECORD(RemoveHeadList(&records_), SignalRecord, links);
        --pending_[record->signal];
        *signal = record->signal;
        *value = record->value;
        *extra = record->extra;
        InsertHeadList(&spare_, &record->links);
    }
    KeReleaseSpinLock(&lock_, old);
    return record != nullptr;
}

// Records are kept as spares, not freed. The counts are zeroed in the same hold of the lock, so
// they still match the empty list.
void CSignalQueue::Flush()
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    while (!IsListEmpty(&records_))
        InsertHeadList(&spare_, RemoveHeadList(&records_));
    for (ULONG& count : pending_)
        count = 0;
    KeReleaseSpinLock(&lock_, old);
}

} // namespace fw
