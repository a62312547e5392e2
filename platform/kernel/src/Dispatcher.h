// The dispatcher: one lock over every dispatcher object's state and wait list, the
// wait blocks of blocked threads, and the bookkeeping the deterministic scheduler
// needs to know when every kernel thread is blocked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "Internal.h"

// The layer's view of a thread. Dispatcher header first: a thread object is
// signalled when the thread ends, so drivers can wait for their system threads.
struct _KTHREAD {
    DISPATCHER_HEADER Header;
    uint64_t id;
    bool kernelThread;  // a system thread or a worker of the layer
    bool exited;
};

namespace kernel::detail {

enum ObjectType : UCHAR {
    kNotificationEvent = 0,
    kSynchronizationEvent = 1,
    kMutant = 2,
    kSemaphore = 5,
    kThread = 6,
    kNotificationTimer = 8,
    kSynchronizationTimer = 9,
};

std::mutex& DispatcherLock();

// Makes an object signalled-state change visible: satisfies the waiters it can,
// under the dispatcher lock.
void WakeWaitersLocked(DISPATCHER_HEADER* header);

// Kernel threads that are running (not blocked in a wait), for the pump.
void KernelThreadStartedLocked();
void KernelThreadEndedLocked();
// True when every kernel thread is blocked with nothing due for it.
bool KernelThreadsQuietLocked(int64_t now);
// Earliest deadline of a blocked kernel thread's timed wait.
int64_t EarliestWaitDeadlineLocked();
// Waits (bounded in real time, polling) until the kernel threads are quiet.
void WaitForKernelThreadsQuiet();
// Something changed that a quiescence check should look at again.
void NotifyQuietChanged();

PKTHREAD CurrentThread();
// Marks the calling thread a kernel thread for the rest of its life.
void BecomeKernelThread(PKTHREAD thread);

// Clock nanoseconds <-> the 100 ns units of system and interrupt time.
int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout);

}  // namespace kernel::detail
