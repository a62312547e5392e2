// The board's request engine: requests run one at a time on the block-write engine in
// DPC context, fed by a growing FIFO and a one-slot mailbox.
#pragma once

#include <framework/Deferred.h>
#include <framework/PointerQueue.h>

#include <chips/BlockWriteRegisters.h>

namespace fw {

// The block-write engine of a board, over its register window and data port, talking
// the family's protocol (a row of bwe::BWE_PROTOCOLS, which outlives the engine).
class CBlockWriteEngine : public CPoolObject {
public:
    CBlockWriteEngine(volatile UCHAR* registers, volatile UCHAR* dataPort,
        const bwe::BlockWriteProtocol& protocol = bwe::BWE_LANDED);

    virtual void DisableDoneInterrupt();
    virtual void EnableDoneInterrupt();
    // Starts a transfer of `length` bytes to board `address`, then writes the words.
    virtual void WriteBlock(ULONG address, const ULONG* data, ULONG length);
    virtual void SetTransfer(ULONG address, ULONG length);
    // The protocol's ready bit: the last block finished.
    virtual bool IsDone();
    // Takes the ready bit, as the protocol does (a status write or a request read).
    virtual void AcknowledgeDone();
    // Under the engine's own lock: when done, acknowledges; answers the done bit.
    // DISPATCH_LEVEL.
    virtual bool TakeDone();

private:
    volatile ULONG* Register(ULONG offset) const;

    volatile UCHAR* registers_;
    volatile UCHAR* dataPort_;
    const bwe::BlockWriteProtocol& protocol_;
    KSPIN_LOCK lock_;
};

class CEngineRequest : public CPoolObject {
public:
    // DISPATCH_LEVEL, under the engine's lock, once the block-write engine is free.
    virtual void Run() = 0;
    // DISPATCH_LEVEL; `status` is 1 when the request ran, 0 when it was dropped.
    virtual void Complete(ULONG status) = 0;
    // Under the engine's lock: nobody wants it run any more, so the engine drops it
    // (completed with 0) instead of running it.
    virtual bool Abandoned() const { return false; }
};

// One block written into board memory; its data is its own when nobody waits for it.
// A waited request has two holders, the engine and its waiter, and the last to let go
// (ScalarDelete) frees it: a waiter that gave up may still detach it after the engine
// dropped it.
class CBlockWriteRequest : public CEngineRequest {
public:
    // `done` null: the data is copied into the request. Null when out of pool.
    static CBlockWriteRequest* Make(
        PKEVENT done, const ULONG* data, ULONG length, ULONG address, CBlockWriteEngine* engine);
    void Run() override;
    void Complete(ULONG status) override;
    bool Abandoned() const override { return detached_; }
    void ScalarDelete(ULONG flags) override;

    // The waiter giving up, under the engine's lock: the request lets go of its event
    // and of the waiter's data, so a late run or completion touches neither. False
    // when the completion took the event first: it is being set, and the waiter must
    // see it set before its event goes.
    bool Detach();

private:
    CBlockWriteRequest() = default;

    PKEVENT done_ = nullptr; // exchanged atomically: completions run outside the lock too
    const ULONG* data_ = nullptr;
    ULONG length_ = 0;
    ULONG address_ = 0;
    CBlockWriteEngine* engine_ = nullptr;
    LONG volatile holders_ = 1;
    bool detached_ = false;
};

// A DMA-program start request, a record of the driver-wide lookaside list; the
// program's requests derive from it and are made with MakeDmaRequest.
class DmaRequest : public CEngineRequest {
public:
    void ScalarDelete(ULONG flags) override;
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*) noexcept { }

protected:
    PVOID context_ = nullptr;
};

// Entries of the lookaside list hold the largest record: 64 bytes on 32-bit builds,
// where every field is four bytes; wider here, where pointers are eight.
inline constexpr size_t kDmaRequestSize = sizeof(DmaRequest) < 64 ? 64 : (sizeof(DmaRequest) + 15) / 16 * 16;

PVOID AllocateDmaRequestRecord();
// Gives a record that was never handed to a request engine back to the list.
void FreeDmaRequestRecord(PVOID record);
template <class Request, class... Arguments> Request* MakeDmaRequest(Arguments&&... arguments)
{
    static_assert(sizeof(Request) <= kDmaRequestSize, "a DmaRequest record outgrew the lookaside entries");
    PVOID record = AllocateDmaRequestRecord();
    return record == nullptr ? nullptr : new (record) Request(static_cast<Arguments&&>(arguments)...);
}

class CRequestEngine {
public:
    enum State : ULONG { kIdle = 0, kStarted = 1, kRunning = 2 };

    explicit CRequestEngine(CBlockWriteEngine* engine);
    // Drops every request still queued or current (completed with 0) and the DPC.
    ~CRequestEngine();
    CRequestEngine(const CRequestEngine&) = delete;
    CRequestEngine& operator=(const CRequestEngine&) = delete;

    // Makes the DPC (when the board starts); false when out of pool.
    bool Start();

    // Queues a request into the FIFO and starts it when the engine is idle; false
    // when it could not be queued (the caller still owns it). Up to DISPATCH_LEVEL.
    bool QueueRequest(CEngineRequest* request);
    // Writes a block into board memory through the mailbox; `wait` blocks until it is
    // written, up to 10 s, otherwise the data is copied. STATUS_UNSUCCESSFUL when it
    // was not queued (no pool, the mailbox busy for 10 s); STATUS_IO_TIMEOUT when a
    // waited block was not written in time (the engine then drops it unwritten, or
    // finishes it without the caller). PASSIVE_LEVEL.
    NTSTATUS QueueBlockWrite(ULONG address, const ULONG* data, ULONG length, bool wait);

    // Completes every request still queued or current with 0 (dropped), outside the
    // engine's lock: the board went or sleeps, and whoever waits for one must not wait
    // forever. Up to DISPATCH_LEVEL.
    void DropAll();

    // The ISR's part, at DIRQL: the done interrupt fired. Disables it and queues the
    // DPC when a request is under way.
    void OnDoneInterrupt();

    // The DPC's work, DISPATCH_LEVEL.
    static void Step(PVOID owner, ULONG value, PVOID, PVOID);

    CBlockWriteEngine* Engine() const { return engine_; }
    ULONG StateNow();
    ULONG Queued();

private:
    bool TryStartNextLocked(CPointerQueue& queue);
    // Completes and lets go of the current request, then makes the next one current;
    // false when none waits. Under the engine's lock.
    bool FinishCurrentLocked(ULONG status);
    bool TryStartNext(CPointerQueue& queue);

    CEngineRequest* current_ = nullptr;
    CPointerFifo fifo_;
    CBlockWriteEngine* engine_;
    CDpc* dpc_ = nullptr;
    CMailbox mailbox_;
    ULONG volatile state_ = kIdle;
    KSPIN_LOCK lock_;
};

} // namespace fw
