// Private plumbing shared by the layer's areas.
#pragma once

#include <kernel/ntddk.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kernel::detail {

// UTF-16 <-> UTF-8 for names and paths.
std::string Narrow(const WCHAR* text, size_t length);
std::string Narrow(const UNICODE_STRING* text);
std::u16string Widen(std::string_view text);

// The driver whose code the calling thread runs, for fault lines and pool counts.
PDRIVER_OBJECT CurrentDriver();
std::string DriverName(PDRIVER_OBJECT driver);

// Type values of the objects' headers, as the kernel sets them.
inline constexpr SHORT kTypeDevice = 3;
inline constexpr SHORT kTypeDriver = 4;
inline constexpr SHORT kTypeFile = 5;
inline constexpr SHORT kTypeIrp = 6;
inline constexpr UCHAR kTypeDpc = 19;
inline constexpr SHORT kTypeDeviceQueue = 20;

// The pool tag of the I/O manager's own blocks (system buffers): "Io  ".
inline constexpr ULONG kIoPoolTag = 0x20206F49;

// Sets the calling thread's current driver for one call into it.
class DriverScope {
public:
    explicit DriverScope(PDRIVER_OBJECT driver);
    ~DriverScope();
    DriverScope(const DriverScope&) = delete;
    DriverScope& operator=(const DriverScope&) = delete;

private:
    PDRIVER_OBJECT previous_;
};

// The calling thread's IRQL (Sync.cpp).
extern thread_local constinit KIRQL t_irql;

// Checks that a call made from the current IRQL is allowed at most at `maximum`;
// reports the fault and returns false otherwise. Inline: most calls check.
[[gnu::cold, gnu::visibility("hidden")]] void ReportIrqlTooHigh(KIRQL maximum, const char* call);
inline bool CheckIrql(KIRQL maximum, const char* call)
{
    if (t_irql <= maximum) [[likely]]
        return true;
    ReportIrqlTooHigh(maximum, call);
    return false;
}

// Spin locks the calling thread holds; a callback must return holding the same.
size_t HeldSpinLocks();

// "IRP_MJ_DEVICE_CONTROL 0x222004" for fault lines.
std::string DescribeIrp(const IRP* irp);
const char* MajorName(UCHAR major);

// Pool blocks a driver leaves keep counting, under "<name> (unloaded)".
void ForgetDriverPool(PDRIVER_OBJECT driver);

// Four-character pool tag as text.
std::string TagText(ULONG tag);

// Clock time in 100 ns units (the interrupt time).
int64_t InterruptTime();

// DPC (Dpc.cpp) and timer (Time.cpp) machinery, for the pump.
bool RunOneDpc();
bool RunDueTimers();
int64_t NextTimerDeadline();
// A pool block being freed: is a queued DPC or set timer inside it?
bool RangeHoldsLiveObject(const void* begin, size_t length, std::string& what);
// Takes the queued DPCs and set timers inside a range out of their queues.
void PurgeLiveObjects(const void* begin, size_t length);

// DPC queue (Dpc.cpp).
bool DpcQueued();
void WaitForDpcWork(int64_t deadline);
void WakeDpcWaiters();
// The queued DPCs inside a range: whether there is one; taking them out of the queue.
bool QueuedDpcInRange(const void* begin, size_t length);
void DequeueDpcsInRange(const void* begin, size_t length);

// A driver's stand-in for a referenced user event (ObjectReferences.cpp): its header's
// type, and setting or resetting the user's object through it, answering the state
// before.
inline constexpr UCHAR kUserEventType = 0x7E;
inline bool IsUserEvent(const KEVENT* event)
{
    return event->Header.Type == kUserEventType;
}
[[gnu::visibility("hidden")]] LONG SetUserEvent(PRKEVENT event, bool signaled);

// Kernel handles a driver opened (keys, files, threads) and has not closed
// (ObjectReferences.cpp); counted and closed at unload.
void NoteDriverHandle(HANDLE handle);
void ForgetDriverHandle(HANDLE handle);
size_t CloseHandlesOfDriver(PDRIVER_OBJECT driver);

// Wait machinery (Sync.cpp).
NTSTATUS Wait(ULONG count, PVOID objects[], WAIT_TYPE type, const LARGE_INTEGER* timeout, const char* call);
void ForceIrql(KIRQL irql);
void ReleaseLocksAbove(size_t count);

// Interrupts asserted while the IRQL was too high run when it drops (Interrupt.cpp);
// the flag, set while the thread has some, spares every other drop the call.
extern thread_local constinit bool t_interruptsDeferred;
void RunDeferredInterrupts();
// Interrupt objects a driver has connected.
size_t ConnectedInterrupts(PDRIVER_OBJECT driver);
// Hardware events (the simulated bus), for the pump.
int64_t NextHardwareDeadline();
int64_t KnownHardwareDeadline(); // cached while nothing new is scheduled
size_t RunDueHardware();
// True when the last poll's answer still holds and no device event falls due by then.
bool NothingDueBy(int64_t time);

// A device going: its timer stops and its record goes (IoTimer.cpp), and its
// security descriptor (DeviceSecure.cpp).
void ForgetDeviceTimer(PDEVICE_OBJECT device);
void ForgetDeviceSecurity(PDEVICE_OBJECT device);
// A user-mode open of the device asking `desired`, against its descriptor if it has one:
// STATUS_ACCESS_DENIED, or success with the file rights the open gets in `granted`
// (generic rights mapped; MAXIMUM_ALLOWED adds all the descriptor grants the caller).
NTSTATUS CheckUserModeOpen(PDEVICE_OBJECT device, ACCESS_MASK desired, ACCESS_MASK& granted);

// Work items queued, for the pump (Scheduler.cpp).
bool DispatchWorkItems();

// Calls into a driver: checks on return that the callback left the IRQL and the
// spin locks as it found them, reports and repairs otherwise.
class CallbackCheck {
public:
    CallbackCheck(const char* what, PDRIVER_OBJECT driver);
    ~CallbackCheck();
    CallbackCheck(const CallbackCheck&) = delete;
    CallbackCheck& operator=(const CallbackCheck&) = delete;

private:
    const char* what_;
    KIRQL irql_;
    size_t locks_;
    DriverScope scope_;
};

} // namespace kernel::detail
