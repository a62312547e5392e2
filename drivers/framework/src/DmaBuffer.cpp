// Page tables of DMA buffers, their mapping through the adapter channel, and the user
// and kernel buffer classes.
#include <framework/DmaBuffer.h>
#include <framework/Support.h>

namespace fw {

namespace {

// Turns a caller's or the kernel's memory into a table of bus addresses that can be looked up by
// byte offset. A buffer first gets its MDL (Lock, or AllocatePages and MapToUser), then its table
// from AllocatePageTable, and only then is it mapped: MapForDma asks for the adapter channel, and
// OnAdapterChannel fills pages_ and completes the waiting IRP. GetPhysicalRange reads that table
// afterwards. References decide the lifetime, and the derived destructors undo the mapping while
// MDL and table still exist.
constexpr ULONG kPageShift = 12;
constexpr ULONG kPageMask = 0xFFF;

} // namespace

ULONGLONG CDmaPageList::PagesSpanned(ULONGLONG address, ULONG length)
{
    // Offset in the first page plus length, rounded up to whole pages. Address 0x1FFC with length
    // 8 gives (0xFFC + 8 + 0xFFF) >> 12 = 2, because the eight bytes cross a page boundary.
    return ((address & kPageMask) + static_cast<ULONGLONG>(length) + kPageMask) >> kPageShift;
}

CDmaPageList::CDmaPageList(ULONG owner, ULONGLONG address, ULONG length, bool allowAbove4GiB)
    : CDmaMemory(owner)
    , address_(address)
    , length_(length)
    , allowAbove4GiB_(allowAbove4GiB)
{
    InitializeListHead(&pendingLink.entry);
    pendingLink.buffer = this;
}

CDmaPageList::~CDmaPageList()
{
    FreePool(pages_);
}

// Needs address_ and length_ in their final state, as both decide the number of entries; a kernel
// buffer therefore calls MapToUser first.
NTSTATUS CDmaPageList::AllocatePageTable()
{
    const ULONGLONG count = PagesSpanned(address_, length_);
    pages_
        = static_cast<DmaPageEntry*>(AllocatePool(static_cast<SIZE_T>(count) * sizeof(DmaPageEntry), false));
    if (pages_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    pageCount_ = static_cast<ULONG>(count);
    return STATUS_SUCCESS;
}

// Called from the start routines, since AllocateAdapterChannel must be called at DISPATCH_LEVEL.
// On success OnAdapterChannel completes the IRP; on failure the caller has to.
NTSTATUS CDmaPageList::MapForDma(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, ULONG mapRegisters)
{
    adapter_ = adapter;
    mapRegisters_ = mapRegisters;
    if (adapter == nullptr || adapter->DmaOperations->AllocateAdapterChannel == nullptr || mdl_ == nullptr)
        return STATUS_UNSUCCESSFUL;
    // ReleaseMapping repeats this minimum: as many registers must be freed as were allocated.
    const ULONG registers = pageCount_ < mapRegisters ? pageCount_ : mapRegisters;
    return adapter->DmaOperations->AllocateAdapterChannel(adapter, device, registers, OnAdapterChannel, this);
}

// The adapter-control routine, DISPATCH_LEVEL: maps the buffer piece by piece and
// completes the request that waited for it (the buffer's own, not the device's
// current one: the queue has moved on since).
IO_ALLOCATION_ACTION CDmaPageList::OnAdapterChannel(PDEVICE_OBJECT, PIRP, PVOID base, PVOID context)
{
    auto* self = static_cast<CDmaPageList*>(context);
    self->mapBase_ = base;
    self->used_ = 0;
    // Addresses as numbers: a kernel buffer's MDL starts at virtual address 0.
    ULONG_PTR current = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(self->mdl_));
    ULONG remaining = self->length_;
    ULONG offset = 0;
    self->pageBounded_ = true;
    // MapTransfer may map less than asked and writes back the length it took, so each round goes
    // on where the last one ended. The bound on used_ keeps the writes inside pages_.
    while (remaining > 0 && self->used_ < self->pageCount_) {
        ULONG length = remaining;
        PHYSICAL_ADDRESS bus = self->adapter_->DmaOperations->MapTransfer(
            self->adapter_, self->mdl_, base, reinterpret_cast<PVOID>(current), &length, FALSE);
        if (length == 0 || length > remaining)
            break;
        self->pages_[self->used_++] = { static_cast<ULONGLONG>(bus.QuadPart), length, offset };
        // A piece other than the last must end on a page boundary to keep the flag: 0xE00 bytes at
        // 0x1200 end at 0x2000 and keep it, 0x400 bytes clear it.
        if (length < remaining && ((current + length) & kPageMask) != 0)
            self->pageBounded_ = false;
        current += length;
        offset += length;
        remaining -= length;
    }
    PIRP irp = self->pendingIrp_;
    self->pendingIrp_ = nullptr;
    if (irp != nullptr) {
        const ULONG outLength
            = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
        if (remaining == 0) {
            irp->IoStatus.Information = outLength;
            irp->IoStatus.Status = STATUS_SUCCESS;
        } else {
            // Not all of it could be mapped: the client never gets the index.
            irp->IoStatus.Information = 0;
            irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
            if (self->table_ != nullptr)
                self->table_->Remove(self->index_, self);
        }
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // The request's reference: dropping the last one here would give the map
        // registers back inside the routine that is handing them out.
        if (!self->ReleaseUnlessLast()) {
            // Counted before the item is queued, so that the Leave in ReleaseLater cannot come
            // first.
            if (self->workItems_ != nullptr)
                self->workItems_->Enter();
            ExInitializeWorkItem(&self->releaseItem_, ReleaseLater, self);
            // The item lives inside the object, which the undropped reference keeps alive until
            // ReleaseLater runs; nothing past this point may touch self.
            ExQueueWorkItem(&self->releaseItem_, DelayedWorkQueue);
        }
    }
    // Frees the channel for other mappings, but the map registers stay taken until
    // FreeMapRegisters.
    return DeallocateObjectKeepRegisters;
}

VOID CDmaPageList::ReleaseLater(PVOID context)
{
    auto* self = static_cast<CDmaPageList*>(context);
    // Read before Release, which may destroy the object.
    CWorkItemCount* workItems = self->workItems_;
    self->Release();
    // Last: the board's removal may go on from here.
    if (workItems != nullptr)
        workItems->Leave();
}

// Does nothing when mapBase_ is null: never mapped, or already released. The destructors call it
// before the MDL and the table go, because flushing reads both.
void CDmaPageList::ReleaseMapping()
{
    if (adapter_ == nullptr || mapBase_ == nullptr)
        return;
    const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl_));
    for (ULONG i = 0; i < used_; ++i)
        adapter_->DmaOperations->FlushAdapterBuffers(adapter_, mdl_, mapBase_,
            reinterpret_cast<PVOID>(start + pages_[i].offset), pages_[i].length, FALSE);
    KIRQL old;
    // FreeMapRegisters must be called at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    adapter_->DmaOperations->FreeMapRegisters(
        adapter_, mapBase_, pageCount_ < mapRegisters_ ? pageCount_ : mapRegisters_);
    KeLowerIrql(old);
    mapBase_ = nullptr;
    used_ = 0;
}

