// The board's interrupt routine, its DPCs, the channel control write under the
// interrupt's synchronisation, and board writes through the request engine.
#include <sysferrox/BoardDevice.h>

#include <chips/BusBridgeRegisters.h>
#include <framework/Support.h>

using namespace fw;
using namespace regblock;

namespace fx1g {

namespace {

// The channel control write as a functor for KeSynchronizeExecution.
class CChannelControlCall : public CSyncCall {
public:
    CChannelControlCall(CGen1BoardDevice* board, ULONG value, ULONG excluded, ULONG* last)
        : board_(board)
        , value_(value)
        , excluded_(excluded)
        , last_(last)
    {
    }
    BOOLEAN Run() override
    {
        board_->WriteRegister(FX1G_REG_CHANNEL_CONTROL, value_);
        const ULONG now = board_->ReadRegister(FX1G_REG_CHANNEL_CONTROL);
        AtomicOr(&board_->runEdges, static_cast<LONG>(~now & ~excluded_ & *last_));
        *last_ = now;
        return TRUE;
    }

private:
    CGen1BoardDevice* board_;
    ULONG value_;
    ULONG excluded_;
    ULONG* last_;
};

} // namespace

bool CGen1BoardDevice::Gen1ChannelControlWrite(ULONG value, ULONG excluded)
{
    CChannelControlCall call(this, value, excluded, &lastChannelControl_);
    return RunSynchronized(interrupt_, call);
}

void CGen1BoardDevice::QueueDpc(Dpc dpc)
{
    // A shared line can fire between the interrupt's connection and the DPCs' creation.
    if (CDpc* object = __atomic_load_n(&dpcs_[dpc], __ATOMIC_ACQUIRE))
        object->Queue(dpc == kSerial1Dpc ? 1 : 0);
}

void CGen1BoardDevice::NoteRunEdges()
{
    const ULONG now = ReadRegister(FX1G_REG_CHANNEL_CONTROL);
    AtomicOr(&runEdges, static_cast<LONG>(~now & lastChannelControl_));
    lastChannelControl_ = now;
}

BOOLEAN CGen1BoardDevice::InterruptService(PKINTERRUPT, PVOID context)
{
    auto* self = static_cast<CGen1BoardDevice*>(context);
    // A board that left the bus reads all ones: whatever raised the line, it was not us.
    if (self->Gone())
        return FALSE;
    const ULONG bridge = self->ReadBridge(RB_REG_INTERRUPT);
    bool claimed = false;
    bool channelDue = false;
    if (bridge & RB_INT_BOARD) {
        self->ServiceBoard(bridge, &channelDue);
        claimed = true;
    }
    if (bridge & RB_INT_DMA0_DONE) {
        self->WriteDma0Command(
            static_cast<UCHAR>((self->ReadDma0Command() & RB_DMA_CMD_ENABLE) | RB_DMA_CMD_ACK));
        self->NoteRunEdges();
        channelDue = true;
        claimed = true;
    }
    if (channelDue)
        self->QueueDpc(kChannelDpc);
    return claimed ? TRUE : FALSE;
}

void CGen1BoardDevice::ServiceBoard(ULONG, bool* channelDue)
{
    ULONG status = ReadRegister(FX1G_REG_INT_STATUS);
    if (status & FX1G_INT_EVENT_GROUP) {
        const ULONG events = ReadRegister(FX1G_REG_EVENT_WORD);
        AtomicOr(&channelEvents, static_cast<LONG>(events));
        WriteRegister(FX1G_REG_EVENT_WORD, events);
        status = ReadRegister(FX1G_REG_INT_STATUS);
        if (events & FX1G_EVENT_RUN_EDGES)
            NoteRunEdges();
        *channelDue = true;
    }
    struct Port {
        ULONG request;
        ULONG done;
        ULONG mask;
        ULONG control;
        Dpc dpc;
    } const ports[] = {
        { FX1G_INT_SERIAL0, FX1G_INT_SERIAL0_DONE, FX1G_LINE_SERIAL0_MASK, FX1G_REG_SERIAL0, kSerial0Dpc },
        { FX1G_INT_SERIAL1, FX1G_INT_SERIAL1_DONE, FX1G_LINE_SERIAL1_MASK, FX1G_REG_SERIAL1, kSerial1Dpc },
    };
    for (ULONG p = 0; p < Build().row.serialPorts; ++p) {
        const Port& port = ports[p];
        if (status & port.request) {
            WriteRegister(FX1G_REG_LINE_CONTROL, port.mask);
            AtomicOr(&serialPending[p], 1);
            WriteRegister(port.control, 1);
            status = ReadRegister(FX1G_REG_INT_STATUS);
        }
        if (status & port.done) {
            WriteRegister(port.control, 0);
            QueueDpc(port.dpc);
        }
    }
    if (status & FX1G_INT_BOARD_WRITE) {
        // The engine's ask is withdrawn (its done interrupt off) and its DPC queued
        // when a block waits for it.
        if (requests_ != nullptr)
            requests_->OnDoneInterrupt();
        else
            WriteRegister(static_cast<ULONG>(bwe::BWE_ASK_READY.request), 0);
    }
    struct StatusWord {
        ULONG bit;
        ULONG reg;
        LONG volatile* pending;
        Dpc dpc;
    } const words[] = {
        { FX1G_INT_STATUS_B, FX1G_REG_STATUS_B, &statusB, kStatusBDpc },
        { FX1G_INT_STATUS_A, FX1G_REG_STATUS_A, &statusA, kStatusADpc },
    };
    for (const StatusWord& word : words) {
        if ((status & word.bit) == 0)
            continue;
        const ULONG value = ReadRegister(word.reg);
        WriteRegister(word.reg, value | FX1G_STATUS_ACK);
        AtomicOr(word.pending, static_cast<LONG>(value));
        QueueDpc(word.dpc);
    }
}

// The channel engine's work comes with the channels; until then the DPCs take what
// the interrupt routine collected, so that the words do not grow stale.
void CGen1BoardDevice::ChannelDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CGen1BoardDevice*>(owner);
    AtomicTake(&self->channelEvents);
    AtomicTake(&self->runEdges);
}

void CGen1BoardDevice::SerialPortDpc(PVOID owner, ULONG port, PVOID, PVOID)
{
    auto* self = static_cast<CGen1BoardDevice*>(owner);
    AtomicTake(&self->serialPending[port & 1]);
}

void CGen1BoardDevice::StatusADpc(PVOID owner, ULONG, PVOID, PVOID)
{
    AtomicTake(&static_cast<CGen1BoardDevice*>(owner)->statusA);
}

void CGen1BoardDevice::StatusBDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    AtomicTake(&static_cast<CGen1BoardDevice*>(owner)->statusB);
}

void CGen1BoardDevice::ChannelTimeout(PVOID) { }

bool CGen1BoardDevice::WriteBoardMemory(ULONG address, const ULONG* data, ULONG length, bool wait)
{
    return requests_ != nullptr && NT_SUCCESS(requests_->QueueBlockWrite(address, data, length, wait));
}

} // namespace fx1g
