// The private I/O-control dispatcher, the device queue's starts, the owner ids of open,
// close and cleanup, and the board's PnP and power.
#include <framework/BoardDevice.h>
#include <framework/Pool.h>

namespace fw {

using namespace lumaproto;

namespace {

// Driver-wide: every open gets the next number, the first 1.
LONG volatile g_openCounter;

constexpr ULONG kBugCheckStartNotDeviceControl = 0xE000060A;
constexpr ULONG kBugCheckNoStartRoutine = 0xE0000609;

// Index of a function in its table, or -1 when it is in neither range.
LONG TableIndex(ULONG function, bool* high)
{
    *high = false;
    if (function >= kLowFirst && function < kLowFirst + kLowCount)
        return static_cast<LONG>(function - kLowFirst);
    if (function >= kHighFirst && function < kHighFirst + kHighCount) {
        *high = true;
        return static_cast<LONG>(function - kHighFirst);
    }
    return -1;
}

// The system-space view of a direct request's data buffer, or null.
PVOID MappedData(PIRP irp)
{
    PMDL mdl = irp->MdlAddress;
    if (mdl == nullptr)
        return nullptr;
    // With either flag set the MDL already carries a system address, so no second mapping is made.
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return mdl->MappedSystemVa;
    // The FALSE asks for null instead of a bug check when no system addresses are left, so callers
    // must test the result.
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
}

} // namespace

// Swaps the request's locked MDL for one over the same buffer locked for write access. The old MDL
// stays in place until the new lock has succeeded, so a failure up to there leaves the IRP as it
// was. After the swap, a pointer into the old mapping is stale: use the one returned in `data`. A
// request without an MDL succeeds with `data` null.
NTSTATUS RelockDataForWriting(PIRP irp, PVOID* data)
{
    if (data != nullptr)
        *data = nullptr;
    PMDL locked = irp->MdlAddress;
    if (locked == nullptr)
        return STATUS_SUCCESS;
    // The null IRP argument keeps the new MDL off the request until it is locked; it is attached
    // by hand below.
    PMDL writable
        = IoAllocateMdl(MmGetMdlVirtualAddress(locked), MmGetMdlByteCount(locked), FALSE, FALSE, nullptr);
    if (writable == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(MmProbeAndLockPagesSafe(writable, irp->RequestorMode, IoWriteAccess))) {
        IoFreeMdl(writable);
        return STATUS_INVALID_USER_BUFFER;
    }
    MmUnlockPages(locked);
    IoFreeMdl(locked);
    irp->MdlAddress = writable;
    if (data == nullptr)
        return STATUS_SUCCESS;
    *data = MappedData(irp);
    return *data != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Narrows the file's context back to the 32-bit id Create stored: 0xFFFFFFFF80000001 gives
// 0x80000001 again. A null pointer or an empty context gives 0, the id for no owner.
ULONG OwnerOf(PVOID* owner)
{
    if (owner == nullptr)
        return 0;
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(*owner));
}

// Leaves the IRP alone, as handlers that simply return a status do: DeviceControl completes it,
// with 0 bytes for a failure.
NTSTATUS IoctlUnsupported(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlNotImplemented(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&)
{
    return STATUS_NOT_IMPLEMENTED;
}

CBoardDevice::CBoardDevice(const KmDeviceBirth& birth, const BoardFamily& family)
    : CKmDevice(birth)
    , family_(family)
    , tables_(*family.tables)
{
    KeInitializeSpinLock(&pendingLock_);
    InitializeListHead(&pendingMappings_);
    KeInitializeMutex(&eepromLock_, 0);
    KeInitializeMutex(&flashLock_, 0);
    signalQueues_.SetLimit(family.signalQueues);
}

// The flash lock is a kernel mutex: the thread that took it must be the one to release it, once
// for each time it was taken. The wait has no time limit.
void CBoardDevice::LockFlash()
{
    KeWaitForSingleObject(&flashLock_, Executive, KernelMode, FALSE, nullptr);
}

void CBoardDevice::UnlockFlash()
{
    KeReleaseMutex(&flashLock_, FALSE);
}

CBoardDevice::~CBoardDevice()
{
    FreePool(eepromImage_);
}

// Parks `buffer` until the start of `irp` comes round in the device queue. The slot index is
// recorded so that a cancelled start can take the buffer out of the table again. The
// STATUS_PENDING is meant to travel back through the handler to DeviceControl, which queues the
// IRP.
NTSTATUS CBoardDevice::DeferBufferMapping(CDmaPageList* buffer, ULONG index, PIRP irp)
{
    buffer->SetSlot(&dmaBuffers_, index);
    buffer->SetWorkItems(&workItems_);
    // This reference belongs to the pending list. It is taken before the insertion because, once
    // linked, the buffer can be found and released by another thread.
    buffer->AddRef();
    buffer->SetPendingIrp(irp);
    KIRQL old;
    KeAcquireSpinLock(&pendingLock_, &old);
    InsertTailList(&pendingMappings_, &buffer->pendingLink.entry);
    KeReleaseSpinLock(&pendingLock_, old);
    return STATUS_PENDING;
}

// Hands the list's reference over to the caller, who must release it. Finding and unlinking happen
// under one hold of the lock, so two callers cannot both get the same buffer.
CDmaPageList* CBoardDevice::TakePendingMapping(PIRP irp)
{
    CDmaPageList* found = nullptr;
    KIRQL old;
    KeAcquireSpinLock(&pendingLock_, &old);
    for (PLIST_ENTRY entry = pendingMappings_.Flink; entry != &pendingMappings_; entry = entry->Flink) {
        CDmaPageList* buffer = CONTAINING_RECORD(entry, CDmaPageList::PendingLink, entry)->buffer;
        if (buffer->PendingIrp() == irp) {
            RemoveEntryList(entry);
            // Links the entry to itself, so that unlinking it once more would do no harm.
            InitializeListHead(entry);
            found = buffer;
            break;
        }
    }
    KeReleaseSpinLock(&pendingLock_, old);
    return found;
}

void CBoardDevice::OnStartCancelled(PIRP irp)
{
    // The client never learns the index of a request that did not finish.
    if (CDmaPageList* buffer = TakePendingMapping(irp)) {
        buffer->SetPendingIrp(nullptr);
        // The table lets go first, while the reference taken over from the pending list still
        // keeps the buffer alive; the Release then drops that one.
        dmaBuffers_.Remove(buffer->Index(), buffer);
        buffer->Release();
    }
}

// Null means either a function outside both ranges or an empty table entry; DeviceControl refuses
// both alike.
IoctlHandler CBoardDevice::HandlerOf(ULONG function) const
{
    bool high = false;
    const LONG index = TableIndex(function, &high);
    if (index < 0)
        return nullptr;
    return high ? tables_.high[index] : tables_.low[index];
}

IoctlStartHandler CBoardDevice::StartHandlerOf(ULONG function) const
{
    bool high = false;
    const LONG index = TableIndex(function, &high);
    if (index < 0)
        return nullptr;
    return high ? tables_.highStart[index] : tables_.lowStart[index];
}

// Checks the request, runs its handler and settles who finishes the IRP: the handler when it
// passed the IRP on, the device queue when it answered STATUS_PENDING and a start routine exists,
// else this method.
NTSTATUS CBoardDevice::DeviceControl(PVOID, PVOID, PIRP irp)
{
    if (Gone())
        return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE, 0);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL)
        return CompleteNotImplemented(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG method = MethodOf(code);
    const ULONG function = FunctionOf(code);
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;

    // Only this device type's two ranges reach a handler: other types and functions
    // would alias table entries through the index arithmetic.
    IoctlHandler handler = DeviceTypeOf(code) == kDeviceType ? HandlerOf(function) : nullptr;
    // Method 3 has no system buffer to hand a handler.
    if (handler == nullptr || method == kMethodNeither)
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);

