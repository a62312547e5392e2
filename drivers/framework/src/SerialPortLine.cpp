// The serial port device's line state: the service steps a UART's routine runs (words
// received, line errors, the transmitter), the stored rate and line control.
#include <framework/SerialPortDevice.h>

#include "SerialPortCompletion.h"

#include <cstring>

namespace fw {

// ---- the service steps

void CSerialPortDevice::LockPort(KIRQL* irql)
{
    KeAcquireSpinLock(&portLock_, irql);
}

// Takes the IRQL that LockPort stored; the two calls must come in pairs.
void CSerialPortDevice::UnlockPort(KIRQL irql)
{
    KeReleaseSpinLock(&portLock_, irql);
}

// Hands one received word to the line state and completes the current read when that ends it.
// Returns true only if a read was completed.
bool CSerialPortDevice::ReceiveWord(USHORT word)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const SERIAL_TIMEOUTS& t = state_.Timeouts();
    // A null buffer says that no read is waiting. Receive must then return false, because the code
    // below uses currentRead_ without testing it.
    const bool stored
        = state_.Receive(word, currentRead_ != nullptr ? readBuffer_ : nullptr, readLength_, &readCount_);
    PIRP done = nullptr;
    ULONG count = 0;
    if (stored) {
        // Each stored word starts the interval anew, so the timer measures the gap since the last
        // one.
        if (SerialReadIntervalMs(t) != 0)
            ArmTimer(readIntervalTimer_, SerialReadIntervalMs(t), &readIntervalDue_);
        // Ends the read when it is full, or at the first stored word if the interval is MAXULONG.
        // With a length of 8, a count of 7 goes on waiting and 8 completes. A null cancel routine
        // means that another path is ending the read, which is then left alone.
        if ((readCount_ == readLength_ || t.ReadIntervalTimeout == MAXULONG)
            && IoSetCancelRoutine(currentRead_, nullptr) != nullptr) {
            done = currentRead_;
            count = readCount_;
            currentRead_ = nullptr;
            readBuffer_ = nullptr;
            readLength_ = readCount_ = 0;
            readTotalDue_ = readIntervalDue_ = 0;
            if (readTotalTimer_ != nullptr)
                readTotalTimer_->Cancel();
            if (readIntervalTimer_ != nullptr)
                readIntervalTimer_->Cancel();
        }
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (done == nullptr)
        return false;
    // Outside the lock: completion can run code that sends the next request, and StartRead takes
    // portLock_ itself.
    Finish(done, STATUS_SUCCESS, count);
    readQueue_.StartNextQueued(StartRead, this);
    return true;
}

void CSerialPortDevice::NoteLineErrors(bool overrun, bool framing)
{
    if (!overrun && !framing)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    if (overrun)
        state_.NoteUartOverrun();
    if (framing)
        state_.NoteFraming();
    KeReleaseSpinLock(&portLock_, irql);
}

void CSerialPortDevice::BaudChangeApplied()
{
    // Null stands for the current rate change; completing it also starts the next one queued.
    CompleteBaudChange(STATUS_SUCCESS, nullptr);
}

// Gives the transmitter its next words and completes what has been sent in full. Returns whether a
// word was written.
bool CSerialPortDevice::TransmitReady(ULONG maxBytes)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    transmitterIdle_ = true;
    PIRP immediate = nullptr;
    PIRP written = nullptr;
    ULONG sent = 0;
    // An immediate character goes ahead of the current write and has this call to itself; the
    // write goes on at the next call.
    if (currentImmediate_ != nullptr && IoSetCancelRoutine(currentImmediate_, nullptr) != nullptr) {
        immediate = currentImmediate_;
        currentImmediate_ = nullptr;
        state_.SetWaitForImmediate(false);
        state_.NoteTransmitted();
        WriteTransmitWord(Encode(immediateChar_));
        transmitterIdle_ = false;
    } else if (currentWrite_ != nullptr) {
        ULONG n = 0;
        // With 20 bytes to write and maxBytes 16, one call writes 16 and the next writes 4 and
        // completes the request with 20.
        while (n < maxBytes && writePosition_ < writeSize_) {
            state_.NoteTransmitted();
            WriteTransmitWord(Encode(writeData_[writePosition_++]));
            ++n;
        }
        if (n != 0)
            transmitterIdle_ = false;
        if (writePosition_ == writeSize_ && IoSetCancelRoutine(currentWrite_, nullptr) != nullptr) {
            written = currentWrite_;
            sent = writePosition_;
            currentWrite_ = nullptr;
            writeData_ = nullptr;
            writeSize_ = writePosition_ = 0;
            writeDue_ = 0;
            if (writeTimer_ != nullptr)
                writeTimer_->Cancel();
            // Noted under the lock, before the request is completed, so the state is up to date
            // when its sender hears of it.
            state_.NoteWriteDone();
        }
    }
    const bool wordOut = !transmitterIdle_;
    KeReleaseSpinLock(&portLock_, irql);
    // The character went out; a buffered request's Information counts output bytes
    // and this one has none to give.
    if (immediate != nullptr)
        Finish(immediate, STATUS_SUCCESS, 0);
    if (written != nullptr) {
        Finish(written, STATUS_SUCCESS, sent);
        writeQueue_.StartNextQueued(StartWrite, this);
    }
    return wordOut;
}

bool CSerialPortDevice::TransmitterIdle() const
{
    // Takes no lock, so the answer holds only as long as the caller keeps portLock_. A waiting
    // rate change counts as work too.
    return transmitterIdle_ && currentWrite_ == nullptr && currentImmediate_ == nullptr
        && currentBaud_ == nullptr;
}

void CSerialPortDevice::ServiceWait()
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    PIRP irp = nullptr;
    ULONG events = 0;
    // Events are taken from the state only when a wait is there to receive them.
    if (currentWait_ != nullptr) {
        events = state_.TakeWaitEvents();
        if (events != 0 && IoSetCancelRoutine(currentWait_, nullptr) != nullptr) {
            irp = currentWait_;
            currentWait_ = nullptr;
        }
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &events, sizeof events);
    Finish(irp, STATUS_SUCCESS, sizeof events);
}

ULONG CSerialPortDevice::StoredBaudRate()
{
    return state_.BaudRate();
}

void CSerialPortDevice::SetStoredBaudRate(ULONG rate)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    // Changes the stored rate only; a change of the UART's divisor goes through QueueBaudChange.
    state_.SetBaudRate(rate);
    KeReleaseSpinLock(&portLock_, irql);
}

SERIAL_LINE_CONTROL CSerialPortDevice::StoredLineControl()
{
    return state_.LineControl();
}

void CSerialPortDevice::SetStoredLineControl(const SERIAL_LINE_CONTROL& control)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    state_.SetLineControl(control);
    KeReleaseSpinLock(&portLock_, irql);
}

USHORT CSerialPortDevice::Encode(UCHAR byte)
{
    // The parity is read anew for each byte, so a change of line control applies from the next
    // byte on.
    return EncodeWithParity(state_.Parity(), byte);
}

} // namespace fw
