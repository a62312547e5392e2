// Queues of pointers feeding the request engine: a FIFO that grows by chunks of 32
// entries, and a one-slot mailbox whose push waits for the slot.
#pragma once

#include <framework/Pool.h>

namespace fw {

class CPointerQueue {
public:
    virtual ~CPointerQueue() = default;
    // Takes the oldest pointer; false when empty.
    virtual bool Pop(PVOID* out) = 0;
    // Appends a pointer; false when it could not be kept.
    virtual bool Push(PVOID pointer) = 0;
    // The oldest pointer, left in place; false when empty.
    virtual bool Peek(PVOID* out) = 0;
    // Makes room for `n` more pushes ahead of time; false when it cannot.
    virtual bool Reserve(ULONG n) = 0;
    virtual ULONG Count() = 0;
};

// Not locked: the owner serialises every call (the request engine's spin lock).
class CPointerFifo : public CPointerQueue {
public:
    static constexpr ULONG kChunkEntries = 32;

    CPointerFifo();
    // Frees every chunk but the embedded one.
    ~CPointerFifo() override;
    CPointerFifo(const CPointerFifo&) = delete;
    CPointerFifo& operator=(const CPointerFifo&) = delete;

    bool Pop(PVOID* out) override;
    // Grows by a chunk when full; false when no chunk could be allocated.
    bool Push(PVOID pointer) override;
    bool Peek(PVOID* out) override;
    bool Reserve(ULONG n) override;
    ULONG Count() override { return count_; }
    ULONG Capacity() const { return capacity_; }

private:
    struct Chunk {
        PVOID entries[kChunkEntries];
        Chunk* next;
    };
    bool Grow();

    Chunk first_;
    Chunk* readChunk_;
    Chunk* writeChunk_;
    ULONG readIndex_ = 0;
    ULONG count_ = 0;
    ULONG reservation_ = 0;
    ULONG capacity_ = kChunkEntries;
};

// One pointer slot and a semaphore signalled while the slot is free.
class CMailbox : public CPointerQueue {
public:
    CMailbox();

    bool Pop(PVOID* out) override;
    // Waits up to 10 s for the slot; false on time-out. PASSIVE_LEVEL.
    bool Push(PVOID pointer) override;
    bool Peek(PVOID* out) override;
    bool Reserve(ULONG) override { return false; }
    ULONG Count() override { return NonEmpty() ? 1 : 0; }
    bool NonEmpty();

private:
    PVOID volatile slot_ = nullptr;
    KSEMAPHORE free_;
};

} // namespace fw
