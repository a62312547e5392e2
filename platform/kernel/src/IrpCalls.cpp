// IRPs on their way: IoCallDriver, IoCompleteRequest with the completion
// routines, final completion of the requests the I/O manager builds, and the
// IoBuild* calls that build them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kernel/Verifier.h>

#include "IrpBlock.h"

namespace kernel::detail {
namespace {

// False when the IRP was already completed.
bool MarkCompleted(IrpHeader& header)
{
    // The bit and the count change in one exchange: with one dispatch routine active, 0x100
    // becomes 0x100000101. The bit may be cleared again for a completion routine, but the count
    // only grows, and IofCallDriver relies on that to notice a completion.
    uint64_t old = header.state.load(std::memory_order_relaxed);
    do {
        if (old & kCompleted)
            return false;
    } while (!header.state.compare_exchange_weak(
        old, (old | kCompleted) + kCompletionOne, std::memory_order_acq_rel));
    return true;
}

// True when the caller is to finish the IRP now; false when a dispatch routine
// still runs with it and finishes it as it returns.
bool FinishNowOrDefer(IrpHeader& header)
{
    // Finish does nothing for an allocated IRP, so there is nothing to defer.
    if (header.kind == IrpKind::Allocated)
        return true;
    // If the last dispatch routine leaves between the load and the exchange, the exchange fails
    // and the reloaded word shows no active routine, so the caller finishes. If the exchange
    // succeeds, the routine leaving last sees the bit. Either way one side finishes the IRP.
    uint64_t old = header.state.load(std::memory_order_relaxed);
    do {
        if ((old & kActiveMask) == 0)
            return true;
    } while (!header.state.compare_exchange_weak(old, old | kFinishDeferred, std::memory_order_acq_rel));
    return false;
}

// Releases what the transfer setup attached to the IRP, but not the IRP itself. The pointers are
// cleared afterwards, so nothing later can reach freed memory through them.
void FreeThreadedBuffers(PIRP irp)
{
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer != nullptr)
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kIoPoolTag);
    irp->AssociatedIrp.SystemBuffer = nullptr;
    PMDL mdl = irp->MdlAddress;
    while (mdl != nullptr) {
        // Read before IoFreeMdl, which gives up the MDL holding the link. Locked pages must also
        // be unlocked while their MDL still exists.
        PMDL next = mdl->Next;
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        mdl = next;
    }
    irp->MdlAddress = nullptr;
}

// An IRP built by IoBuildDeviceIoControlRequest or IoBuildSynchronousFsdRequest is
// finished by the I/O manager: results copied, the caller's block and event set.
// Information beyond the buffer is the driver's fault, refused as for a user-mode
// request: reported, and cut to the buffer so nothing past it is copied.
void FinishThreaded(PIRP irp)
{
    IrpHeader& header = BlockOf(irp)->header;
    // With a 64-byte buffer and Information 80, the fault is reported and Information becomes 64.
    // Both the copy below and the caller's status block then use 64.
    if (header.boundsInformation && irp->IoStatus.Information > header.bufferLength) {
        DriverScope scope(header.target != nullptr ? header.target->DriverObject : CurrentDriver());
        char text[96];
        std::snprintf(text, sizeof text, " Information %llu above the buffer length %u",
            static_cast<unsigned long long>(irp->IoStatus.Information), header.bufferLength);
        ReportFault(rule::kInformationTooLarge, DescribeIrp(irp) + text);
        irp->IoStatus.Information = header.bufferLength;
    }
    if ((irp->Flags & IRP_INPUT_OPERATION) && irp->UserBuffer != nullptr
        && irp->AssociatedIrp.SystemBuffer != nullptr && NT_SUCCESS(irp->IoStatus.Status))
        std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    // The buffers go only after the copy above has read the system buffer.
    FreeThreadedBuffers(irp);
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    // The event pointer is saved because the block can be reused as soon as ReleaseIrp returns it.
    // The event is set last: a woken waiter may drop the event and status block at once, often
    // from its own stack, so neither is touched after that.
    PKEVENT event = irp->UserEvent;
    ReleaseIrp(irp);
    if (event != nullptr)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// Turns on the Information check in FinishThreaded. Use it only where Information is a byte count
// into the caller's buffer.
void BoundInformation(PIRP irp, ULONG bufferLength)
{
    IrpHeader& header = BlockOf(irp)->header;
    header.boundsInformation = true;
    header.bufferLength = bufferLength;
}

// The last step of a completion, reached once no dispatch routine runs with a threaded or user
// IRP. An allocated IRP gets nothing here, as its driver keeps it and frees it with IoFreeIrp.
// After a threaded IRP passes through, the caller must not touch it.
void Finish(PIRP irp)
{
    IrpHeader& header = BlockOf(irp)->header;
    if (header.kind == IrpKind::Threaded)
        FinishThreaded(irp);
    else if (header.kind == IrpKind::User && header.finisher != nullptr)
        header.finisher(irp, header.finisherContext);
}

PDRIVER_DISPATCH DispatchOf(PDEVICE_OBJECT device, UCHAR major)
{
    if (major > IRP_MJ_MAXIMUM_FUNCTION)
        return nullptr;
    return device->DriverObject->MajorFunction[major];
}

// Nonpaged because drivers may touch a system buffer at DISPATCH_LEVEL. The tag must match the one
// FreeThreadedBuffers passes when it frees the buffer.
void* AllocateSystemBuffer(ULONG size, void*)
{
    return ExAllocatePoolWithTag(NonPagedPool, size, kIoPoolTag);
}

// The requests a driver builds: system buffers from the pool, its own pages locked
// as the kernel's.
const TransferBuffers kBuiltRequestBuffers { AllocateSystemBuffer, nullptr, KernelMode, true };

} // namespace

