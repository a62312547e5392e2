// The signal requests: register and release a user event's queue, pop a record,
// check a queue, and post signals from user mode.
#include <framework/BoardDevice.h>

namespace fw {

using namespace lumaproto;

namespace {

// The queue comes back with a reference that the caller must release, or null if the index yields
// none.
CSignalQueue* QueueAt(CBoardDevice* board, ULONG index)
{
    return static_cast<CSignalQueue*>(board->SignalQueues().Reference(index));
}

} // namespace

// The queue enters the table before its event is known, and Post refuses signals until BindEvent.
// The index is written to the output only once the event is bound.
NTSTATUS IoctlRegisterEvent(CBoardDevice* board, PVOID* owner, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    RegisterEventIn request;
    RtlCopyMemory(&request, in, sizeof request);
    CSignalQueue* queue = CSignalQueue::Make(OwnerOf(owner));
    if (queue == nullptr)
        return board->Family().queueNoPool;
    // The request keeps its own reference: once the queue is in the table another
    // handle may release its index at any moment.
    queue->AddRef();
    const LONG index = board->SignalQueues().Add(queue);
    // The queue isn't in the table, so both references, the one from its creation and the one from
    // AddRef, are dropped here.
    if (index < 0) {
        queue->Release();
        queue->Release();
        return STATUS_UNSUCCESSFUL;
    }
    PVOID event = nullptr;
    // The handle is resolved in the calling process with user-mode access checks, and the type
    // argument rejects handles that aren't events. On success the reference passes to the queue.
    NTSTATUS status
        = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(request.event)),
            STANDARD_RIGHTS_ALL, *ExEventObjectType, UserMode, &event, nullptr);
    if (NT_SUCCESS(status)) {
        queue->BindEvent(static_cast<PKEVENT>(event));
        const ULONG answer = static_cast<ULONG>(index);
        RtlCopyMemory(out, &answer, sizeof answer);
    } else {
        // The client never learns this index: the slot goes with the request.
        board->SignalQueues().Remove(static_cast<ULONG>(index), queue);
    }
    queue->Release();
    return status;
}

NTSTATUS IoctlReleaseEvent(CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID, ULONG, IoctlIrp&)
{
    const ULONG index = ReadLayout<IndexIn>(in).index;
    CSignalQueue* queue = QueueAt(board, index);
    if (queue == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Emptied explicitly, because another holder's reference may keep the queue alive after it
    // leaves the table. The reference from QueueAt goes last, as Remove still needs the pointer.
    queue->Flush();
    board->SignalQueues().Remove(index, queue);
    queue->Release();
    return STATUS_SUCCESS;
}

NTSTATUS IoctlPopSignal(CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    // Pop leaves these values alone when the queue is empty, so the client then gets success with
    // three fields of 0xFFFFFFFF. Only an index without a queue makes the request fail.
    SignalRecordOut record { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF };
    const bool found
        = board->SignalQueues().WithObject(ReadLayout<IndexIn>(in).index, [&](CTableObject* queue) {
              static_cast<CSignalQueue*>(queue)->Pop(&record.signal, &record.value, &record.extra);
          });
    if (!found)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(out, &record, sizeof record);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlCheckEvent(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    if (inLength >= sizeof(IndexIn))
        if (CSignalQueue* queue = QueueAt(board, ReadLayout<IndexIn>(in).index))
            queue->Release();
    return STATUS_SUCCESS;
}

// Operation 0 posts to the channels picked by the mask, operation 1 hands the signal to the
// round-robin post, and other values fail. Success doesn't tell whether a queue accepted the
// record.
NTSTATUS IoctlPostSignal(CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID, ULONG, IoctlIrp&)
{
    PostSignalIn request;
    RtlCopyMemory(&request, in, sizeof request);
    switch (request.operation) {
    case 0: {
        const BoardFamily& family = board->Family();
        // Capped at 32 because each channel is one bit of a 32-bit mask, and a shift by 32 would
        // be undefined. A mask of 0x5 picks channels 0 and 2.
        const ULONG channels = family.signalChannels < 32 ? family.signalChannels : 32;
        for (ULONG channel = 0; channel < channels; ++channel) {
            if (!(request.channelMask & (1u << channel)))
                continue;
            const LONG own = board->ChannelSignalQueue(channel);
            // A channel counts as bound when its queue is found. Post's own result is ignored, so
            // a full queue doesn't lead to the fallback.
            const bool bound = own >= 0
                && board->SignalQueues().WithObject(static_cast<ULONG>(own), [&](CTableObject* queue) {
                       static_cast<CSignalQueue*>(queue)->Post(request.signal, request.value, request.extra);
                   });
            // Without a queue of its own, the channel's signal goes to all, carrying the family's
            // value and the channel number in place of the request's value and extra.
            if (!bound)
                board->PostToAll(request.signal, family.unboundSignalValue, channel, 0);
        }
        return STATUS_SUCCESS;
    }
    case 1:
        board->PostRoundRobin(request.signal, request.value, request.extra);
        return STATUS_SUCCESS;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace fw