    PVOID in = irp->AssociatedIrp.SystemBuffer;
    // For a buffered request `in` and `out` are the same memory, so a handler must read its input
    // before it writes output. The direct methods keep the input in the system buffer and map the
    // data from the MDL.
    PVOID out = method == kMethodBuffered ? irp->AssociatedIrp.SystemBuffer : MappedData(irp);
    if ((inLength != 0 && in == nullptr) || (outLength != 0 && out == nullptr))
        return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    // A family without rules, or a function without one, goes to its handler with the lengths just
    // as the client sent them.
    const LengthRule* rule = family_.rules != nullptr ? family_.rules->Find(function) : nullptr;
    if (rule != nullptr) {
        if (!MethodAccepted(*rule, method))
            return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
        if (!LengthsFit(*rule, static_cast<const uint8_t*>(in), inLength, outLength))
            return CompleteIrp(irp, static_cast<NTSTATUS>(rule->status), 0);
    }
    // The output goes back whole (the client reads its length): what the handler does
    // not write must not be the pool's old contents.
    if (method == kMethodBuffered && outLength > inLength)
        RtlZeroMemory(static_cast<PUCHAR>(out) + inLength, outLength - inLength);

    IoctlIrp request(irp);
    // A request another driver built may come without a file: it has no owner.
    PVOID noOwner = nullptr;
    PVOID* owner = stack->FileObject != nullptr ? &stack->FileObject->FsContext : &noOwner;
    NTSTATUS status = handler(this, owner, in, inLength, out, outLength, request);
    // The IRP now belongs to someone else and may already be completed, so nothing but the saved
    // status is used.
    if (request.PassedOn())
        return status;
    if (status == STATUS_PENDING) {
        if (StartHandlerOf(function) != nullptr && method == kMethodBuffered) {
            // The mark must come before the start: StartIo may run at once and complete the IRP
            // before IoStartPacket returns, after which it must not be touched.
            IoMarkIrpPending(irp);
            // No key puts the request at the tail of the queue. No cancel routine is set, so a
            // request cancelled while it waits stays queued until StartIo sees its Cancel flag.
            IoStartPacket(DeviceObject(), irp, nullptr, nullptr);
            return STATUS_PENDING;
        }
        // Nothing would ever finish it.
        status = STATUS_UNSUCCESSFUL;
    }
    // A success reports the whole output length, however much the handler wrote; a failure reports
    // 0.
    return CompleteIrp(irp, status, NT_SUCCESS(status) ? outLength : 0);
}

