// The interrupt routine and the DPCs it feeds. The routine reads the bridge's status
// and the board's, acknowledges what fired and records it in the pending words; the
// DPCs take the words. The channels and the serial memory engine give the channel,
// trigger and flash DPCs their work; until then they only take their words.
#include <sysrundelnovik/RundelNovikBoard.h>

#include <framework/Support.h>

using namespace fw;
using namespace regblock;

namespace rn {

// DIRQL, from the kernel's interrupt dispatch for the board's line.
BOOLEAN CRundelNovikBoard::InterruptService(PKINTERRUPT, PVOID context)
{
    auto* self = static_cast<CRundelNovikBoard*>(context);
    // A board that left reads all ones: nothing of it is claimed or written.
    if (self->Gone())
        return FALSE;
    const ULONG intcsr = self->bridge_.Get(static_cast<ULONG>(RB_REG_INTERRUPT));
    bool connectorEvent = false;
    bool dmaDone = false;

    // 1: the board's own causes.
    if (intcsr & RB_INT_BOARD) {
        ULONG status = self->ReadRegister(static_cast<ULONG>(RN_REG_BOARD_STATUS));
        for (ULONG c = 0; c < RN_CHANNELS; ++c) {
            if (!(status & (RN_STATUS_CONNECTOR << c)))
                continue;
            const ULONG at = static_cast<ULONG>(RN_REG_CONNECTOR_EVENT + c * RN_REGISTER_STRIDE);
            const ULONG word = self->ReadRegister(at);
            AtomicOr(&self->connectorWords_[c], static_cast<LONG>(word));
            self->WriteRegister(at, word);
            connectorEvent = true;
        }
        if (status & RN_STATUS_20) {
            self->WriteRegister(static_cast<ULONG>(RN_REG_CONNECTOR2), RN_CONNECTOR2_STATUS20_ACK);
            self->WriteRegister(static_cast<ULONG>(RN_REG_FLASH_ENABLE), 1);
            status = self->ReadRegister(static_cast<ULONG>(RN_REG_BOARD_STATUS));
        }
        if (status & RN_STATUS_FLASH) {
            self->WriteRegister(static_cast<ULONG>(RN_REG_FLASH_ENABLE), 0);
            self->QueueDpc(kFlashDpc);
        }
        if (status & RN_STATUS_TRANSFER) {
            // Withdraws the engine's ask (its acknowledgement) and queues the transfer
            // DPC while a transfer is under way.
            if (CRequestEngine* requests = __atomic_load_n(&self->requests_, __ATOMIC_ACQUIRE))
                requests->OnDoneInterrupt();
            else
                self->WriteRegister(RN_BLOCK_WRITE.request, RN_BLOCK_WRITE.disable);
        }
        if (status & RN_STATUS_EVENTS) {
            const ULONG events = self->ReadRegister(static_cast<ULONG>(RN_REG_EVENTS));
            self->WriteRegister(static_cast<ULONG>(RN_REG_EVENTS), events | RN_EVENTS_ACK);
            AtomicOr(&self->triggerWord_, static_cast<LONG>(events));
            self->QueueDpc(kTriggerDpc);
        }
    }

    // 2: DMA channel 0 finished a chain: the channels that went idle since the last look.
    if (intcsr & RB_INT_DMA0_DONE) {
        const UCHAR command = self->bridge_.Dma0Command();
        self->bridge_.SetDma0Command(static_cast<UCHAR>((command & RN_DMA0_ENABLE) | RN_DMA0_ACK));
        const ULONG now = self->ReadRegister(static_cast<ULONG>(RN_REG_CHANNEL_CONTROL));
        AtomicOr(&self->channelDone_, static_cast<LONG>(~now & self->lastChannelStatus_));
        self->lastChannelStatus_ = now;
        dmaDone = true;
    }

    // 3.
    if (connectorEvent || dmaDone)
        self->QueueDpc(kChannelDpc);
    return (intcsr & (RB_INT_BOARD | RB_INT_DMA0_DONE)) != 0;
}

void CRundelNovikBoard::QueueDpc(Dpc dpc)
{
    // The routine may run while the start still makes the DPCs.
    if (CDpc* made = __atomic_load_n(&dpcs_[dpc], __ATOMIC_ACQUIRE))
        made->Queue(0);
}

void CRundelNovikBoard::ClearPendingWords()
{
    InterlockedExchange(&triggerWord_, 0);
    InterlockedExchange(&channelDone_, 0);
    for (LONG volatile& word : connectorWords_)
        InterlockedExchange(&word, 0);
}

// DISPATCH_LEVEL.
void CRundelNovikBoard::ChannelDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CRundelNovikBoard*>(owner);
    for (LONG volatile& word : self->connectorWords_)
        AtomicTake(&word);
    AtomicTake(&self->channelDone_);
}

void CRundelNovikBoard::TriggerDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CRundelNovikBoard*>(owner);
    AtomicTake(&self->triggerWord_);
}

void CRundelNovikBoard::FlashDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CRundelNovikBoard*>(owner);
    // The engine's answer is read as its command cycle would; with no operation under
    // way nothing more is done, and the engine stays disabled.
    (void)self->ReadRegister(static_cast<ULONG>(RN_REG_FLASH_DATA));
}

} // namespace rn
