// The block-write engine, its requests, DmaRequest records and the request engine.
#include <chips/BlockWriteRegisters.h>
#include <framework/DriverTraits.h>
#include <framework/RequestEngine.h>
#include <framework/Support.h>

namespace fw {

using namespace bwe;

namespace {

// A failed wait where the framework has no way back.
constexpr ULONG kBugCheckBlockWriteWait = kBugCheckBase + 0xA;

// The state is stored under the request engine's lock but also read without it, by the interrupt
// routine and StateNow. This acquire pairs with the release in StoreState.
ULONG LoadState(ULONG volatile* state)
{
    return __atomic_load_n(state, __ATOMIC_ACQUIRE);
}

void StoreState(ULONG volatile* state, ULONG value)
{
    __atomic_store_n(state, value, __ATOMIC_RELEASE);
}

} // namespace

CBlockWriteEngine::CBlockWriteEngine(
    volatile UCHAR* registers, volatile UCHAR* dataPort, const BlockWriteProtocol& protocol)
    : registers_(registers)
    , dataPort_(dataPort)
    , protocol_(protocol)
{
    KeInitializeSpinLock(&lock_);
}

volatile ULONG* CBlockWriteEngine::Register(ULONG offset) const
{
    return reinterpret_cast<volatile ULONG*>(registers_ + offset);
}

void CBlockWriteEngine::DisableDoneInterrupt()
{
    WRITE_REGISTER_ULONG(Register(protocol_.request), protocol_.disable);
}

void CBlockWriteEngine::EnableDoneInterrupt()
{
    WRITE_REGISTER_ULONG(Register(protocol_.request), protocol_.enable);
}

void CBlockWriteEngine::SetTransfer(ULONG address, ULONG length)
{
    WRITE_REGISTER_ULONG(Register(protocol_.address), address);
    WRITE_REGISTER_ULONG(Register(protocol_.length), length);
}

// The address and length are set before the data goes out. The length is in bytes while the port
// takes whole words, so it should be a multiple of 4: 64 bytes become 16 words.
void CBlockWriteEngine::WriteBlock(ULONG address, const ULONG* data, ULONG length)
{
    SetTransfer(address, length);
    WriteRegisterRepeat(reinterpret_cast<volatile ULONG*>(dataPort_ + BWE_DATA_PORT), data, length / 4);
}

bool CBlockWriteEngine::IsDone()
{
    return (READ_REGISTER_ULONG(Register(protocol_.status)) & protocol_.ready) != 0;
}

void CBlockWriteEngine::AcknowledgeDone()
{
    switch (protocol_.acknowledge) {
    case BlockWriteAcknowledge::ReadRequest:
        READ_REGISTER_ULONG(Register(protocol_.request));
        break;
    case BlockWriteAcknowledge::WriteStatus:
        WRITE_REGISTER_ULONG(Register(protocol_.status), protocol_.ready);
        break;
    case BlockWriteAcknowledge::Withdraw:
        // The interrupt routine withdrew the ask already; ready drops at the next block.
        break;
    }
}

bool CBlockWriteEngine::TakeDone()
{
    // This form of the lock does not raise the IRQL, so the caller must already run at
    // DISPATCH_LEVEL. The test and the acknowledgement form one step under it.
    KeAcquireSpinLockAtDpcLevel(&lock_);
    const bool done = IsDone();
    if (done)
        AcknowledgeDone();
    KeReleaseSpinLockFromDpcLevel(&lock_);
    return done;
}

CBlockWriteRequest* CBlockWriteRequest::Make(
    PKEVENT done, const ULONG* data, ULONG length, ULONG address, CBlockWriteEngine* engine)
{
    // Nobody waits for a request without event: its data must outlive the caller's.
    const SIZE_T copy = done == nullptr ? length / 4 * sizeof(ULONG) : 0;
    // The object and its copy of the data share one block, so freeing the request frees both.
    auto* block = static_cast<UCHAR*>(AllocatePool(sizeof(CBlockWriteRequest) + copy, false));
    if (block == nullptr)
        return nullptr;
    auto* request = new (block) CBlockWriteRequest;
    // One hold belongs to the engine, the second to the waiter if there is one. Each side gives up
    // its own through ScalarDelete.
    request->holders_ = done == nullptr ? 1 : 2;
    request->done_ = done;
    request->length_ = length;
    request->address_ = address;
    request->engine_ = engine;
    request->data_ = data;
    if (copy != 0) {
        auto* own = reinterpret_cast<ULONG*>(block + sizeof(CBlockWriteRequest));
        RtlCopyMemory(own, data, copy);
        request->data_ = own;
    }
    return request;
}

void CBlockWriteRequest::Run()
{
    engine_->WriteBlock(address_, data_, length_);
}

void CBlockWriteRequest::Complete(ULONG)
{
    // Complete and Detach compete for the event through the same exchange, and only one gets it.
    // If Detach was first, the event on the waiter's stack may be gone, so it is not touched here.
    if (PKEVENT done = __atomic_exchange_n(&done_, nullptr, __ATOMIC_ACQ_REL))
        KeSetEvent(done, IO_NO_INCREMENT, FALSE);
}

// True means the event was withdrawn before completion took it. The engine's lock must be held,
// because Run reads data_ under that lock and the waiter's buffer may vanish after this.
bool CBlockWriteRequest::Detach()
{
    detached_ = true;
    data_ = nullptr;
    return __atomic_exchange_n(&done_, nullptr, __ATOMIC_ACQ_REL) != nullptr;
}

// Each call drops one hold, and only the last destroys the request. The flags of that last call
// decide whether the memory is freed too.
void CBlockWriteRequest::ScalarDelete(ULONG flags)
{
    if (InterlockedDecrement(&holders_) != 0)
        return;
    this->~CBlockWriteRequest();
    if (flags & kDeleteMemory)
        FreePool(this);
}

PVOID AllocateDmaRequestRecord()
{
    return ExAllocateFromNPagedLookasideList(DmaRequestLookaside());
}

void FreeDmaRequestRecord(PVOID record)
{
    if (record != nullptr)
        ExFreeToNPagedLookasideList(DmaRequestLookaside(), record);
}

void DmaRequest::ScalarDelete(ULONG flags)
{
    this->~DmaRequest();
    if (flags & kDeleteMemory)
        ExFreeToNPagedLookasideList(DmaRequestLookaside(), this);
}

// At most one request is current, and it moves from kStarted to kRunning. Taking it off a queue
// sets kStarted, and the done interrupt is then enabled; the interrupt queues Step, which writes
// the block once the hardware is ready and sets kRunning. The next done interrupt completes that
// request and starts another, or leaves the engine kIdle. lock_ guards current_, the FIFO and the
// state changes.
CRequestEngine::CRequestEngine(CBlockWriteEngine* engine)
    : engine_(engine)
{
    KeInitializeSpinLock(&lock_);
}

CRequestEngine::~CRequestEngine()
{
    if (dpc_ != nullptr)
        dpc_->ScalarDelete(CPoolObject::kDeleteMemory);
    DropAll();
}

void CRequestEngine::DropAll()
{
    // One at a time off the queues, completed outside the lock: a completion may let
    // go of what it holds.
    for (;;) {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        CEngineRequest* request = current_;
        PVOID pointer = nullptr;
        if (request != nullptr) {
            // The current request goes first, whether or not its block was written. Current and
            // state are reset together under the lock, so a Step that gets the lock later finds
            // nothing to do.
            current_ = nullptr;
            StoreState(&state_, kIdle);
        } else if (fifo_.Pop(&pointer) || mailbox_.Pop(&pointer)) {
            request = static_cast<CEngineRequest*>(pointer);
        }
        KeReleaseSpinLock(&lock_, old);
        if (request == nullptr)
            return;
        request->Complete(0);
        request->ScalarDelete(CPoolObject::kDeleteMemory);
    }
}

bool CRequestEngine::Start()
{
    // A repeated call keeps the DPC it has. Before the first successful one requests can be
    // queued, but the interrupt routine has no DPC to run them with.
    if (dpc_ == nullptr)
        dpc_ = new CDpc(this, Step);
    return dpc_ != nullptr;
}

ULONG CRequestEngine::StateNow()
{
    return LoadState(&state_);
}

ULONG CRequestEngine::Queued()
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    const ULONG queued = fifo_.Count() + mailbox_.Count();
    KeReleaseSpinLock(&lock_, old);
    return queued;
}

