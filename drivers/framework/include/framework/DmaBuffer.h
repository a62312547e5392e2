// DMA buffers known to user mode by index: user memory locked for the board, or
// driver pages mapped into the caller; both described by a page table of bus
// addresses built through the board's DMA adapter.
#pragma once

#include <framework/Deferred.h>
#include <framework/ObjectTable.h>

namespace fw {

// One mapped piece of a buffer, in buffer order.
struct DmaPageEntry {
    ULONGLONG busAddress;
    ULONG length;
    ULONG offset; // from the start of the buffer
};

class CDmaMemory : public CTableObject {
public:
    // Called after each transfer into the buffer; nothing to do by default.
    virtual void OnTransferDone() { }
    // Asks the adapter channel for the buffer's mapping; the adapter-control routine
    // completes the request waiting for it. DISPATCH_LEVEL.
    virtual NTSTATUS MapForDma(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, ULONG mapRegisters) = 0;
    // The bus address of the byte at `offset` and the bytes contiguous from there;
    // false when the offset is not in a mapped piece the board may reach.
    virtual bool GetPhysicalRange(
        ULONG offset, ULONGLONG* address, ULONG* length, bool backward, ULONG window)
        = 0;

protected:
    using CTableObject::CTableObject;
};

class CDmaPageList : public CDmaMemory {
public:
    NTSTATUS MapForDma(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, ULONG mapRegisters) override;
    bool GetPhysicalRange(
        ULONG offset, ULONGLONG* address, ULONG* length, bool backward, ULONG window) override;
    // The entry holding `offset` searched from `high` down to `low`, or -1.
    virtual LONG FindPage(ULONG offset, LONG low, LONG high);
    virtual NTSTATUS AllocatePageTable();

    // Entries a buffer of `length` bytes at `address` spans, in 64 bits.
    static ULONGLONG PagesSpanned(ULONGLONG address, ULONG length);

    // GetPhysicalRange's answer for a forward walk whose offset lies in the cursor's
    // entry or the next one, without a search; false sends the caller to
    // GetPhysicalRange, which also reports the refusals.
    bool RangeNearCursor(ULONG offset, ULONGLONG* address, ULONG* length)
    {
        LONG at = ReadNoFence(&cursor_);
        if (mapBase_ == nullptr || at < 0 || static_cast<ULONG>(at) >= used_ || offset < pages_[at].offset)
            return false;
        if (offset - pages_[at].offset >= pages_[at].length) {
            if (static_cast<ULONG>(++at) >= used_ || offset - pages_[at].offset >= pages_[at].length)
                return false;
        }
        const DmaPageEntry& entry = pages_[at];
        if (entry.busAddress == 0 || ((entry.busAddress >> 32) != 0 && !allowAbove4GiB_))
            return false;
        WriteNoFence(&cursor_, at);
        *address = entry.busAddress + (offset - entry.offset);
        *length = entry.offset + entry.length - offset;
        return true;
    }
    // Every mapped piece ends on a page boundary of the buffer (or at its end): a
    // range of n bytes then meets at most (n - 1) / 4096 + 2 of them.
    bool PageBounded() const { return mapBase_ != nullptr && pageBounded_; }

    ULONGLONG Address() const { return address_; }
    ULONG Length() const { return length_; }
    ULONG EntriesUsed() const { return used_; }
    const DmaPageEntry* Entries() const { return pages_; }
    bool Mapped() const { return mapBase_ != nullptr; }

    // The request waiting for the mapping (0x801, 0x81F); set before the request is
    // queued, completed by the adapter-control routine.
    PIRP PendingIrp() const { return pendingIrp_; }
    void SetPendingIrp(PIRP irp) { pendingIrp_ = irp; }
    // Its place in the board's list of queued mappings.
    struct PendingLink {
        LIST_ENTRY entry;
        CDmaPageList* buffer;
    } pendingLink;
    // Where the buffer is kept, so a mapping that fails frees its slot.
    void SetSlot(CObjectTable* table, ULONG index)
    {
        table_ = table;
        index_ = index;
    }
    ULONG Index() const { return index_; }
    CObjectTable* Table() const { return table_; }
    // The board's count of its work items, which the deferred last release joins.
    void SetWorkItems(CWorkItemCount* workItems) { workItems_ = workItems; }

protected:
    CDmaPageList(ULONG owner, ULONGLONG address, ULONG length, bool allowAbove4GiB);
    ~CDmaPageList() override;
    // Flushes the mapped pieces and gives the map registers back.
    void ReleaseMapping();

    PMDL mdl_ = nullptr;
    ULONGLONG address_;
    ULONG length_;

private:
    static IO_ALLOCATION_ACTION OnAdapterChannel(PDEVICE_OBJECT device, PIRP irp, PVOID base, PVOID context);
    static VOID ReleaseLater(PVOID context);

    DmaPageEntry* pages_ = nullptr;
    ULONG pageCount_ = 0;
    ULONG used_ = 0;
    PVOID mapBase_ = nullptr;
    PDMA_ADAPTER adapter_ = nullptr;
    bool allowAbove4GiB_;
    // Where the last look-up landed: a hint shared by builds running at once over the
    // buffer, so it is read and written whole.
    LONG volatile cursor_ = -1;
    bool pageBounded_ = false;
    ULONG mapRegisters_ = 0;
    PIRP pendingIrp_ = nullptr;
    WORK_QUEUE_ITEM releaseItem_;
    CObjectTable* table_ = nullptr;
    ULONG index_ = 0;
    CWorkItemCount* workItems_ = nullptr;
};

// User memory, locked for the board's writes.
class CDmaBuffer : public CDmaPageList {
public:
    static CDmaBuffer* Make(ULONG owner, ULONGLONG address, ULONG length, bool allowAbove4GiB);
    // Builds the MDL and locks the pages; STATUS_INSUFFICIENT_RESOURCES without an
    // MDL, STATUS_UNSUCCESSFUL (and a message) when the pages cannot be locked.
    NTSTATUS Lock();

protected:
    using CDmaPageList::CDmaPageList;
    ~CDmaBuffer() override;

private:
    bool locked_ = false;
};

// Driver pages below 4 GiB, mapped into the calling process.
class CKernelDmaBuffer : public CDmaPageList {
public:
    static CKernelDmaBuffer* Make(ULONG owner);
    NTSTATUS AllocatePages(ULONG size);
    // The user view of the pages, or 0. PASSIVE_LEVEL, in the caller's process.
    ULONGLONG MapToUser();

protected:
    using CDmaPageList::CDmaPageList;
    ~CKernelDmaBuffer() override;
};

// The board's buffer adapter: master, scatter/gather, 32-bit addresses and 64-bit ones
// when `dma64`, at most `maximumLength` bytes a transfer. Null on failure.
PDMA_ADAPTER GetDmaAdapter(PDEVICE_OBJECT pdo, bool dma64, ULONG maximumLength, PULONG mapRegisters);

} // namespace fw
