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
    bool kernelThread; // a system thread or a worker of the layer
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

// The next number in the one sequence of thread numbers.
uint64_t NextThreadNumber();

// Kernel threads that are running (not blocked in a wait), for the pump.
void KernelThreadStartedLocked();
void KernelThreadEndedLocked();
bool KernelThreadsRunningLocked();
// Whether a blocked kernel thread is ready for a turn (its wait satisfied or timed out).
bool KernelThreadReadyLocked(int64_t now);
// Earliest deadline of a blocked kernel thread's timed wait.
int64_t EarliestWaitDeadlineLocked();

// The deterministic mode's token. A kernel thread whose wait ends, or a system thread
// just created, waits for its turn; a pump gives turns one at a time, lowest thread
// number first, each lasting until that thread blocks again or ends. Returns how many
// turns it gave (bounded in real time only against a thread that never blocks).
size_t RunKernelThreadTurns();
// A new system thread's first step: waits for its first turn (deterministic mode).
void AwaitFirstTurn();
// On the switch to the threaded mode: threads waiting for a turn run on their own.
void ReleaseKernelThreadTurns();

// The threaded mode's DPC thread waits for work, or until WakeDpcWaiters was called
// after it read DpcWakeups() (Dpc.cpp).
uint64_t DpcWakeups();
void WaitForDpcWork(int64_t deadline, uint64_t seenWakeups);
// While set on the calling thread, a queued DPC wakes no DPC thread (Dpc.cpp).
void HoldDpcWakeups(bool hold);

// The threaded mode's interrupt thread (Interrupt.cpp): started by SetMode, stopped
// (and joined) on the switch back.
void StartInterruptThread();
void StopInterruptThread();

PKTHREAD CurrentThread();
// Marks the calling thread a kernel thread for the rest of its life.
void BecomeKernelThread(PKTHREAD thread);

// Clock nanoseconds <-> the 100 ns units of system and interrupt time.
int64_t DeadlineFromTimeout(const LARGE_INTEGER* timeout);

} // namespace kernel::detail