bool CRequestEngine::TryStartNextLocked(CPointerQueue& queue)
{
    PVOID next = nullptr;
    // The order of the two tests matters: popping while a request is current would lose the popped
    // one.
    if (current_ != nullptr || !queue.Pop(&next))
        return false;
    current_ = static_cast<CEngineRequest*>(next);
    StoreState(&state_, kStarted);
    return true;
}

bool CRequestEngine::FinishCurrentLocked(ULONG status)
{
    StoreState(&state_, kIdle);
    CEngineRequest* finished = current_;
    current_ = nullptr;
    // Both calls run with lock_ held at DISPATCH_LEVEL, so a request's Complete and ScalarDelete
    // must neither wait nor call back into anything that takes this lock.
    finished->Complete(status);
    finished->ScalarDelete(CPoolObject::kDeleteMemory);
    // The FIFO goes first: a block write in the mailbox starts only when the FIFO is empty.
    return TryStartNextLocked(fifo_) || TryStartNextLocked(mailbox_);
}

bool CRequestEngine::TryStartNext(CPointerQueue& queue)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    const bool started = TryStartNextLocked(queue);
    KeReleaseSpinLock(&lock_, old);
    return started;
}

// The result says only whether the request was queued; on false it is still the caller's. The
// request started here may be an older one from the FIFO.
bool CRequestEngine::QueueRequest(CEngineRequest* request)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    bool queued = fifo_.Push(request);
    const bool started = queued && TryStartNextLocked(fifo_);
    KeReleaseSpinLock(&lock_, old);
    // If a request was current already, the interrupt is not enabled here; Step does that as it
    // moves on.
    if (started)
        engine_->EnableDoneInterrupt();
    return queued;
}

