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

// Checks that a call made from the current IRQL is allowed at most at `maximum`;
// reports the fault and returns false otherwise.
bool CheckIrql(KIRQL maximum, const char* call);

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

// A driver's stand-in for a referenced user event: sets or resets the user's
// object; false for an ordinary KEVENT (ObjectReferences.cpp).
bool SetUserEvent(PRKEVENT event, bool signaled, LONG* previous);

// Kernel handles a driver opened (keys, files, threads) and has not closed
// (ObjectReferences.cpp); counted and closed at unload.
void NoteDriverHandle(HANDLE handle);
void ForgetDriverHandle(HANDLE handle);
size_t CloseHandlesOfDriver(PDRIVER_OBJECT driver);

// Wait machinery (Sync.cpp).
NTSTATUS Wait(ULONG count, PVOID objects[], WAIT_TYPE type, const LARGE_INTEGER* timeout, const char* call);
void ForceIrql(KIRQL irql);
void ReleaseLocksAbove(size_t count);

// Interrupts asserted while the IRQL was too high run when it drops (Interrupt.cpp).
void RunDeferredInterrupts();
// Interrupt objects a driver has connected.
size_t ConnectedInterrupts(PDRIVER_OBJECT driver);
// Hardware events (the simulated bus), for the pump.
int64_t NextHardwareDeadline();
size_t RunDueHardware();

// A device going: its timer stops and its record goes (IoTimer.cpp), and its
// security descriptor (DeviceSecure.cpp).
void ForgetDeviceTimer(PDEVICE_OBJECT device);
void ForgetDeviceSecurity(PDEVICE_OBJECT device);
// A user-mode open of the device asking `desired`, against its descriptor if it has one.
NTSTATUS CheckUserModeOpen(PDEVICE_OBJECT device, ACCESS_MASK desired);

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
