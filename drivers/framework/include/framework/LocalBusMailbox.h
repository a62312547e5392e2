// A board's local-bus mailbox: a word sent to the local-bus controller through a data
// register and its 16-bit answer read back, one transaction at a time, each step taken
// by the DPC of the mailbox's interrupt. Where its registers sit is the family's.
#pragma once

#include <framework/PciResources.h>

namespace fw {

// Byte offsets in the board register window and the values written there.
struct LocalBusMailboxRegisters {
    ULONG control; // takes `arm` (raise the cause while ready) and `acknowledge` (drop it)
    ULONG arm;
    ULONG acknowledge;
    ULONG status; // `ready` reads set while the controller takes a word or holds an answer
    ULONG ready; // written back to clear it (and drop a transaction nobody answered)
    ULONG data; // write: the word; read: the answer
    ULONG answerMask;
};

// What reads a word of the local bus (the mailbox, or a family's own way).
class CLocalBus {
public:
    // The answer for `address`, zero-extended; a failure status when none came.
    // PASSIVE_LEVEL.
    virtual NTSTATUS ReadLocalBus(ULONG address, ULONG* data) = 0;

protected:
    ~CLocalBus() = default;
};

class CLocalBusMailbox : public CLocalBus {
public:
    // `window` is the board register window's record and `gone` the board's flag set
    // once it left the bus; both outlive the mailbox.
    CLocalBusMailbox(
        const LocalBusMailboxRegisters& registers, const BoardWindow* window, const LONG volatile* gone);
    CLocalBusMailbox(const CLocalBusMailbox&) = delete;
    CLocalBusMailbox& operator=(const CLocalBusMailbox&) = delete;

    // STATUS_IO_TIMEOUT when the controller does not answer within 10 s (the mailbox
    // is idle again), STATUS_NO_SUCH_DEVICE once the board is gone. PASSIVE_LEVEL.
    NTSTATUS ReadLocalBus(ULONG address, ULONG* data) override;
    // The interrupt routine's part, at device level: the cause drops; then the board
    // queues the DPC that runs Step.
    void AcknowledgeInterrupt() const;
    // The DPC's work: sends the word or takes the answer. DISPATCH_LEVEL.
    void Step();
    // The board left: a read waiting for it ends now.
    void Abandon();

private:
    enum State : ULONG { kIdle = 0, kSend = 1, kAwait = 2 };

    bool Gone() const { return __atomic_load_n(gone_, __ATOMIC_ACQUIRE) != 0; }
    ULONG Read(ULONG offset) const;
    void Write(ULONG offset, ULONG value) const;

    const LocalBusMailboxRegisters registers_;
    const BoardWindow* window_;
    const LONG volatile* gone_;
    KSPIN_LOCK lock_;
    KMUTEX mutex_;
    KEVENT event_;
    ULONG state_ = kIdle;
    ULONG word_ = 0;
};

} // namespace fw