// The kind selects the branch in Finish and whether completion waits for running dispatch
// routines, so it is set before the IRP is sent. IoAllocateIrp starts every IRP as allocated.
void SetIrpKind(PIRP irp, IrpKind kind, IrpFinisher finisher, void* context)
{
    IrpHeader& header = BlockOf(irp)->header;
    header.kind = kind;
    header.finisher = finisher;
    header.finisherContext = context;
}

std::string DescribeIrp(const IRP* irp)
{
    const IO_STACK_LOCATION* stack = irp->Tail.Overlay.CurrentStackLocation;
    // Before the first send and after the walk up the stack there is no valid current location.
    // The top one is used then, where the sender put its request: a new IRP with StackCount 2 has
    // CurrentLocation 3, so index 1 is read.
    if (irp->CurrentLocation > irp->StackCount || irp->CurrentLocation < 1)
        stack = reinterpret_cast<const IO_STACK_LOCATION*>(irp + 1) + std::max<CCHAR>(irp->StackCount - 1, 0);
    char text[96];
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL
        || stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL)
        std::snprintf(text, sizeof text, "irp=%s code=0x%X", MajorName(stack->MajorFunction),
            stack->Parameters.DeviceIoControl.IoControlCode);
    else
        std::snprintf(
            text, sizeof text, "irp=%s minor=0x%X", MajorName(stack->MajorFunction), stack->MinorFunction);
    return text;
}

