// Starting a DMA program on a channel: the list addresses and the run bit at once
// (kind A), or first the host pages fetched into the channel's bank by the bridge, one
// start at a time on the request engine (kind B).
#include <sysferrox2g/BoardDevice.h>

#include <framework/Support.h>

using namespace fw;

namespace fx2g {

namespace {

// A failed wait for a queued start: the framework has no way back.
constexpr ULONG kBugCheckStartWait = 0xE000000B;

ULONG ChannelRegister(ULONG base, ULONG channel)
{
    return static_cast<ULONG>(base + channel * FX2G_CHANNEL_STRIDE);
}

} // namespace

// A kind B start on the request engine: its run writes the chain and starts the fetch;
// its completion (the block-write engine counted the list in) runs the program. It
// holds the program, so pages and buffers outlive a channel or table letting go.
class CQueuedStart : public DmaRequest {
public:
    struct Waiter {
        KEVENT done;
        NTSTATUS result;
    };

    CQueuedStart(CFx2gBoardDevice* board, ULONG channel, ULONG eventMask, CHostPageProgram* program,
        Waiter* waiter, bool reserved)
        : board_(board)
        , program_(program)
        , waiter_(waiter)
        , channel_(channel)
        , eventMask_(eventMask)
        , stops_(board->Stops(channel))
        , reserved_(reserved)
    {
        program_->AddRef();
    }

    void Run() override
    {
        // A board that went is dropped whole by its removal: nothing to start here.
        if (board_->Gone())
            return;
        const ULONGLONG chain = board_->ChainBus();
        program_->WriteChain(board_->ChainBuffer(), chain);
        board_->BlockEngine()->SetTransfer(program_->DescriptorBase() + sizeof(Descriptor),
            static_cast<ULONG>(sizeof(Descriptor)) * program_->DescriptorCount());
        const auto low = static_cast<ULONG>(chain);
        board_->StartDescriptorFetch(&low);
    }

    void Complete(ULONG status) override
    {
        NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;
        if (board_->Gone()) {
            result = STATUS_NO_SUCH_DEVICE;
        } else if (status == 1) {
            board_->Bridge()->ResetDmaChannel(1);
            result = board_->StartProgramDirect(channel_, eventMask_, program_, stops_);
        }
        if (waiter_ != nullptr) {
            waiter_->result = result;
            KeSetEvent(&waiter_->done, IO_NO_INCREMENT, FALSE);
        }
    }

    void ScalarDelete(ULONG flags) override
    {
        CFx2gBoardDevice* board = board_;
        CHostPageProgram* program = program_;
        const ULONG channel = channel_;
        const bool reserved = reserved_;
        this->~CQueuedStart();
        if (reserved)
            board->ReturnReservedStart(channel);
        else if (flags & kDeleteMemory)
            FreeDmaRequestRecord(this);
        program->ReleaseAnywhere();
    }

private:
    CFx2gBoardDevice* board_;
    CHostPageProgram* program_;
    Waiter* waiter_;
    ULONG channel_;
    ULONG eventMask_;
    LONG stops_;
    bool reserved_;
};

NTSTATUS CFx2gBoardDevice::StartProgram(ULONG channel, ULONG eventMask, CDmaProgram* base, bool wait)
{
    if (Gone())
        return STATUS_NO_SUCH_DEVICE;
    // Every program of the board's table is one of the two kinds.
    auto* program = static_cast<CFx2gProgram*>(base);
    if (channel >= FX2G_CHANNELS || program == nullptr || program->DescriptorCount() == 0)
        return STATUS_UNSUCCESSFUL;
    // The program's own kind, not the board's current one: a channel may still run a
    // program of the other kind whose slot went before 0xC12 changed it.
    if (program->HostPages())
        return StartProgramQueued(channel, eventMask, static_cast<CHostPageProgram*>(program), wait);
    return StartProgramDirect(channel, eventMask, program);
}

NTSTATUS CFx2gBoardDevice::StartProgramDirect(
    ULONG channel, ULONG eventMask, const CFx2gProgram* program, LONG expectedStops)
{
    if (Gone())
        return STATUS_NO_SUCH_DEVICE;
    if (channel >= FX2G_CHANNELS || interrupt_ == nullptr)
        return STATUS_DEVICE_NOT_READY;
    const ULONG base = Model().row.descriptorBase;
    const LONG first = program->FirstIndex();
    const LONG second = program->SecondIndex();
    WriteRegister(ChannelRegister(FX2G_REG_LIST0, channel),
        first >= 0 ? base + static_cast<ULONG>(sizeof(Descriptor)) * static_cast<ULONG>(first) : 0);
    WriteRegister(ChannelRegister(FX2G_REG_LIST1, channel),
        second >= 0 ? base + static_cast<ULONG>(sizeof(Descriptor)) * static_cast<ULONG>(second) : 0);
    if (!WriteChannelBits(channel, eventMask | FX2G_RUN_RUNNING, 0, expectedStops))
        return expectedStops != -1 ? STATUS_CANCELLED : STATUS_DEVICE_NOT_READY;
    return STATUS_SUCCESS;
}

NTSTATUS CFx2gBoardDevice::StartProgramQueued(
    ULONG channel, ULONG eventMask, CHostPageProgram* program, bool wait)
{
    if (requests_ == nullptr || blockEngine_ == nullptr || chainBuffer_ == nullptr)
        return STATUS_DEVICE_NOT_READY;
    CQueuedStart::Waiter waiter;
    waiter.result = STATUS_INSUFFICIENT_RESOURCES;
    if (wait)
        KeInitializeEvent(&waiter.done, NotificationEvent, FALSE);
    CQueuedStart* request = nullptr;
    CQueuedStart::Waiter* waiting = wait ? &waiter : nullptr;
    // The channel's own record while it is free, whoever starts; a lookaside record
    // only while a start of the channel is still queued.
    if (reservedStarts_[channel] != nullptr && InterlockedCompareExchange(&reservedBusy_[channel], 1, 0) == 0)
        request
            = new (reservedStarts_[channel]) CQueuedStart(this, channel, eventMask, program, waiting, true);
    else
        request = MakeDmaRequest<CQueuedStart>(this, channel, eventMask, program, waiting, false);
    if (request == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!requests_->QueueRequest(request)) {
        request->ScalarDelete(CPoolObject::kDeleteMemory);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A removal that dropped the engine's requests before this one was queued would
    // leave it waiting for a board that never answers.
    if (Gone())
        requests_->DropAll();
    if (!wait)
        return STATUS_SUCCESS;
    if (WaitForObject(&waiter.done) != kWaitSignalled)
        KeBugCheckEx(kBugCheckStartWait, channel, 0, 0, 0);
    return waiter.result;
}

void CFx2gBoardDevice::StartDescriptorFetch(const ULONG* busAddress)
{
    bridge_->SetDmaDirection(*busAddress, 1, 0);
}

bool CFx2gBoardDevice::ReserveStartRequests()
{
    // The board's own, not the lookaside list's: they go back with the board's start.
    for (PVOID& record : reservedStarts_) {
        if (record == nullptr)
            record = AllocatePool(kDmaRequestSize, false);
        if (record == nullptr)
            return false;
    }
    return true;
}

void CFx2gBoardDevice::FreeStartRequests()
{
    // After the request engine went: no request lives in a record any more.
    for (PVOID& record : reservedStarts_) {
        FreePool(record);
        record = nullptr;
    }
}

} // namespace fx2g
