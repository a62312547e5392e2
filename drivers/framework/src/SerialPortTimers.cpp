// The serial port device's time-outs: the read and write timers and what they end.
#include <framework/SerialPortDevice.h>

namespace fw {

// Stores the deadline in interrupt time, which counts units of 100 ns: 5 ms adds 50,000. A missing
// timer leaves the deadline untouched.
void CSerialPortDevice::ArmTimer(CTimer* timer, ULONGLONG milliseconds, ULONGLONG* due)
{
    if (timer == nullptr)
        return;
    if (milliseconds > CTimer::kLongestTimerMs)
        milliseconds = CTimer::kLongestTimerMs;
    *due = KeQueryInterruptTime() + milliseconds * 10'000;
    // Armed only after the deadline is stored, since the callback compares the clock with that
    // value.
    timer->ArmOnce(milliseconds);
}

// Claims a deadline at most once. Zero means none is set, and a callback that comes after the
// deadline was cleared or moved later gets false and completes nothing.
bool CSerialPortDevice::TakeDue(ULONGLONG* due)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const bool taken = *due != 0 && KeQueryInterruptTime() >= *due;
    if (taken)
        *due = 0;
    KeReleaseSpinLock(&portLock_, irql);
    return taken;
}

void CSerialPortDevice::OnReadTotalTimeout(PVOID owner)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    if (self->TakeDue(&self->readTotalDue_))
        self->CompleteRead(STATUS_TIMEOUT, nullptr);
}

void CSerialPortDevice::OnReadIntervalTimeout(PVOID owner)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    if (self->TakeDue(&self->readIntervalDue_))
        self->CompleteRead(STATUS_TIMEOUT, nullptr);
}

void CSerialPortDevice::OnWriteTimeout(PVOID owner)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    if (self->TakeDue(&self->writeDue_))
        self->CompleteWrite(STATUS_TIMEOUT, nullptr);
}

} // namespace fw