const char* MajorName(UCHAR major)
{
    // Indexed by major function code, so the order must follow the codes: 0x0E gives
    // IRP_MJ_DEVICE_CONTROL. The last entry belongs to IRP_MJ_MAXIMUM_FUNCTION.
    static const char* const kNames[] = { "IRP_MJ_CREATE", "IRP_MJ_CREATE_NAMED_PIPE", "IRP_MJ_CLOSE",
        "IRP_MJ_READ", "IRP_MJ_WRITE", "IRP_MJ_QUERY_INFORMATION", "IRP_MJ_SET_INFORMATION",
        "IRP_MJ_QUERY_EA", "IRP_MJ_SET_EA", "IRP_MJ_FLUSH_BUFFERS", "IRP_MJ_QUERY_VOLUME_INFORMATION",
        "IRP_MJ_SET_VOLUME_INFORMATION", "IRP_MJ_DIRECTORY_CONTROL", "IRP_MJ_FILE_SYSTEM_CONTROL",
        "IRP_MJ_DEVICE_CONTROL", "IRP_MJ_INTERNAL_DEVICE_CONTROL", "IRP_MJ_SHUTDOWN", "IRP_MJ_LOCK_CONTROL",
        "IRP_MJ_CLEANUP", "IRP_MJ_CREATE_MAILSLOT", "IRP_MJ_QUERY_SECURITY", "IRP_MJ_SET_SECURITY",
        "IRP_MJ_POWER", "IRP_MJ_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CHANGE", "IRP_MJ_QUERY_QUOTA",
        "IRP_MJ_SET_QUOTA", "IRP_MJ_PNP" };
    return major <= IRP_MJ_MAXIMUM_FUNCTION ? kNames[major] : "IRP_MJ_?";
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    IrpBlock* block = BlockOf(Irp);
    if (block->header.magic != kIrpMagic) {
        ReportFault(rule::kBadArgument, "IoCallDriver: not a live IRP");
        return STATUS_INVALID_PARAMETER;
    }
    if (!CheckIrql(DISPATCH_LEVEL, "IoCallDriver"))
        return STATUS_UNSUCCESSFUL;
    IoSetNextIrpStackLocation(Irp);
    // Each call uses up one location. An IRP with StackCount 1 starts at CurrentLocation 2, the
    // first call moves it to 1, and a second nested call would reach 0 and stop here.
    if (Irp->CurrentLocation <= 0)
        KeBugCheckEx(0x35, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0); // no more IRP stack locations
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    // One operation registers this dispatch routine as active and reads the completion count from
    // before it ran. While the active count is above zero, final completion and IoFreeIrp are put
    // off, so the IRP and its stack location can still be read after the routine returns.
    uint64_t completionsBefore
        = block->header.state.fetch_add(kActiveOne, std::memory_order_acq_rel) >> kCompletionShift;
    // Nested calls leave the first device in place, so FinishThreaded blames a bad Information on
    // the driver the request was sent to.
    if (block->header.target == nullptr)
        block->header.target = DeviceObject;
    // Cleared so that after the dispatch routine returns, the flag speaks only of lower calls made
    // during it. Each nested IofCallDriver stores its own outcome on the way out.
    block->header.passedPending.store(false, std::memory_order_relaxed);
    UCHAR major = stack->MajorFunction;
    PDRIVER_DISPATCH dispatch = DispatchOf(DeviceObject, major);
    // The device may be gone when the routine returns (REMOVE deletes it).
    PDRIVER_OBJECT driverObject = DeviceObject->DriverObject;
    NTSTATUS status;
    {
        CallbackCheck check("dispatch routine", driverObject);
        status = dispatch(DeviceObject, Irp);
    }
    bool marked = (stack->Control & SL_PENDING_RETURNED) != 0;
    // A driver that returns what the lower driver returned marks the IRP pending
    // in its completion routine, later.
    bool passed = block->header.passedPending.load(std::memory_order_relaxed);
    block->header.passedPending.store(status == STATUS_PENDING, std::memory_order_relaxed);
    // This comes after the reads of the stack location, since it gives up the hold on the IRP. The
    // returned value is from before the subtraction, so the last routine out sees exactly one
    // active. With two nested calls the inner sees two and leaves deferred work to the outer.
    uint64_t old = block->header.state.fetch_sub(kActiveOne, std::memory_order_acq_rel);
    // Compares counts, not the kCompleted bit: a completion routine that took the IRP back leaves
    // the bit clear, yet the count went from 0 to 1 and the request was handled.
    bool handled = (old >> kCompletionShift) != completionsBefore;
    bool deferredFinish = false;
    bool deferredFree = false;
    if ((old & kActiveMask) == kActiveOne && (old & (kFinishDeferred | kFreeDeferred))) {
        // The last routine out takes over what was left for it; nobody else sets
        // these bits once no routine runs.
        deferredFinish = (old & kFinishDeferred) != 0;
        deferredFree = (old & kFreeDeferred) != 0;
        block->header.state.fetch_and(~(kFinishDeferred | kFreeDeferred), std::memory_order_acq_rel);
    }
    if (status == STATUS_PENDING && !marked && !passed) {
        DriverScope scope(driverObject);
        ReportFault(
            rule::kPendingNotMarked, DescribeIrp(Irp) + " returned STATUS_PENDING without IoMarkIrpPending");
    } else if (status != STATUS_PENDING && marked) {
        DriverScope scope(driverObject);
        char text[48];
        std::snprintf(
            text, sizeof text, " marked pending but returned 0x%08X", static_cast<unsigned>(status));
        ReportFault(rule::kMarkedNotPending, DescribeIrp(Irp) + text);
    } else if (status != STATUS_PENDING && !handled) {
        {
            DriverScope scope(driverObject);
            char text[64];
            std::snprintf(text, sizeof text, " returned 0x%08X neither completed nor pending",
                static_cast<unsigned>(status));
            ReportFault(rule::kIrpNotHandled, DescribeIrp(Irp) + text);
        }
        // Refused: the layer completes it with what the driver returned, so its
        // sender is not left waiting.
        if (!deferredFinish && !deferredFree) {
            // Information is zeroed so that finishing copies no data for a request nobody handled.
            // The active count has already dropped, so this completion finishes the IRP at once
            // unless an outer dispatch routine is still running, which then does it.
            Irp->IoStatus.Status = status;
            Irp->IoStatus.Information = 0;
            IoCompleteRequest(Irp, IO_NO_INCREMENT);
            return status;
        }
    }
    // Recycle is called directly because IoFreeIrp already accepted the free and only left the
    // bit. No routine is active any more, so the block can go back to the cache.
    if (deferredFinish)
        Finish(Irp);
    else if (deferredFree)
        Recycle(block);
    return status;
}

