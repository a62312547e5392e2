// The program gate: builds of DMA programs enter it shared and run side by side; a
// program release or an owner's cleanup enters it exclusively and waits for them.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

class CSharedGate {
public:
    CSharedGate();

    // The first entrant takes the semaphore, later ones wait for the event it sets;
    // false when that took more than 10 s. PASSIVE_LEVEL.
    bool EnterShared();
    // The last one out clears the event and releases the semaphore.
    void LeaveShared();
    // True when the semaphore was taken within 10 s. PASSIVE_LEVEL.
    bool EnterExclusive();
    void LeaveExclusive();

private:
    KSPIN_LOCK lock_;
    KSEMAPHORE semaphore_;
    KEVENT open_;
    LONG shared_ = 0;
};

} // namespace fw
