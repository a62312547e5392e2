// The local-bus mailbox: a reader at PASSIVE_LEVEL, one at a time, and the DPC that
// moves its transaction from sending the word to taking the answer.
#include <framework/LocalBusMailbox.h>
#include <framework/Support.h>

namespace fw {

CLocalBusMailbox::CLocalBusMailbox(
    const LocalBusMailboxRegisters& registers, const BoardWindow* window, const LONG volatile* gone)
    : registers_(registers)
    , window_(window)
    , gone_(gone)
{
    KeInitializeSpinLock(&lock_);
    KeInitializeMutex(&mutex_, 0);
    KeInitializeEvent(&event_, NotificationEvent, FALSE);
}

ULONG CLocalBusMailbox::Read(ULONG offset) const
{
    return READ_REGISTER_ULONG(window_->Register(offset));
}

void CLocalBusMailbox::Write(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(window_->Register(offset), value);
    KeMemoryBarrier();
}

NTSTATUS CLocalBusMailbox::ReadLocalBus(ULONG address, ULONG* data)
{
    *data = 0;
    if (Gone())
        return STATUS_NO_SUCH_DEVICE;
    KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    word_ = address;
    state_ = kSend;
    KeClearEvent(&event_);
    KeReleaseSpinLock(&lock_, old);

    // A removal between the flag and the clear above would otherwise leave the event
    // clear: the flag is read again once the event is clear.
    if (!Gone()) {
        Write(registers_.control, registers_.arm);
        WaitForObjectTimeout(&event_);
    }

    NTSTATUS status = STATUS_SUCCESS;
    KeAcquireSpinLock(&lock_, &old);
    if (Gone()) {
        status = STATUS_NO_SUCH_DEVICE;
    } else if (state_ != kIdle) {
        // The controller never answered: disarm it and drop the transaction, so that
        // the next reader starts on an idle mailbox rather than on this one's answer.
        status = STATUS_IO_TIMEOUT;
        Write(registers_.control, registers_.acknowledge);
        Write(registers_.status, registers_.ready);
    } else {
        *data = word_;
    }
    state_ = kIdle;
    KeReleaseSpinLock(&lock_, old);
    KeReleaseMutex(&mutex_, FALSE);
    return status;
}

void CLocalBusMailbox::AcknowledgeInterrupt() const
{
    Write(registers_.control, registers_.acknowledge);
}

void CLocalBusMailbox::Step()
{
    KeAcquireSpinLockAtDpcLevel(&lock_);
    if (Read(registers_.status) & registers_.ready) {
        if (state_ == kSend) {
            Write(registers_.status, registers_.ready);
            Write(registers_.data, word_);
            state_ = kAwait;
        } else if (state_ == kAwait) {
            word_ = Read(registers_.data) & registers_.answerMask;
            state_ = kIdle;
            KeSetEvent(&event_, IO_NO_INCREMENT, FALSE);
        }
    }
    if (state_ != kIdle)
        Write(registers_.control, registers_.arm);
    KeReleaseSpinLockFromDpcLevel(&lock_);
}

void CLocalBusMailbox::Abandon()
{
    KeSetEvent(&event_, IO_NO_INCREMENT, FALSE);
}

} // namespace fw