VOID IofCompleteRequest(PIRP Irp, CCHAR)
{
    IrpBlock* block = BlockOf(Irp);
    if (block->header.magic != kIrpMagic) {
        ReportFault(rule::kIrpCompletedTwice, "IoCompleteRequest of an IRP already finished and freed");
        return;
    }
    if (!CheckIrql(DISPATCH_LEVEL, "IoCompleteRequest"))
        return;
    // Without a completion routine to run, the walk up the stack calls nothing, and
    // one visit to the header both marks the IRP and decides who finishes it.
    bool routines = false;
    // Looks at the locations the walk below will visit, from the current one to the top. An IRP
    // that was never sent has CurrentLocation above StackCount and is skipped.
    for (PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp),
                            end = stack + (Irp->StackCount - Irp->CurrentLocation);
         Irp->CurrentLocation <= Irp->StackCount && stack <= end; ++stack)
        routines |= stack->CompletionRoutine != nullptr;
    // With routines to run, the IRP is marked before the walk, so a second completion is refused
    // before it can call any routine again.
    if (routines && !MarkCompleted(block->header)) {
        ReportFault(rule::kIrpCompletedTwice, DescribeIrp(Irp) + " completed twice");
        return;
    }
    // STATUS_PENDING counts as success for NT_SUCCESS, so leaving it would run the success
    // routines for a request with no result.
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        ReportFault(rule::kBadArgument, DescribeIrp(Irp) + " completed with STATUS_PENDING");
        Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    }
    // A canceller may take the routine at this moment: one exchange decides.
    if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_ACQUIRE) != nullptr
        && IoSetCancelRoutine(Irp, nullptr) != nullptr) {
        ReportFault(rule::kBadArgument, DescribeIrp(Irp) + " completed with its cancel routine still set");
    }
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        // PendingReturned describes the driver whose location is being left, so the routine above
        // can tell whether to mark its own location pending.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        // Routine, context and control were saved first because this moves to the location above.
        // With StackCount 2 and CurrentLocation 1, the first pass hands the routine the device of
        // location 2. The second pass leaves location 2, and its routine gets a null device, as
        // the sender has no location.
        IoSkipCurrentIrpStackLocation(Irp);
        PDEVICE_OBJECT upper = Irp->CurrentLocation <= Irp->StackCount
            ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject
            : nullptr;
        NTSTATUS status = Irp->IoStatus.Status;
        // The cancel condition stands apart from the status: a cancelled IRP runs its
        // SL_INVOKE_ON_CANCEL routine even if it completed successfully.
        bool invoke = routine != nullptr
            && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS))
                || (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR))
                || (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine's driver owns the IRP while the routine runs: it may hand it
            // to a thread that completes it again before the routine has returned.
            block->header.state.fetch_and(~kCompleted, std::memory_order_acq_rel);
            NTSTATUS result;
            {
                CallbackCheck check(
                    "completion routine", upper != nullptr ? upper->DriverObject : CurrentDriver());
                result = routine(upper, Irp, context);
            }
            // Taken back: the driver may complete it once more or free it, so the
            // IRP is not touched again here.
            if (result == STATUS_MORE_PROCESSING_REQUIRED)
                return;
            // Marks the IRP again after the routine let it go. Failure means another thread
            // completed it meanwhile, and this walk stops so that two walks do not climb the same
            // stack.
            if (!MarkCompleted(block->header)) {
                ReportFault(rule::kIrpCompletedTwice,
                    DescribeIrp(Irp) + " completed again while a completion routine that let it go ran");
                return;
            }
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // No routine ran to pass the pending mark upwards, so it is copied here. Otherwise an
            // upper driver returning the lower STATUS_PENDING would look unmarked. The bound in
            // the condition avoids marking a location past the top.
            IoMarkIrpPending(Irp);
        }
    }
    if (!routines) {
        IrpHeader& header = block->header;
        bool defers = header.kind != IrpKind::Allocated;
        uint64_t old = header.state.load(std::memory_order_relaxed);
        uint64_t next;
        do {
            if (old & kCompleted) {
                ReportFault(rule::kIrpCompletedTwice, DescribeIrp(Irp) + " completed twice");
                return;
            }
            next = (old | kCompleted) + kCompletionOne;
            // Marking and deferring share one exchange. A threaded IRP completed inside its
            // dispatch routine goes from 0x100 to 0x100000103, and IofCallDriver finishes it as
            // the routine returns. Completed later with no routine active, 0 becomes 0x100000001
            // and it is finished below.
            if (defers && (old & kActiveMask) != 0)
                next |= kFinishDeferred;
        } while (!header.state.compare_exchange_weak(old, next, std::memory_order_acq_rel));
        if (next & kFinishDeferred)
            return;
    } else if (!FinishNowOrDefer(block->header)) {
        return;
    }
    Finish(Irp);
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
    ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
    PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    // The request goes into the next location, which becomes the target driver's current one when
    // IofCallDriver steps down.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    bool buffered = false;
    bool ok = SetUpControlTransfer(irp, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer,
        OutputBufferLength, kBuiltRequestBuffers, buffered);
    if (buffered && OutputBufferLength > 0) {
        // Tells FinishThreaded to copy the system buffer back to the caller. Transfers that are
        // not buffered need no copy.
        irp->Flags |= IRP_INPUT_OPERATION;
        irp->UserBuffer = OutputBuffer;
    }
    if (!ok) {
        // IoFreeIrp returns only the block, so buffers and MDLs attached before the failure must
        // be released first.
        FreeThreadedBuffers(irp);
        IoFreeIrp(irp);
        return nullptr;
    }
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    SetIrpKind(irp, IrpKind::Threaded, nullptr);
    BoundInformation(irp, OutputBufferLength);
    return irp;
}

