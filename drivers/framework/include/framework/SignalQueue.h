// Signal delivery to user mode: a queue of signal records per registered user event,
// posted by DPCs and popped by requests, and the board's table of queues: 65 unless
// its family says more (at most 257).
#pragma once

#include <framework/ObjectTable.h>

namespace fw {

// One queued signal; user mode sees signal, value and extra.
struct SignalRecord {
    LIST_ENTRY links;
    ULONG signal;
    ULONG value;
    ULONG extra;
};
// The record pool's entries hold a record: 32 bytes on 32-bit builds, as here.
inline constexpr ULONG kSignalRecordSize = 32;
static_assert(sizeof(SignalRecord) <= kSignalRecordSize, "a signal record outgrew the pool's entries");

class CSignalQueue : public CTableObject {
public:
    static constexpr ULONG kSignals = 20;

    // Null when out of pool.
    static CSignalQueue* Make(ULONG owner);

    // Binds the user's event (a referenced object, released with the queue).
    void BindEvent(PKEVENT event);
    // Queues {signal, value, extra} and sets the event; false, queueing nothing,
    // without an event, for a signal of 20 or more, or when the signal already has
    // its limit pending (2; 78 for signal 17). Up to DISPATCH_LEVEL.
    bool Post(ULONG signal, ULONG value, ULONG extra);
    // Takes the oldest record; false when empty. Up to DISPATCH_LEVEL.
    bool Pop(ULONG* signal, ULONG* value, ULONG* extra);
    // Drops every record.
    void Flush();

    static ULONG PendingLimit(ULONG signal) { return signal == 17 ? 78 : 2; }

protected:
    explicit CSignalQueue(ULONG owner);
    // Drops the records, the event reference and the record pool.
    ~CSignalQueue() override;

private:
    KSPIN_LOCK lock_;
    ULONG pending_[kSignals] = {};
    PKEVENT event_ = nullptr;
    LIST_ENTRY records_;
    // Records popped or flushed, kept for the next posts under the queue's lock: the
    // hot road (a post a frame at DISPATCH_LEVEL, a pop) touches no other lock once
    // the queue has warmed up. They go back to the record pool with the queue.
    LIST_ENTRY spare_;
    NPAGED_LOOKASIDE_LIST pool_;
};

// The most signal queues a family's board may keep, and the number most keep.
inline constexpr ULONG kSignalQueuesMost = 257;
inline constexpr ULONG kSignalQueuesDefault = 65;
using CSignalQueueTable = CSlotTable<kSignalQueuesMost>;

} // namespace fw