void CBoardDevice::StartIo(PIRP irp)
{
    KIRQL irql;
    // Under the cancel lock, the test of the flag and the clearing of the cancel routine are one
    // step against IoCancelIrp.
    IoAcquireCancelSpinLock(&irql);
    if (irp->Cancel) {
        IoReleaseCancelSpinLock(irql);
        // The parked buffer is looked up by the IRP's address, so it has to be taken before
        // completion gives that address up.
        OnStartCancelled(irp);
        CompleteIrp(irp, STATUS_CANCELLED, 0);
        // The cancelled request was the device's current one; without this call the queue would
        // stop here.
        IoStartNextPacket(DeviceObject(), FALSE);
        return;
    }
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(irql);

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL)
        KeBugCheckEx(kBugCheckStartNotDeviceControl, 0, 0, 0, 0);
    const ULONG function = FunctionOf(stack->Parameters.DeviceIoControl.IoControlCode);
    IoctlStartHandler start = StartHandlerOf(function);
    if (start == nullptr)
        KeBugCheckEx(kBugCheckNoStartRoutine, function & 0x3FF, 0, 0, 0);
    // From here the start routine has the IRP; nothing after the call completes it or starts the
    // next packet.
    start(this, irp);
}

// Opens succeed only while `started_` is set. The count and the owner id are set under the device
// lock, and the id is in the file's context before the IRP completes.
NTSTATUS CBoardDevice::Create(PVOID, PIRP irp)
{
    if (Gone())
        return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE, 0);
    LockDevice();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (started_) {
        ++openCount_;
        const LONG owner = InterlockedIncrement(&g_openCounter);
        // Sign-extended, as a 32-bit id in a pointer-sized context always was.
        IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext
            = reinterpret_cast<PVOID>(static_cast<LONG_PTR>(owner));
        status = STATUS_SUCCESS;
    }
    CompleteIrp(irp, status, 0);
    UnlockDevice();
    return status;
}

