// The program gate: shared entries overlap, an exclusive one waits for them all.
#include <framework/SharedGate.h>
#include <framework/Support.h>

namespace fw {

CSharedGate::CSharedGate()
{
    KeInitializeSpinLock(&lock_);
    KeInitializeSemaphore(&semaphore_, 1, 1);
    KeInitializeEvent(&open_, NotificationEvent, FALSE);
}

bool CSharedGate::EnterShared()
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    const LONG before = shared_++;
    KeReleaseSpinLock(&lock_, old);
    bool entered;
    if (before != 0) {
        entered = WaitForObjectTimeout(&open_) == kWaitSignalled;
    } else {
        entered = WaitForObjectTimeout(&semaphore_) == kWaitSignalled;
        if (entered)
            KeSetEvent(&open_, IO_NO_INCREMENT, FALSE);
    }
    if (!entered) {
        // Leaving as a shared holder would release a semaphore this entry never took.
        KeAcquireSpinLock(&lock_, &old);
        --shared_;
        KeReleaseSpinLock(&lock_, old);
    }
    return entered;
}

void CSharedGate::LeaveShared()
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    const LONG before = shared_--;
    if (before == 1)
        KeClearEvent(&open_);
    KeReleaseSpinLock(&lock_, old);
    if (before == 1)
        KeReleaseSemaphore(&semaphore_, IO_NO_INCREMENT, 1, FALSE);
}

bool CSharedGate::EnterExclusive()
{
    return WaitForObjectTimeout(&semaphore_) == kWaitSignalled;
}

void CSharedGate::LeaveExclusive()
{
    KeReleaseSemaphore(&semaphore_, IO_NO_INCREMENT, 1, FALSE);
}

} // namespace fw
