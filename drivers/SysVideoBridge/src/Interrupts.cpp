// The board's interrupt routine and its DPCs: the routine reads the bridge's and the
// board's status, acknowledges each cause at its source, latches the event words and
// queues the cause's DPC; the DPCs take the latches.
#include <sysvideobridge/Board.h>

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <framework/Support.h>

using namespace fw;

namespace vbr {

namespace {

constexpr ULONG kAllOnes = 0xFFFFFFFF;
constexpr ULONG kEndRequestShift = 16;
// The processors' mailboxes (48-channel builds drain their replies here): per
// processor n at + 0x1000 n, the reply value and code; bit 4n + 3 of the processor
// events says one waits.
constexpr ULONG kProcessors = 4;
constexpr ULONG kProcessorStride = 0x1000;
constexpr ULONG kReplyValue = 0x30EC0;
constexpr ULONG kReplyCode = 0x30EE0;
constexpr ULONG kReplyWaiting = 0x8;

} // namespace

void CVideoBridgeBoard::QueueDpc(Dpc dpc, ULONG value)
{
    // A shared line can fire between the connection and the DPCs' creation.
    if (CDpc* object = __atomic_load_n(&dpcs_[dpc], __ATOMIC_ACQUIRE))
        object->Queue(value);
}

BOOLEAN CVideoBridgeBoard::InterruptService(PKINTERRUPT, PVOID context)
{
    auto* self = static_cast<CVideoBridgeBoard*>(context);
    // A board that left the bus reads all ones: whatever raised the line, it was not us.
    if (self->Gone() || !self->bridgeInterruptsEnabled_)
        return FALSE;
    const ULONG bridge = self->ReadBridge(regblock::RB_REG_INTERRUPT);
    if (bridge == kAllOnes)
        return FALSE;
    if (bridge & regblock::RB_INT_DMA1_DONE) {
        // The mailbox's transfer ended. Reported as not ours: the line is level, so a
        // board cause still pending calls the routine again at once.
        volatile UCHAR* command
            = self->windows_.window[VB_WINDOW_BRIDGE].virtualAddress + VB_BRIDGE_DMA1_COMMAND;
        const UCHAR now = READ_REGISTER_UCHAR(command);
        WRITE_REGISTER_UCHAR(
            command, static_cast<UCHAR>((now & regblock::RB_DMA_CMD_ENABLE) | regblock::RB_DMA_CMD_ACK));
        self->QueueDpc(kMailboxDpc, 0);
        return FALSE;
    }
    if ((bridge & regblock::RB_INT_BOARD) == 0)
        return FALSE;

    const ULONG status = self->ReadRegister(VB_REG_INT_STATUS);
    if (status == kAllOnes)
        return FALSE;
    if (status & VB_INT_TRANSFER) {
        // The request engine takes the done interrupt off (the acknowledge) and runs
        // its step when a block is under way.
        if (self->requests_ != nullptr)
            self->requests_->OnDoneInterrupt();
        else
            self->WriteRegister(static_cast<ULONG>(bwe::BWE_REG_INT_CONTROL), bwe::BWE_INT_DISABLE_DONE);
    }
    if (status & VB_INT_FAILURE) {
        AtomicOr(&self->failureBits_, static_cast<LONG>(self->Acknowledge(VB_REG_FAILURE)));
        self->QueueDpc(kFailureDpc, 0);
    }
    if (status & VB_INT_BOARD_EVENT)
        self->Acknowledge(VB_REG_BOARD_EVENT);
    for (ULONG target = 0; target < 2; ++target) {
        if (status & VB_INT_LOCAL_BUS[target]) {
            self->localBus_[target].AcknowledgeInterrupt();
            self->QueueDpc(kLocalBusDpc, 0);
        }
    }
    if (status & VB_INT_GROUP_STOP) {
        AtomicOr(&self->groupStopBits_, static_cast<LONG>(self->Acknowledge(VB_REG_GROUP_STOP)));
        self->QueueDpc(kGroupStopDpc, 0);
    }
    if ((status & VB_INT_IO_LINES) && self->ioLineFeatures_) {
        AtomicOr(&self->ioLineBits_, static_cast<LONG>(self->Acknowledge(VB_REG_IO_EVENTS)));
        self->QueueDpc(kIoLineDpc, 0);
    }
    if (status & (VB_INT_FRAME | VB_INT_SECONDARY)) {
        const ULONG ends = self->Acknowledge(VB_REG_END_REQUEST);
        AtomicOr(&self->endRequest_[0], static_cast<LONG>(ends << kEndRequestShift | ends));
        AtomicOr(&self->endRequest_[1], static_cast<LONG>(ends));
    }
    if (status & VB_INT_FRAME)
        AtomicOr(&self->frameBits_, static_cast<LONG>(self->Acknowledge(VB_REG_FRAME)));
    if (status & VB_INT_SECONDARY) {
        const ULONG secondary = self->Acknowledge(VB_REG_SECONDARY);
        if (Build().channels > 32)
            AtomicOr(&self->secondaryBits_, static_cast<LONG>(secondary >> 1));
    }
    if (status & VB_INT_PROCESSOR) {
        const ULONG events = self->Acknowledge(VB_REG_PROCESSOR_EVENTS);
        // The 48-channel builds talk to the processors themselves: a reply nobody
        // asked for is read and dropped, or it would hold the next one.
        if (Build().bootsProcessors)
            for (ULONG n = 0; n < kProcessors; ++n)
                if (events & (kReplyWaiting << (4 * n))) {
                    self->ReadRegister(kReplyValue + n * kProcessorStride);
                    self->ReadRegister(kReplyCode + n * kProcessorStride);
                }
    }
    if (status & (VB_INT_FRAME | VB_INT_SECONDARY))
        self->QueueDpc(kChannelDpc, 0);
    return TRUE;
}

// The DPCs below take their latches; an event that arrives while one runs is taken by
// its next run. The channel, failure, line and group work is the acquisition's.

void CVideoBridgeBoard::ChannelDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CVideoBridgeBoard*>(owner);
    AtomicTake(&self->frameBits_);
    AtomicTake(&self->secondaryBits_);
}

void CVideoBridgeBoard::LocalBusDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    // Each target's step is a no-op while it has no transaction.
    auto* self = static_cast<CVideoBridgeBoard*>(owner);
    for (CLocalBusMailbox& target : self->localBus_)
        target.Step();
}

void CVideoBridgeBoard::FailureDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    AtomicTake(&static_cast<CVideoBridgeBoard*>(owner)->failureBits_);
}

void CVideoBridgeBoard::IoLineDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    AtomicTake(&static_cast<CVideoBridgeBoard*>(owner)->ioLineBits_);
}

void CVideoBridgeBoard::GroupStopDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    AtomicTake(&static_cast<CVideoBridgeBoard*>(owner)->groupStopBits_);
}

void CVideoBridgeBoard::MailboxDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    KeSetEvent(&static_cast<CVideoBridgeBoard*>(owner)->mailboxDone_, IO_NO_INCREMENT, FALSE);
}

} // namespace vbr