// Scans back from high for the last entry that starts at or before the offset. -1 means the offset
// lies outside the window, and the caller bisects instead.
LONG CDmaPageList::FindPage(ULONG offset, LONG low, LONG high)
{
    if (high < 0
        || static_cast<ULONGLONG>(offset)
            >= static_cast<ULONGLONG>(pages_[high].offset) + pages_[high].length)
        return -1;
    for (LONG i = high; i >= low && i >= 0; --i)
        if (pages_[i].offset <= offset)
            return i;
    return -1;
}

// Gives the bus address at the offset and the bytes left in that entry, so a caller walks the
// buffer piece by piece. In an entry at offset 0x1000 with 0x1000 bytes, offset 0x1800 gives
// busAddress + 0x800 and length 0x800.
bool CDmaPageList::GetPhysicalRange(
    ULONG offset, ULONGLONG* address, ULONG* length, bool backward, ULONG window)
{
    if (mapBase_ == nullptr || used_ == 0)
        return false;
    const LONG last = static_cast<LONG>(used_) - 1;
    // Where the last lookup ended, read without a lock because it is only a hint: a stale value
    // costs a bisection, not a wrong answer.
    const LONG c = ReadNoFence(&cursor_);
    const LONG w = static_cast<LONG>(window > 0x7FFFFFF ? 0x7FFFFFF : window);
    LONG low, high;
    // With the cursor at 10, a window of 4 and enough entries, backward searches 6 to 11 and
    // forward 10 to 14.
    if (backward) {
        low = c - w > 0 ? c - w : 0;
        high = c + 1 < last ? c + 1 : last;
    } else {
        low = c > 0 ? c : 0;
        high = c + w < last ? c + w : last;
    }
    LONG found = FindPage(offset, low, high);
    if (found < 0 || pages_[found].offset > offset) {
        // Bisection over every entry: the last one starting at or before the offset.
        LONG first = 0, end = last + 1;
        while (end - first > 1) {
            const LONG middle = first + (end - first) / 2;
            if (pages_[middle].offset <= offset)
                first = middle;
            else
                end = middle;
        }
        found = first;
    }
    WriteNoFence(&cursor_, found);
    const DmaPageEntry& entry = pages_[found];
    // For an offset past the end the bisection yields the last entry, so containment is tested
    // here.
    if (static_cast<ULONGLONG>(offset) >= static_cast<ULONGLONG>(entry.offset) + entry.length
        || offset < entry.offset)
        return false;
    if ((entry.busAddress >> 32) != 0 && !allowAbove4GiB_) {
        DbgPrint("Error: page is above 4GB (0x%08x%08x)\n", static_cast<ULONG>(entry.busAddress >> 32),
            static_cast<ULONG>(entry.busAddress));
        return false;
    }
    if (entry.busAddress == 0)
        return false;
    *address = entry.busAddress + (offset - entry.offset);
    *length = entry.offset + entry.length - offset;
    return true;
}

