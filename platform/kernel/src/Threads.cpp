// System threads and work items: the layer's PASSIVE_LEVEL code on real threads.
#include <pthread.h>

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>

#include "IoManager.h"
#include "Threads.h"

namespace kernel::detail {
namespace {

struct WorkItem {
    PWORKER_THREAD_ROUTINE routine;
    PVOID parameter;
    PDRIVER_OBJECT driver;
};

// Under the dispatcher lock, so that handing work to the worker and counting it as
// running are one step for the pump.
std::deque<WorkItem> g_pending;
std::deque<WorkItem> g_released;
// Never destroyed: the worker may still wait on it while the process exits.
std::condition_variable& g_workReady = *new std::condition_variable();
bool g_workerStarted = false;
// Whether g_pending holds anything, readable without the lock by the pump's quick look.
std::atomic<bool> g_havePending { false };
bool g_workerBusy = false;

std::map<PDRIVER_OBJECT, size_t> g_liveThreads; // DispatcherLock()

_KTHREAD g_workerThread {};
// Numbered when the layer loads: the lowest kernel thread number, so the worker's
// turns come first on every run, whenever it was started.
const uint64_t g_workerNumber = NextThreadNumber();

void WorkerLoop()
{
    g_workerThread.Header.Type = kThread;
    InitializeListHead(&g_workerThread.Header.WaitListHead);
    g_workerThread.id = g_workerNumber;
    BecomeKernelThread(&g_workerThread);
    std::unique_lock<std::mutex> lock(DispatcherLock());
    for (;;) {
        g_workReady.wait(lock, [] { return !g_released.empty(); });
        WorkItem item = g_released.front();
        g_released.pop_front();
        lock.unlock();
        {
            CallbackCheck check("work item", item.driver);
            item.routine(item.parameter);
        }
        lock.lock();
        if (g_released.empty()) {
            g_workerBusy = false;
            KernelThreadEndedLocked();
        }
    }
}

// Hands pending items to the worker; caller holds the dispatcher lock. In the
// deterministic mode the worker's run is a turn: only while no kernel thread runs.
bool ReleaseWorkLocked()
{
    if (g_pending.empty())
        return false;
    if (GetMode() == Mode::Deterministic && !g_workerBusy && KernelThreadsRunningLocked())
        return false;
    if (!g_workerStarted) {
        g_workerStarted = true;
        std::thread(WorkerLoop).detach();
    }
    if (!g_workerBusy) {
        g_workerBusy = true;
        KernelThreadStartedLocked();
    }
    while (!g_pending.empty()) {
        g_released.push_back(g_pending.front());
        g_pending.pop_front();
    }
    g_havePending.store(false);
    g_workReady.notify_all();
    return true;
}

void QueueWork(PWORKER_THREAD_ROUTINE routine, PVOID parameter)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    g_pending.push_back(WorkItem { routine, parameter, CurrentDriver() });
    g_havePending.store(true);
    if (GetMode() == Mode::Threaded)
        ReleaseWorkLocked();
}

struct ThreadEnd {
    std::shared_ptr<SystemThreadObject> object;
    ~ThreadEnd()
    {
        std::lock_guard<std::mutex> hold(DispatcherLock());
        object->thread.exited = true;
        object->thread.Header.SignalState = 1;
        WakeWaitersLocked(&object->thread.Header);
        if (--g_liveThreads[object->driver] == 0)
            g_liveThreads.erase(object->driver);
        KernelThreadEndedLocked();
    }
};

void ThreadMain(std::shared_ptr<SystemThreadObject> object)
{
    ThreadEnd end { object };
    BecomeKernelThread(&object->thread);
    AwaitFirstTurn();
    CallbackCheck check("system thread", object->driver);
    object->routine(object->context);
}

} // namespace

void QueueLayerWork(PWORKER_THREAD_ROUTINE routine, PVOID parameter)
{
    QueueWork(routine, parameter);
}

bool DispatchWorkItems()
{
    if (!g_havePending.load())
        return false;
    std::lock_guard<std::mutex> hold(DispatcherLock());
    return ReleaseWorkLocked();
}

size_t LiveSystemThreads(PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> hold(DispatcherLock());
    auto it = g_liveThreads.find(driver);
    return it == g_liveThreads.end() ? 0 : it->second;
}

} // namespace kernel::detail

using namespace kernel::detail;

struct _IO_WORKITEM {
    PDEVICE_OBJECT device;
    PIO_WORKITEM_ROUTINE routine;
    PVOID context;
    bool queued;
};

namespace {
void RunIoWorkItem(PVOID parameter)
{
    auto* item = static_cast<_IO_WORKITEM*>(parameter);
    PDEVICE_OBJECT device = item->device;
    PIO_WORKITEM_ROUTINE routine = item->routine;
    PVOID context = item->context;
    item->queued = false;
    DriverScope scope(device->DriverObject);
    routine(device, context);
    DropDeviceReference(device);
}
} // namespace

extern "C" {

VOID ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE)
{
    QueueWork(WorkItem->WorkerRoutine, WorkItem->Parameter);
}

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject)
{
    auto* item = new (std::nothrow) _IO_WORKITEM { DeviceObject, nullptr, nullptr, false };
    return item;
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem)
{
    delete IoWorkItem;
}

VOID IoQueueWorkItem(
    PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE, PVOID Context)
{
    if (!CheckIrql(DISPATCH_LEVEL, "IoQueueWorkItem"))
        return;
    IoWorkItem->routine = WorkerRoutine;
    IoWorkItem->context = Context;
    IoWorkItem->queued = true;
    // The device stays until the routine has run, even if the driver deletes it meanwhile.
    InterlockedIncrement(&IoWorkItem->device->ReferenceCount);
    QueueWork(RunIoWorkItem, IoWorkItem);
}

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PVOID,
    PKSTART_ROUTINE StartRoutine, PVOID StartContext)
{
    if (!CheckIrql(PASSIVE_LEVEL, "PsCreateSystemThread"))
        return STATUS_UNSUCCESSFUL;
    auto object = std::make_shared<SystemThreadObject>();
    object->thread.Header.Type = kThread;
    InitializeListHead(&object->thread.Header.WaitListHead);
    object->thread.id = NextThreadNumber();
    object->thread.kernelThread = true;
    object->driver = CurrentDriver();
    object->routine = StartRoutine;
    object->context = StartContext;
    HANDLE handle = win32::HandleTable::Instance().Insert(object);
    if (handle == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    {
        std::lock_guard<std::mutex> hold(DispatcherLock());
        ++g_liveThreads[object->driver];
        KernelThreadStartedLocked();
    }
    // Counted running until it reaches its first wait for a turn, so that no pump
    // gives a turn before it is in line.
    std::thread(ThreadMain, object).detach();
    *ThreadHandle = handle;
    NoteDriverHandle(handle);
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS)
{
    if (!CurrentThread()->kernelThread)
        return STATUS_INVALID_PARAMETER;
    // Unwinds the thread's frames (destructors run) up to its entry, which records the end.
    pthread_exit(nullptr);
}

} // extern "C"
