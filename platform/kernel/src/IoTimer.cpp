// The device timer: one per device object, its routine called once a second at
// DISPATCH_LEVEL from a periodic kernel timer's DPC while the timer is started.
#include <map>
#include <memory>
#include <mutex>

#include <kernel/Verifier.h>

#include "Internal.h"

namespace kernel::detail {
namespace {

// The timer and DPC are embedded here and the kernel refers to them by address, so a record must
// not move while armed. The map therefore holds it through a pointer.
struct DeviceTimer {
    KTIMER timer;
    KDPC dpc;
    PDEVICE_OBJECT device = nullptr;
    PIO_TIMER_ROUTINE routine = nullptr;
    PVOID context = nullptr;
    bool started = false;
};

// Guards the map and each record's started flag, routine and context. It is not recursive, so it
// is released before a driver's routine runs.
std::mutex g_timerLock;
// Records stay until their device goes: a DPC in flight may still read one.
std::map<PDEVICE_OBJECT, std::unique_ptr<DeviceTimer>> g_deviceTimers;

constexpr LONG kPeriodMs = 1000;

VOID TimerDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* record = static_cast<DeviceTimer*>(context);
    PIO_TIMER_ROUTINE routine;
    PVOID routineContext;
    {
        std::lock_guard<std::mutex> hold(g_timerLock);
        if (!record->started)
            return; // stopped after this tick was queued
        // Routine and context are copied as a pair under the lock, so a concurrent
        // IoInitializeTimer cannot mix an old routine with a new context. The call comes after the
        // unlock, which lets the routine call IoStopTimer on its own device.
        routine = record->routine;
        routineContext = record->context;
    }
    CallbackCheck check("I/O timer routine", record->device->DriverObject);
    routine(record->device, routineContext);
}

DeviceTimer* FindTimer(PDEVICE_OBJECT device, const char* call)
{
    std::lock_guard<std::mutex> hold(g_timerLock);
    auto it = g_deviceTimers.find(device);
    if (it == g_deviceTimers.end()) {
        ReportFault(rule::kBadArgument, std::string(call) + ": the device has no timer (IoInitializeTimer)");
        return nullptr;
    }
    return it->second.get();
}

} // namespace

// Takes the record out of the map first, so no later lookup finds it, then quiets the timer and
// the DPC. The local pointer frees the record last. A device without a timer is ignored silently.
void ForgetDeviceTimer(PDEVICE_OBJECT device)
{
    std::unique_ptr<DeviceTimer> record;
    {
        std::lock_guard<std::mutex> hold(g_timerLock);
        auto it = g_deviceTimers.find(device);
        if (it == g_deviceTimers.end())
            return;
        record = std::move(it->second);
        g_deviceTimers.erase(it);
        record->started = false;
    }
    KeCancelTimer(&record->timer);
    if (!KeRemoveQueueDpc(&record->dpc))
        KeFlushQueuedDpcs(); // a tick may be running: the record outlives it
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS IoInitializeTimer(PDEVICE_OBJECT DeviceObject, PIO_TIMER_ROUTINE TimerRoutine, PVOID Context)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoInitializeTimer"))
        return STATUS_UNSUCCESSFUL;
    if (DeviceObject == nullptr || TimerRoutine == nullptr) {
        ReportFault(rule::kBadArgument, "IoInitializeTimer: a device and a routine are required");
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(g_timerLock);
    std::unique_ptr<DeviceTimer>& record = g_deviceTimers[DeviceObject];
    if (record == nullptr) {
        record = std::make_unique<DeviceTimer>();
        record->device = DeviceObject;
        KeInitializeTimerEx(&record->timer, NotificationTimer);
        KeInitializeDpc(&record->dpc, TimerDpc, record.get());
    }
    // A repeated call for the same device lands here with the existing record: it swaps routine
    // and context but leaves a running timer running.
    record->routine = TimerRoutine;
    record->context = Context;
    return STATUS_SUCCESS;
}

VOID IoStartTimer(PDEVICE_OBJECT DeviceObject)
{
    if (!CheckIrql(DISPATCH_LEVEL, "IoStartTimer"))
        return;
    DeviceTimer* record = FindTimer(DeviceObject, "IoStartTimer");
    if (record == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(g_timerLock);
        // A second start returns before KeSetTimerEx, so it does not shift the ticks already
        // scheduled.
        if (record->started)
            return;
        record->started = true;
    }
    LARGE_INTEGER due;
    // A negative due time is relative and in 100 ns units: -10000 * 1000 = -10,000,000, one second
    // from now. The period argument is in milliseconds.
    due.QuadPart = -10000LL * kPeriodMs;
    KeSetTimerEx(&record->timer, due, kPeriodMs, &record->dpc);
}

VOID IoStopTimer(PDEVICE_OBJECT DeviceObject)
{
    if (!CheckIrql(DISPATCH_LEVEL, "IoStopTimer"))
        return;
    DeviceTimer* record = FindTimer(DeviceObject, "IoStopTimer");
    if (record == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(g_timerLock);
        // Cleared before the cancel, so a tick that is already queued returns in TimerDpc without
        // calling the routine. A routine already past that check is not waited for.
        record->started = false;
    }
    KeCancelTimer(&record->timer);
    KeRemoveQueueDpc(&record->dpc);
}

} // extern "C"
