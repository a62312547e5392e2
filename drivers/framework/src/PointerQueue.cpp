// The chunked pointer FIFO and the one-slot mailbox.
#include <framework/PointerQueue.h>
#include <framework/Support.h>

namespace fw {

// Holds pointers in two kinds of queue, neither of which frees what the pointers refer to.
// CPointerFifo is a ring of chunks that starts with one inside the object and grows from the pool;
// it takes no lock, so its callers must serialize. CMailbox holds one pointer, exchanged
// atomically, and its semaphore makes a pusher wait until the slot is empty.
CPointerFifo::CPointerFifo()
    : readChunk_(&first_)
    , writeChunk_(&first_)
{
    RtlZeroMemory(first_.entries, sizeof first_.entries);
    first_.next = &first_;
}

CPointerFifo::~CPointerFifo()
{
    Chunk* chunk = first_.next;
    while (chunk != &first_) {
        Chunk* next = chunk->next;
        FreePool(chunk);
        chunk = next;
    }
}

bool CPointerFifo::Grow()
{
    auto* chunk = static_cast<Chunk*>(AllocatePool(sizeof(Chunk), false));
    if (chunk == nullptr)
        return false;
    RtlZeroMemory(chunk, sizeof *chunk);
    chunk->next = writeChunk_->next;
    writeChunk_->next = chunk;
    // Take chunks of 4 entries, readIndex_ 2 and 4 pointers held in one chunk: the oldest two sit
    // at 2 and 3, the newest at 0 and 1. The oldest move to the new chunk, which becomes the head,
    // and the next push lands at (2 + 4) % 4 = 2 in the old one.
    if (count_ == 0) {
        writeChunk_ = readChunk_;
    } else if (writeChunk_ == readChunk_ && readIndex_ + count_ > kChunkEntries) {
        // The tail has wrapped into the head's chunk: the head's entries move into the
        // new chunk, which follows the tail's, so the ring stays in order.
        for (ULONG i = readIndex_; i < kChunkEntries; ++i)
            chunk->entries[i] = readChunk_->entries[i];
        readChunk_ = chunk;
    }
    capacity_ += kChunkEntries;
    return true;
}

bool CPointerFifo::Push(PVOID pointer)
{
    if (count_ == capacity_ && !Grow())
        return false;
    const ULONG position = readIndex_ + count_;
    // Pop may have moved the read chunk past the write chunk, so an empty queue starts writing
    // again where reading stands.
    if (count_ == 0)
        writeChunk_ = readChunk_;
    else if (position % kChunkEntries == 0)
        writeChunk_ = writeChunk_->next;
    writeChunk_->entries[position % kChunkEntries] = pointer;
    ++count_;
    // A push uses up one reserved place, whoever made the reservation.
    if (reservation_ > 0)
        --reservation_;
    return true;
}

bool CPointerFifo::Pop(PVOID* out)
{
    if (count_ == 0)
        return false;
    *out = readChunk_->entries[readIndex_];
    --count_;
    const ULONG old = readIndex_;
    readIndex_ = (readIndex_ + 1) % kChunkEntries;
    if (old == kChunkEntries - 1)
        readChunk_ = readChunk_->next;
    return true;
}

bool CPointerFifo::Peek(PVOID* out)
{
    if (count_ == 0)
        return false;
    *out = readChunk_->entries[readIndex_];
    return true;
}

// Grows until the held and the reserved entries both fit, so that many later pushes need no
// allocation.
bool CPointerFifo::Reserve(ULONG n)
{
    reservation_ += n;
    while (capacity_ < count_ + reservation_)
        if (!Grow())
            return false;
    return true;
}

CMailbox::CMailbox()
{
    KeInitializeSemaphore(&free_, 1, 1);
}

bool CMailbox::Pop(PVOID* out)
{
    // The exchange gives the pointer to only one of several callers. The semaphore is released
    // after the slot is empty and only by the caller that emptied it, so its count stays within
    // its limit of 1.
    PVOID taken = InterlockedExchangePointer(&slot_, nullptr);
    if (taken == nullptr)
        return false;
    *out = taken;
    KeReleaseSemaphore(&free_, IO_NO_INCREMENT, 1, FALSE);
    return true;
}

bool CMailbox::Push(PVOID pointer)
{
    // On failure the slot is untouched and the pointer remains the caller's.
    if (WaitForObjectTimeout(&free_) != kWaitSignalled)
        return false;
    InterlockedExchangePointer(&slot_, pointer);
    return true;
}

bool CMailbox::Peek(PVOID* out)
{
    // Swapping null for null changes nothing; it serves as an atomic read.
    PVOID held = InterlockedCompareExchangePointer(&slot_, nullptr, nullptr);
    if (held == nullptr)
        return false;
    *out = held;
    return true;
}

bool CMailbox::NonEmpty()
{
    return InterlockedCompareExchangePointer(&slot_, nullptr, nullptr) != nullptr;
}

} // namespace fw
