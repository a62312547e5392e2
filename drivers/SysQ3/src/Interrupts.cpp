// The board's interrupt routine: the bridge's status, each engine's causes read,
// acknowledged where the board says and recorded in the pending words, and the DPCs
// that take them; the local-bus mailbox's way in.
#include <sysq3/Q3Board.h>

#include <framework/Support.h>

using namespace fw;

namespace q3 {

namespace {

// The bridge's interrupt status (CBusBridge::GetInterruptStatus).
constexpr ULONG kBridgeBoardLogic = 0x1;
constexpr ULONG kBridgeDma0Done = 0x2;
constexpr ULONG kBridgeDma1Done = 0x4;
constexpr ULONG kAllOnes = 0xFFFFFFFF;
constexpr ULONG kChannelEventBits = 0xFF;

} // namespace

BOOLEAN CQ3Board::InterruptService(PKINTERRUPT, PVOID context)
{
    auto* self = static_cast<CQ3Board*>(context);
    // A board that left the bus reads all ones: whatever raised the line, it was not us.
    if (self->Gone())
        return FALSE;
    const ULONG flags = self->bridge_.GetInterruptStatus();
    bool claimed = false;
    bool events = false;
    if (flags & kBridgeBoardLogic) {
        claimed = true;
        events = self->DecodeInterruptStatus();
    }
    const bool done = self->OnBridgeDmaDone(flags);
    if (events || done)
        self->dpcs_[kChannelDpc]->Queue(0);
    return claimed || done ? TRUE : FALSE;
}

bool CQ3Board::DecodeInterruptStatus()
{
    bool events = false;
    // Engine 1 first, and only when it has a cause.
    for (ULONG e = Engines(); e-- > 0;) {
        const ULONG status
            = ReadRegister(static_cast<ULONG>(e == 0 ? Q3_REG_INT_STATUS : Q3_REG_INT_STATUS1));
        if (status == 0 || status == kAllOnes)
            continue;
        const ULONG channels[2] = { Q3_INT_EVEN_CHANNEL, Q3_INT_ODD_CHANNEL };
        for (ULONG odd = 0; odd < 2; ++odd) {
            if ((status & channels[odd]) == 0)
                continue;
            const ULONG reg
                = static_cast<ULONG>(EngineRegister(e, Q3_REG_CHANNEL_EVENTS) + odd * Q3_CHANNEL_STRIDE);
            const ULONG word = ReadRegister(reg);
            AtomicOr(&channelEvents[2 * e + odd], static_cast<LONG>(word));
            WriteRegister(reg, word & kChannelEventBits);
            events = true;
        }
        if ((status & Q3_INT_TRANSFER) && transfers_[e] != nullptr)
            transfers_[e]->OnDoneInterrupt();
        if (e == 0 && (status & Q3_INT_MAILBOX)) {
            mailbox_.AcknowledgeInterrupt();
            dpcs_[kLocalBusDpc]->Queue(0);
        }
        if (status & Q3_INT_STATUS_B)
            WriteRegister(static_cast<ULONG>(EngineRegister(e, Q3_REG_RESET_B)), Q3_RESET_ACK);
        if (status & Q3_INT_STATUS_A)
            WriteRegister(static_cast<ULONG>(EngineRegister(e, Q3_REG_RESET_A)), Q3_RESET_ACK);
        if (status & Q3_INT_UART_EVEN)
            ServiceUart(2 * e);
        if (status & Q3_INT_UART_ODD)
            ServiceUart(2 * e + 1);
    }
    return events;
}

bool CQ3Board::OnBridgeDmaDone(ULONG bridgeStatus)
{
    bool ours = false;
    const ULONG done[kEngines] = { kBridgeDma0Done, kBridgeDma1Done };
    for (ULONG e = 0; e < Engines(); ++e)
        if (bridgeStatus & done[e]) {
            NoteEnableDrops(e, 0);
            ours = true;
        }
    return ours;
}

void CQ3Board::ChannelDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CQ3Board*>(owner);
    // The channel engine takes these words; until it comes they are taken and dropped,
    // so none piles up.
    for (LONG volatile& word : self->channelEvents)
        AtomicTake(&word);
    for (LONG volatile& word : self->dmaDone)
        AtomicTake(&word);
    InterlockedIncrement(&self->channelDpcRuns_);
}

void CQ3Board::LocalBusDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    static_cast<CQ3Board*>(owner)->mailbox_.Step();
}

} // namespace q3