NTSTATUS CBoardDevice::Close(PVOID, PIRP irp)
{
    LockDevice();
    // Tests the count from before the decrement: 1 means this was the last open. The device lock
    // keeps a new open from slipping in before OnLastClose is done.
    if (openCount_-- == 1)
        OnLastClose();
    UnlockDevice();
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

// Runs when the last handle to the file goes, ahead of Close, and passes the same context slot
// that the file's I/O-control handlers receive as owner.
NTSTATUS CBoardDevice::Cleanup(PIRP irp)
{
    ReleaseOwnerObjects(&IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

void CBoardDevice::ReleaseAllObjects()
{
    signalQueues_.RemoveOwned(0, true);
    dmaBuffers_.RemoveOwned(0, true);
}

// Visits each slot once, wrapping at the end: with 65 slots and a start of 63 the order is 63, 64,
// 0, up to 62. Post's answer is ignored, so a queue at its limit for the signal misses this one.
void CBoardDevice::PostToAll(ULONG signal, ULONG value, ULONG extra, ULONG start)
{
    const ULONG count = signalQueues_.Count();
    for (ULONG step = 0; step < count; ++step)
        signalQueues_.WithObject((start + step) % count,
            [&](CTableObject* queue) { static_cast<CSignalQueue*>(queue)->Post(signal, value, extra); });
}

// Moves the starting slot on from call to call so that the same queue is not always served first.
// The local `start` is corrected as well as the shared counter, so callers racing here still begin
// inside the table.
void CBoardDevice::PostRoundRobin(ULONG signal, ULONG value, ULONG extra)
{
    const ULONG count = signalQueues_.Count();
    ULONG start = static_cast<ULONG>(InterlockedExchangeAdd(&roundRobin_, 1));
    if (start >= count) {
        start = 0;
        InterlockedExchange(&roundRobin_, 0);
    }
    PostToAll(signal, value, extra, start);
}

void CBoardDevice::ReleaseOwnerObjects(PVOID* ownerContext)
{
    // A request that keeps the gate shut must not keep a closed file's channels writing
    // into its buffers, nor its slots taken for good: the release goes on without the
    // gate, since the tables hand out references and the holder keeps what it uses
    // alive until it lets go.
    const bool entered = gate_.EnterExclusive();
    const ULONG owner = OwnerOf(ownerContext);
    // Channels go before buffers, so that they are dealt with before the memory they write into
    // loses its table reference.
    ReleaseOwnerChannels(owner);
    ReleaseOwnerTables(owner);
    signalQueues_.RemoveOwned(owner);
    dmaBuffers_.RemoveOwned(owner);
    // Leaving without having entered would release a semaphore this thread does not hold.
    if (entered)
        gate_.LeaveExclusive();
}

// ---------------------------------------------------------------- PnP and power

NTSTATUS CBoardDevice::Remove()
{
    ReleaseHardware();
    return STATUS_SUCCESS;
}

// The exchange lets OnGone run once, even when a surprise removal is followed by the remove
// request.
void CBoardDevice::MarkGone()
{
    if (InterlockedExchange(&gone_, 1) == 0)
        OnGone();
}

NTSTATUS CBoardDevice::PnpStart(PIRP irp)
{
    // The drivers below must have started the device before its registers can be touched, so the
    // request goes down and comes back first.
    NTSTATUS status = ForwardIrpSynchronously(irp, LowerDevice());
    if (!NT_SUCCESS(status))
        return CompleteIrp(irp, status, 0);
    const NTSTATUS lowerStatus = status;
    status = StartHardware(
        IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated);
    if (!NT_SUCCESS(status)) {
        // A failed start holds nothing: the next START or REMOVE finds a clean board.
        OnStartFailed(status);
        ReleaseHardware();
        return CompleteIrp(irp, status, 0);
    }
    // Returns the lower driver's own success code, which need not be STATUS_SUCCESS.
    return CompleteIrp(irp, lowerStatus, 0);
}

NTSTATUS CBoardDevice::Pnp(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return PnpStart(irp);
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // Stopping frees what open handles still use.
        if (OpenCount() > 0)
            return CompleteIrp(irp, STATUS_DEVICE_BUSY, 0);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassIrpToLowerDevice(irp);
    // The query changed nothing in the board's state, so cancelling it has nothing to undo.
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassIrpToLowerDevice(irp);
    // Only marks the board here; its hardware is released when the remove request follows.
    case IRP_MN_SURPRISE_REMOVAL:
        MarkGone();
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassIrpToLowerDevice(irp);
    case IRP_MN_STOP_DEVICE:
        ReleaseHardware();
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassIrpToLowerDevice(irp);
    case IRP_MN_REMOVE_DEVICE: {
        // A board still on the bus can raise its line until its interrupt is
        // disconnected: only then is it gone, or its routine would leave the line
        // unclaimed.
        ReleaseHardware();
        MarkGone();
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(LowerDevice(), irp);
        // The lower device is needed for the call above, so detaching waits until then. The delete
        // ends this object: only the local `status` may be used afterwards.
        Detach();
        ScalarDelete(kDeleteMemory);
        return status;
    }
    default:
        return PassIrpToLowerDevice(irp);
    }
}

// The power hooks run before the IRP goes down, while the device still has its old power state. A
// device state short of D3, such as the return to D0, calls no hook.
NTSTATUS CBoardDevice::Power(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER) {
        if (stack->Parameters.Power.Type == DevicePowerState) {
            if (stack->Parameters.Power.State.DeviceState >= PowerDeviceD3)
                OnPowerDown();
        } else {
            OnSystemPower(stack->Parameters.Power.State.SystemState);
        }
    }
    // Must come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(LowerDevice(), irp);
}

NTSTATUS CBoardDevice::SystemControl(PIRP irp)
{
    return PassIrpToLowerDevice(irp);
}

NTSTATUS CBoardDevice::Read(PVOID, PIRP irp)
{
    return CompleteNotImplemented(irp);
}

NTSTATUS CBoardDevice::Write(PVOID, PIRP irp)
{
    return CompleteNotImplemented(irp);
}

NTSTATUS CBoardDevice::Flush(PIRP irp)
{
    return CompleteNotImplemented(irp);
}

NTSTATUS CBoardDevice::QueryInformation(PIRP irp)
{
    return CompleteNotImplemented(irp);
}

NTSTATUS CBoardDevice::SetInformation(PIRP irp)
{
    return CompleteNotImplemented(irp);
}

// Internal requests go on to the lower driver, unlike the reads, writes and file queries above,
// which end here as not implemented.
NTSTATUS CBoardDevice::InternalDeviceControl(PIRP irp)
{
    return PassIrpToLowerDevice(irp);
}

} // namespace fw