PIRP IoBuildAsynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
    ULONG Length, PLARGE_INTEGER StartingOffset, PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(MajorFunction);
    // A PnP request has to start as not supported, so that one no driver handles does not come
    // back as a success.
    irp->IoStatus.Status = MajorFunction == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
        if (StartingOffset != nullptr)
            next->Parameters.Read.ByteOffset = *StartingOffset;
        bool buffered = false;
        bool ok = SetUpReadWriteTransfer(irp, DeviceObject, static_cast<UCHAR>(MajorFunction), Buffer, Length,
            kBuiltRequestBuffers, buffered);
        // Only a read has data to bring back. For a write the system buffer carries data towards
        // the driver.
        if (buffered && MajorFunction == IRP_MJ_READ) {
            irp->Flags |= IRP_INPUT_OPERATION;
            irp->UserBuffer = Buffer;
        }
        if (!ok) {
            FreeThreadedBuffers(irp);
            IoFreeIrp(irp);
            return nullptr;
        }
    }
    irp->UserIosb = IoStatusBlock;
    // A threaded IRP is freed by final completion. A driver that frees it in its own completion
    // routine must return STATUS_MORE_PROCESSING_REQUIRED, which ends the walk before that point.
    SetIrpKind(irp, IrpKind::Threaded, nullptr);
    // Other requests stay unchecked, because their Information need not be a byte count; for PnP
    // it can be a pointer.
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE)
        BoundInformation(irp, Length);
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
    ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = IoBuildAsynchronousFsdRequest(
        MajorFunction, DeviceObject, Buffer, Length, StartingOffset, IoStatusBlock);
    // The event is the only difference from the asynchronous form. FinishThreaded signals it after
    // filling the status block, so a woken caller finds the result in place.
    if (irp != nullptr)
        irp->UserEvent = Event;
    return irp;
}

} // extern "C"
