// The board's interrupt routine, the decoding of its main status into pending words,
// and the local-bus mailbox's way in.
#include <sysferrox2g/BoardDevice.h>

#include <framework/Support.h>

using namespace fw;

namespace fx2g {

namespace {

// Splits interrupt work in two: the routine reads and acknowledges the sources, gathers what they
// report in pending words and queues DPCs to do the rest. Bits are merged into those words with an
// atomic OR, so a second interrupt before the DPC runs adds to the first. Each pending word is
// filled before its DPC is queued.
constexpr ULONG kBridgeBoardLogic = 0x1;
constexpr ULONG kBridgeEvent = 0x2;
constexpr ULONG kEventsWithDrops = 0x202; // event bits 1 and 9: a channel's run may have dropped
constexpr ULONG kAllOnes = 0xFFFFFFFF;

} // namespace

void CFx2gBoardDevice::QueueDpc(Dpc dpc, ULONG value)
{
    // A shared line can fire between the interrupt's connection and the DPCs' creation.
    if (CDpc* object = __atomic_load_n(&dpcs_[dpc], __ATOMIC_ACQUIRE))
        object->Queue(value);
}

BOOLEAN CFx2gBoardDevice::InterruptService(PKINTERRUPT, PVOID context)
{
    auto* self = static_cast<CFx2gBoardDevice*>(context);
    // A board that left the bus reads all ones: whatever raised the line, it was not us.
    if (self->Gone())
        return FALSE;
    const ULONG flags = self->bridge_->GetInterruptStatus();
    bool claimed = false;
    bool queueChannel = false;
    if (flags & kBridgeBoardLogic)
        self->DecodeInterruptStatus(&claimed, &queueChannel);
    if (flags & kBridgeEvent) {
        claimed = true;
        const ULONG now = self->ReadRegister(FX2G_REG_RUN_ENABLE);
        // Keeps the bits that were set at the last look and are clear now: 0x6 before and 0x4 now
        // gives 0x2. Bits that have risen are not recorded.
        AtomicOr(&self->runDrops, static_cast<LONG>(self->lastEnable_ & ~now));
        self->lastEnable_ = now;
        queueChannel = true;
    }
    // Queued once, after both sources have added their events and drops.
    if (queueChannel)
        self->QueueDpc(kChannelDpc, 0);
    return claimed ? TRUE : FALSE;
}

void CFx2gBoardDevice::DecodeInterruptStatus(bool* claimed, bool* queueChannelDpc)
{
    ULONG status = ReadRegister(FX2G_REG_INT_STATUS);
    // All ones is not decoded as status, or every source would seem to be pending.
    if (status == kAllOnes) {
        *claimed = false;
        return;
    }
    *claimed = true;

    if (status & FX2G_INT_EVENT_GROUP) {
        const ULONG events = ReadRegister(FX2G_REG_EVENT_STATUS);
        AtomicOr(&channelEvents, static_cast<LONG>(events));
        // Writes back just the bits that were read and recorded, not a fixed mask, so an event
        // arriving after the read is not acknowledged unseen.
        WriteRegister(FX2G_REG_EVENT_STATUS, events);
        // Read again after the acknowledgement, so the tests below work on the newer status.
        status = ReadRegister(FX2G_REG_INT_STATUS);
        *queueChannelDpc = true;
        if (events & kEventsWithDrops) {
            const ULONG now = ReadRegister(FX2G_REG_RUN_ENABLE);
            AtomicOr(&runDrops, static_cast<LONG>(lastEnable_ & ~now));
            // Moving the snapshot on keeps the same drop from being recorded again by the next
            // interrupt.
            lastEnable_ = now;
        }
    }
    if (status & FX2G_INT_SERIAL0) {
        WriteRegister(FX2G_REG_SERIAL0, 1);
        QueueDpc(kSerial0Dpc, 0);
    }
    if ((status & FX2G_INT_SERIAL1) && SerialPorts() > 1) {
        WriteRegister(FX2G_REG_SERIAL1, 1);
        QueueDpc(kSerial1Dpc, 1);
    }
    if (status & FX2G_INT_MAILBOX) {
        mailbox_.AcknowledgeInterrupt();
        QueueDpc(kMailboxDpc, 0);
    }
    // The done bit is passed on only while a request object exists.
    if ((status & FX2G_INT_BLOCK_WRITE_DONE) && requests_ != nullptr)
        requests_->OnDoneInterrupt();
    struct StatusWord {
        ULONG bit;
        ULONG reg;
        LONG volatile* pending;
        Dpc dpc;
    } const words[] = {
        { FX2G_INT_STATUS_B, FX2G_REG_STATUS_B, &statusB, kStatusBDpc },
        { FX2G_INT_STATUS_A, FX2G_REG_STATUS_A, &statusA, kStatusADpc },
    };
    for (const StatusWord& word : words) {
        if ((status & word.bit) == 0)
            continue;
        const ULONG value = ReadRegister(word.reg);
        // Bit 0 is set in the written value even when it was clear in the word; the pending word
        // takes the value as read.
        WriteRegister(word.reg, value | 1);
        AtomicOr(word.pending, static_cast<LONG>(value));
        QueueDpc(word.dpc, 0);
    }
}

NTSTATUS CFx2gBoardDevice::ReadLocalBus(ULONG address, ULONG* data)
{
    return mailbox_.ReadLocalBus(address, data);
}

void CFx2gBoardDevice::LocalBusDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    // Continues the mailbox exchange outside the interrupt routine, which has only acknowledged
    // it.
    static_cast<CFx2gBoardDevice*>(owner)->mailbox_.Step();
}

} // namespace fx2g
