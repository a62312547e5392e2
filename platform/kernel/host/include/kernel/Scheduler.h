// How the layer runs deferred work: DPCs, timers, device events and work items.
//
// Deterministic mode (the default): nothing runs behind a test's back. Queued DPCs,
// due timers, due device events and work items run when the test calls Pump() or
// AdvanceBy(), or when a thread outside the layer blocks in a wait (a synchronous
// DeviceIoControl, a driver's KeWaitForSingleObject called from the test's thread):
// that thread pumps and, when nothing can run, moves the virtual clock to the next
// deadline. System threads and work items run on real threads, one at a time: a
// system thread just created, or one whose wait has ended, waits for a pump to give it
// a turn; the pump gives turns lowest thread number first (the work-item worker has
// the lowest) and waits until each thread has blocked or finished before it goes on,
// so a script runs the same way every time. Threads outside the layer are never held
// back; a plain win32 wait does not pump, so such a thread pumps before it waits for
// what a kernel thread will do.
//
// Threaded mode: a service thread runs DPCs, timers and device events as they fall
// due on the installed clock, an interrupt thread runs the ISRs of asserted lines (and
// then their DPCs when no other DPC is running), a worker thread runs work items,
// system threads run freely; for end-to-end runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel {

enum class Mode { Deterministic, Threaded };

// Switches mode; call while no driver is loaded. Switching back to the deterministic
// mode returns once the service and interrupt threads have ended.
void SetMode(Mode mode);
Mode GetMode();

// Runs everything that is due now (DPCs, timers, device events, work items) until
// nothing more is. Returns how many callbacks ran. Any thread outside the layer.
size_t Pump();

// Moves the installed virtual clock forward by `nanoseconds`, stopping at each
// deadline on the way to run what falls due there. With the system clock installed
// it only pumps.
void AdvanceBy(int64_t nanoseconds);

// Waits for the work queue and every DPC to drain (used at unload).
void Drain();

} // namespace kernel