NTSTATUS CRequestEngine::QueueBlockWrite(ULONG address, const ULONG* data, ULONG length, bool wait)
{
    KEVENT done;
    if (wait)
        KeInitializeEvent(&done, NotificationEvent, FALSE);
    CBlockWriteRequest* request
        = CBlockWriteRequest::Make(wait ? &done : nullptr, data, length, address, engine_);
    if (request == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (!mailbox_.Push(request)) {
        // Never the engine's: the waiter's hold and the engine's both go here.
        request->ScalarDelete(CPoolObject::kDeleteMemory);
        if (wait)
            request->ScalarDelete(CPoolObject::kDeleteMemory);
        return STATUS_UNSUCCESSFUL;
    }
    if (TryStartNext(fifo_) || TryStartNext(mailbox_))
        engine_->EnableDoneInterrupt();
    if (!wait)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    // After a time-out, Detach settles who owns the event. If it got the event, nobody will signal
    // it and the time-out is reported. If completion got it first, KeSetEvent is still to come or
    // under way, so this stack frame must stay until the event is signalled, and the write counts
    // as a success.
    if (WaitForObjectTimeout(&done) != kWaitSignalled) {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        const bool detached = request->Detach();
        KeReleaseSpinLock(&lock_, old);
        if (detached)
            status = STATUS_IO_TIMEOUT;
        else if (WaitForObject(&done) != kWaitSignalled)
            KeBugCheckEx(kBugCheckBlockWriteWait, 0, 0, 0, 0);
    }
    request->ScalarDelete(CPoolObject::kDeleteMemory);
    return status;
}

void CRequestEngine::OnDoneInterrupt()
{
    // The interrupt stays disabled until Step has looked at the request; Step enables it again
    // only while a request is current.
    engine_->DisableDoneInterrupt();
    if (dpc_ != nullptr && LoadState(&state_) != kIdle)
        dpc_->Queue(0);
}

void CRequestEngine::Step(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CRequestEngine*>(owner);
    KeAcquireSpinLockAtDpcLevel(&self->lock_);
    if (self->current_ == nullptr) {
        KeReleaseSpinLockFromDpcLevel(&self->lock_);
        return;
    }
    // In kRunning the done signal belongs to the block already written, so its request is
    // finished. If another one starts, its state is kStarted and it can be written in this same
    // pass.
    if (LoadState(&self->state_) == kRunning && !self->FinishCurrentLocked(1)) {
        KeReleaseSpinLockFromDpcLevel(&self->lock_);
        return;
    }
    // Requests their waiters gave up on before they ran are dropped unwritten.
    while (self->current_->Abandoned()) {
        if (!self->FinishCurrentLocked(0)) {
            KeReleaseSpinLockFromDpcLevel(&self->lock_);
            return;
        }
    }
    // If the hardware is not ready, the state stays kStarted and the interrupt enabled below
    // brings Step back to try again.
    if (LoadState(&self->state_) == kStarted && self->engine_->TakeDone()) {
        self->current_->Run();
        StoreState(&self->state_, kRunning);
    }
    KeReleaseSpinLockFromDpcLevel(&self->lock_);
    self->engine_->EnableDoneInterrupt();
}

} // namespace fw