CDmaBuffer* CDmaBuffer::Make(ULONG owner, ULONGLONG address, ULONG length, bool allowAbove4GiB)
{
    void* block = AllocatePool(sizeof(CDmaBuffer), false);
    return block == nullptr ? nullptr : new (block) CDmaBuffer(owner, address, length, allowAbove4GiB);
}

// Must run in the process that sent the request, where the user address has its meaning;
// AddAndDefer calls it before the mapping is deferred.
NTSTATUS CDmaBuffer::Lock()
{
    mdl_ = IoAllocateMdl(
        reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address_)), length_, FALSE, FALSE, nullptr);
    if (mdl_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!ProbeAndLockMdl(mdl_)) {
        DbgPrint("CDmaBuffer::Lock: Cannot lock buffer\n");
        IoFreeMdl(mdl_);
        // Cleared so that the destructor does not free the MDL a second time.
        mdl_ = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    locked_ = true;
    return STATUS_SUCCESS;
}

CDmaBuffer::~CDmaBuffer()
{
    // The order matters: flushing needs the MDL and its locked pages, and unlocking needs the MDL.
    ReleaseMapping();
    if (mdl_ != nullptr) {
        if (locked_)
            MmUnlockPages(mdl_);
        IoFreeMdl(mdl_);
    }
}

CKernelDmaBuffer* CKernelDmaBuffer::Make(ULONG owner)
{
    void* block = AllocatePool(sizeof(CKernelDmaBuffer), false);
    return block == nullptr ? nullptr : new (block) CKernelDmaBuffer(owner, 0, 0, false);
}

NTSTATUS CKernelDmaBuffer::AllocatePages(ULONG size)
{
    PHYSICAL_ADDRESS low, high, skip;
    // Limits the pages to the first 4 GiB, in keeping with the false that Make passes for
    // allowAbove4GiB.
    low.QuadPart = 0;
    high.QuadPart = 0xFFFFFFFF;
    skip.QuadPart = 0;
    mdl_ = MmAllocatePagesForMdl(low, high, skip, size);
    if (mdl_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // MmAllocatePagesForMdl may deliver fewer pages than asked, which counts as failure here.
    if (MmGetMdlByteCount(mdl_) < size) {
        MmFreePagesFromMdl(mdl_);
        IoFreeMdl(mdl_);
        mdl_ = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    length_ = size;
    return STATUS_SUCCESS;
}

ULONGLONG CKernelDmaBuffer::MapToUser()
{
    PVOID view = MmMapLockedPagesSpecifyCache(mdl_, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    address_ = reinterpret_cast<ULONG_PTR>(view);
    return address_;
}

CKernelDmaBuffer::~CKernelDmaBuffer()
{
    ReleaseMapping();
    if (mdl_ != nullptr) {
        if (address_ != 0)
            MmUnmapLockedPages(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address_)), mdl_);
        MmFreePagesFromMdl(mdl_);
        IoFreeMdl(mdl_);
    }
}

PDMA_ADAPTER GetDmaAdapter(PDEVICE_OBJECT pdo, bool dma64, ULONG maximumLength, PULONG mapRegisters)
{
    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof description);
    description.Version = 0;
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.Dma32BitAddresses = TRUE;
    description.Dma64BitAddresses = dma64;
    description.InterfaceType = PCIBus;
    description.DmaWidth = Width32Bits;
    description.DmaSpeed = Compatible;
    description.MaximumLength = maximumLength;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo, &description, mapRegisters);
    // Too few registers are logged, not refused: MapForDma caps its request at the count given. A
    // maximumLength of 0x10000 expects 16.
    if (adapter != nullptr && *mapRegisters < (static_cast<ULONGLONG>(maximumLength) + 4095) >> 12)
        DbgPrint("Less map registers than requested (%i)\n", static_cast<int>(*mapRegisters));
    return adapter;
}

} // namespace fw
