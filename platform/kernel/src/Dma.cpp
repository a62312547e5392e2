// DMA adapters of bus-master functions.
//
// There is no bounce buffer and no I/O MMU: MapTransfer gives each piece its own bus
// address, cut where the frames stop being consecutive on the bus. What an adapter
// does keep is the accounting the platform imposes: the map registers it granted, the
// one adapter channel its requests queue for, and, for the board's sake, which bus
// ranges are mapped for the function (a board's DMA anywhere else is refused). A range
// stays mapped until its map registers are freed (or, after DeallocateObject, until
// FlushAdapterBuffers ends its transfer); a common buffer for its lifetime; a
// scatter/gather list's ranges until the list is put. A list request queues for the
// channel and the registers like an adapter-control routine, and gives the channel
// back as soon as its routine returns; the registers stay with the list.
#include <kernel/Hardware.h>
#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Internal.h"

namespace kernel {
namespace {

constexpr std::string_view kDmaMisuse = "dma-misuse";

struct Adapter;

// One mapped piece: a MapTransfer's answer.
struct Piece {
    PMDL mdl;
    std::uintptr_t va;
    std::uint64_t bus;
    std::uint64_t length;
};

// A MapRegisterBase handed to an adapter-control routine.
struct MapRegisters {
    Adapter* adapter;
    ULONG count;
    bool released = false; // DeallocateObject: registers returned, pieces live until flushed
    std::vector<Piece> pieces;
};

struct CommonBuffer {
    std::uint64_t firstPfn;
    std::size_t pages;
    ULONG length;
};

// A scatter/gather request: what GetScatterGatherList or BuildScatterGatherList was
// given, kept while it waits for map registers.
struct ListRequest {
    PDRIVER_LIST_CONTROL routine = nullptr;
    std::vector<Piece> runs; // the transfer's bus ranges, computed when asked
    void* buffer = nullptr; // the driver's (Build), or null: the adapter allocates
    ULONG bufferLength = 0;
};

struct Waiter {
    PDEVICE_OBJECT device;
    ULONG count;
    PDRIVER_CONTROL routine; // an adapter-control routine, or null for a list request
    PVOID context;
    std::shared_ptr<ListRequest> list;
};

// A scatter/gather list handed out: its mapped ranges and registers, until put.
struct ListRecord {
    ULONG count;
    std::vector<Piece> pieces;
    std::unique_ptr<std::uint8_t[]> owned; // the list itself when the adapter allocated it
};

struct Adapter {
    DMA_ADAPTER header; // what the driver holds; first, so the two addresses agree
    PDEVICE_OBJECT pdo = nullptr;
    HardwareFunction* function = nullptr;
    bool dma64 = false;
    ULONG granted = 0;

    std::mutex lock;
    ULONG inUse = 0; // registers held by routines' bases
    bool channelBusy = false; // the adapter object is held (a routine runs or kept it)
    MapRegisters* channelBase = nullptr; // the base a KeepObject routine holds
    std::deque<Waiter> waiting;
    std::unordered_map<MapRegisters*, std::unique_ptr<MapRegisters>> bases;
    std::unordered_map<void*, CommonBuffer> commonBuffers;
    std::unordered_map<const SCATTER_GATHER_LIST*, ListRecord> lists;
};

std::mutex g_adaptersLock;
std::unordered_map<const DMA_ADAPTER*, std::unique_ptr<Adapter>> g_adapters;

std::string Hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

Adapter* AdapterOf(PDMA_ADAPTER header, const char* call)
{
    std::lock_guard<std::mutex> hold(g_adaptersLock);
    auto it = g_adapters.find(header);
    if (it == g_adapters.end()) {
        ReportFault(kDmaMisuse, std::string(call) + ": not an adapter of IoGetDmaAdapter (or put already)");
        return nullptr;
    }
    return it->second.get();
}

void UnmapPieces(Adapter& adapter, std::vector<Piece>& pieces)
{
    for (const Piece& piece : pieces)
        PhysicalMemory::Instance().UnmapForDevice(adapter.function, piece.bus, piece.length);
    pieces.clear();
}

// Hands the channel and registers to the first waiter when they are free; returns it.
bool TakeNextLocked(Adapter& adapter, Waiter& next)
{
    if (adapter.channelBusy || adapter.waiting.empty()
        || adapter.granted - adapter.inUse < adapter.waiting.front().count)
        return false;
    next = adapter.waiting.front();
    adapter.waiting.pop_front();
    adapter.channelBusy = true;
    adapter.inUse += next.count;
    return true;
}

// Makes the list a granted request asked for: maps its ranges for the function and
// writes the elements, into the driver's buffer or one the adapter keeps until put.
PSCATTER_GATHER_LIST IssueListLocked(Adapter& adapter, const Waiter& request)
{
    ListRequest& asked = *request.list;
    const std::size_t bytes
        = sizeof(SCATTER_GATHER_LIST) + asked.runs.size() * sizeof(SCATTER_GATHER_ELEMENT);
    ListRecord record;
    record.count = request.count;
    void* memory = asked.buffer;
    if (memory == nullptr) {
        record.owned = std::make_unique<std::uint8_t[]>(bytes);
        memory = record.owned.get();
    }
    auto* list = static_cast<PSCATTER_GATHER_LIST>(memory);
    list->NumberOfElements = static_cast<ULONG>(asked.runs.size());
    list->Reserved = 0;
    for (std::size_t i = 0; i < asked.runs.size(); ++i) {
        const Piece& run = asked.runs[i];
        PhysicalMemory::Instance().MapForDevice(adapter.function, run.bus, run.length);
        list->Elements[i].Address.QuadPart = static_cast<LONGLONG>(run.bus);
        list->Elements[i].Length = static_cast<ULONG>(run.length);
        list->Elements[i].Reserved = 0;
    }
    record.pieces = std::move(asked.runs);
    adapter.lists.emplace(list, std::move(record));
    return list;
}

// Runs granted adapter-control routines and list routines at DISPATCH_LEVEL, one
// after another, for as long as resources allow. Called with no adapter lock held.
void RunGranted(Adapter& adapter)
{
    for (;;) {
        Waiter next;
        MapRegisters* base = nullptr;
        PSCATTER_GATHER_LIST list = nullptr;
        {
            std::lock_guard<std::mutex> hold(adapter.lock);
            if (!TakeNextLocked(adapter, next))
                return;
            if (next.list) {
                list = IssueListLocked(adapter, next);
            } else {
                auto registers = std::make_unique<MapRegisters>();
                registers->adapter = &adapter;
                registers->count = next.count;
                base = registers.get();
                adapter.bases.emplace(base, std::move(registers));
            }
        }
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const std::size_t locksBefore = detail::HeldSpinLocks();
        IO_ALLOCATION_ACTION action = DeallocateObjectKeepRegisters;
        {
            detail::DriverScope scope(next.device ? next.device->DriverObject : nullptr);
            PIRP irp = next.device ? next.device->CurrentIrp : nullptr;
            if (list != nullptr)
                next.list->routine(next.device, irp, list, next.context);
            else
                action = next.routine(next.device, irp, base, next.context);
        }
        if (KeGetCurrentIrql() != DISPATCH_LEVEL || detail::HeldSpinLocks() != locksBefore)
            ReportFault(rule::kCallbackChangedState,
                std::string(list != nullptr ? "scatter/gather list" : "adapter-control")
                    + " routine returned with its IRQL changed or a spin lock held");
        KeLowerIrql(old);

        std::lock_guard<std::mutex> hold(adapter.lock);
        if (list != nullptr) {
            // The list keeps its registers until PutScatterGatherList.
            adapter.channelBusy = false;
            continue;
        }
        switch (action) {
        case KeepObject:
            adapter.channelBase = base;
            break;
        case DeallocateObject:
            adapter.channelBusy = false;
            adapter.inUse -= base->count;
            base->released = true;
            if (base->pieces.empty())
                adapter.bases.erase(base);
            break;
        case DeallocateObjectKeepRegisters:
            adapter.channelBusy = false;
            break;
        default:
            ReportFault(kDmaMisuse,
                "adapter-control routine returned " + std::to_string(action)
                    + ", not an IO_ALLOCATION_ACTION");
            adapter.channelBusy = false;
            break;
        }
    }
}

VOID PutDmaAdapterImpl(PDMA_ADAPTER DmaAdapter)
{
    std::unique_ptr<Adapter> adapter;
    {
        std::lock_guard<std::mutex> hold(g_adaptersLock);
        auto it = g_adapters.find(DmaAdapter);
        if (it == g_adapters.end()) {
            ReportFault(kDmaMisuse, "PutDmaAdapter: not an adapter of IoGetDmaAdapter (or put already)");
            return;
        }
        adapter = std::move(it->second);
        g_adapters.erase(it);
    }
    std::lock_guard<std::mutex> hold(adapter->lock);
    if (adapter->channelBusy || adapter->inUse != 0 || !adapter->waiting.empty())
        ReportFault(rule::kLeftAtUnload,
            "PutDmaAdapter: the adapter still has a channel, map registers, scatter/gather "
            "lists or waiting requests");
    if (!adapter->commonBuffers.empty())
        ReportFault(rule::kLeftAtUnload,
            "PutDmaAdapter: " + std::to_string(adapter->commonBuffers.size())
                + " common buffer(s) not freed");
    // Whatever was refused above, take the device's view of memory down with the adapter.
    for (auto& [address, buffer] : adapter->commonBuffers) {
        PhysicalMemory::Instance().UnmapForDevice(
            adapter->function, buffer.firstPfn << PAGE_SHIFT, buffer.pages * PAGE_SIZE);
        PhysicalMemory::Instance().FreeContiguousView(address, buffer.firstPfn, buffer.pages);
    }
    for (auto& [base, registers] : adapter->bases)
        UnmapPieces(*adapter, registers->pieces);
    for (auto& [list, record] : adapter->lists)
        UnmapPieces(*adapter, record.pieces);
}

PVOID AllocateCommonBufferImpl(
    PDMA_ADAPTER DmaAdapter, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled)
{
    (void)CacheEnabled;
    Adapter* adapter = AdapterOf(DmaAdapter, "AllocateCommonBuffer");
    if (adapter == nullptr || Length == 0 || LogicalAddress == nullptr
        || !detail::CheckIrql(PASSIVE_LEVEL, "AllocateCommonBuffer"))
        return nullptr;
    const std::size_t pages = BYTES_TO_PAGES(Length);
    // A 32-bit bus master reaches only the low 4 GiB.
    const std::uint64_t highest = adapter->dma64 ? ~0ull : kFourGiB - 1;
    std::uint64_t first = 0;
    void* view = PhysicalMemory::Instance().AllocateContiguousView(pages, highest, first);
    if (view == nullptr)
        return nullptr;
    PhysicalMemory::Instance().MapForDevice(adapter->function, first << PAGE_SHIFT, pages * PAGE_SIZE);
    {
        std::lock_guard<std::mutex> hold(adapter->lock);
        adapter->commonBuffers.emplace(view, CommonBuffer { first, pages, Length });
    }
    LogicalAddress->QuadPart = static_cast<LONGLONG>(first << PAGE_SHIFT);
    return view;
}

VOID FreeCommonBufferImpl(PDMA_ADAPTER DmaAdapter, ULONG Length, PHYSICAL_ADDRESS LogicalAddress,
    PVOID VirtualAddress, BOOLEAN CacheEnabled)
{
    (void)CacheEnabled;
    Adapter* adapter = AdapterOf(DmaAdapter, "FreeCommonBuffer");
    if (adapter == nullptr || !detail::CheckIrql(PASSIVE_LEVEL, "FreeCommonBuffer"))
        return;
    CommonBuffer buffer;
    {
        std::lock_guard<std::mutex> hold(adapter->lock);
        auto it = adapter->commonBuffers.find(VirtualAddress);
        if (it == adapter->commonBuffers.end()
            || static_cast<std::uint64_t>(LogicalAddress.QuadPart) != it->second.firstPfn << PAGE_SHIFT
            || Length != it->second.length) {
            ReportFault(kDmaMisuse,
                "FreeCommonBuffer: " + Hex(reinterpret_cast<std::uintptr_t>(VirtualAddress)) + " length "
                    + Hex(Length) + " at " + Hex(LogicalAddress.QuadPart)
                    + " is not a common buffer of this adapter");
            return;
        }
        buffer = it->second;
        adapter->commonBuffers.erase(it);
    }
    PhysicalMemory::Instance().UnmapForDevice(
        adapter->function, buffer.firstPfn << PAGE_SHIFT, buffer.pages * PAGE_SIZE);
    PhysicalMemory::Instance().FreeContiguousView(VirtualAddress, buffer.firstPfn, buffer.pages);
}

NTSTATUS AllocateAdapterChannelImpl(PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject,
    ULONG NumberOfMapRegisters, PDRIVER_CONTROL ExecutionRoutine, PVOID Context)
{
    Adapter* adapter = AdapterOf(DmaAdapter, "AllocateAdapterChannel");
    if (adapter == nullptr || ExecutionRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        ReportFault(rule::kBadArgument, "AllocateAdapterChannel: called below DISPATCH_LEVEL");
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> hold(adapter->lock);
        if (NumberOfMapRegisters > adapter->granted)
            return STATUS_INSUFFICIENT_RESOURCES;
        adapter->waiting.push_back(
            Waiter { DeviceObject, NumberOfMapRegisters, ExecutionRoutine, Context, nullptr });
    }
    // Now when the channel and registers are free; else once they are given back.
    RunGranted(*adapter);
    return STATUS_SUCCESS;
}

BOOLEAN FlushAdapterBuffersImpl(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID MapRegisterBase, PVOID CurrentVa,
    ULONG Length, BOOLEAN WriteToDevice)
{
    (void)WriteToDevice; // one coherent memory: nothing to copy either way
    Adapter* adapter = AdapterOf(DmaAdapter, "FlushAdapterBuffers");
    if (adapter == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> hold(adapter->lock);
    auto it = adapter->bases.find(static_cast<MapRegisters*>(MapRegisterBase));
    if (it == adapter->bases.end()) {
        ReportFault(kDmaMisuse, "FlushAdapterBuffers: not a map-register base of this adapter");
        return FALSE;
    }
    MapRegisters& base = *it->second;
    if (base.released) {
        // The registers went back with DeallocateObject; the transfer ends here.
        const auto begin = reinterpret_cast<std::uintptr_t>(CurrentVa);
        std::vector<Piece> ended;
        auto split = std::stable_partition(base.pieces.begin(), base.pieces.end(), [&](const Piece& piece) {
            return !(piece.mdl == Mdl && piece.va >= begin && piece.va < begin + Length);
        });
        ended.assign(split, base.pieces.end());
        base.pieces.erase(split, base.pieces.end());
        UnmapPieces(*adapter, ended);
        if (base.pieces.empty())
            adapter->bases.erase(it);
    }
    return TRUE;
}

VOID FreeMapRegistersImpl(PDMA_ADAPTER DmaAdapter, PVOID MapRegisterBase, ULONG NumberOfMapRegisters)
{
    Adapter* adapter = AdapterOf(DmaAdapter, "FreeMapRegisters");
    if (adapter == nullptr)
        return;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        ReportFault(rule::kBadArgument, "FreeMapRegisters: called below DISPATCH_LEVEL");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(adapter->lock);
        auto it = adapter->bases.find(static_cast<MapRegisters*>(MapRegisterBase));
        if (it == adapter->bases.end() || it->second->released || it->second.get() == adapter->channelBase) {
            ReportFault(kDmaMisuse, "FreeMapRegisters: not map registers this adapter's driver kept");
            return;
        }
        if (it->second->count != NumberOfMapRegisters)
            ReportFault(kDmaMisuse,
                "FreeMapRegisters: " + std::to_string(NumberOfMapRegisters) + " freed of "
                    + std::to_string(it->second->count) + " allocated");
        UnmapPieces(*adapter, it->second->pieces);
        adapter->inUse -= it->second->count;
        adapter->bases.erase(it);
    }
    RunGranted(*adapter);
}

VOID FreeAdapterChannelImpl(PDMA_ADAPTER DmaAdapter)
{
    Adapter* adapter = AdapterOf(DmaAdapter, "FreeAdapterChannel");
    if (adapter == nullptr)
        return;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        ReportFault(rule::kBadArgument, "FreeAdapterChannel: called below DISPATCH_LEVEL");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(adapter->lock);
        if (adapter->channelBase == nullptr) {
            ReportFault(kDmaMisuse, "FreeAdapterChannel: no routine kept the adapter channel");
            return;
        }
        MapRegisters* base = adapter->channelBase;
        UnmapPieces(*adapter, base->pieces);
        adapter->inUse -= base->count;
        adapter->bases.erase(base);
        adapter->channelBase = nullptr;
        adapter->channelBusy = false;
    }
    RunGranted(*adapter);
}

PHYSICAL_ADDRESS MapTransferImpl(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID MapRegisterBase, PVOID CurrentVa,
    PULONG Length, BOOLEAN WriteToDevice)
{
    (void)WriteToDevice;
    PHYSICAL_ADDRESS result;
    result.QuadPart = 0;
    Adapter* adapter = AdapterOf(DmaAdapter, "MapTransfer");
    if (adapter == nullptr || Mdl == nullptr || Length == nullptr)
        return result;
    const auto start = reinterpret_cast<std::uintptr_t>(MmGetMdlVirtualAddress(Mdl));
    const auto at = reinterpret_cast<std::uintptr_t>(CurrentVa);
    if (!(Mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) || at < start
        || at >= start + Mdl->ByteCount || *Length == 0) {
        ReportFault(kDmaMisuse,
            "MapTransfer: " + Hex(at) + " length " + Hex(*Length) + " is not inside the locked MDL");
        *Length = 0;
        return result;
    }
    const ULONG asked = std::min<ULONG>(*Length, static_cast<ULONG>(start + Mdl->ByteCount - at));
    const PPFN_NUMBER pfns = MmGetMdlPfnArray(Mdl);
    std::size_t page = (at - reinterpret_cast<std::uintptr_t>(Mdl->StartVa)) >> PAGE_SHIFT;
    const std::uint64_t bus = (static_cast<std::uint64_t>(pfns[page]) << PAGE_SHIFT) | (at & (PAGE_SIZE - 1));
    // One piece runs as far as the frames follow each other on the bus.
    std::uint64_t length = std::min<std::uint64_t>(asked, PAGE_SIZE - (at & (PAGE_SIZE - 1)));
    while (length < asked && pfns[page + 1] == pfns[page] + 1) {
        ++page;
        length = std::min<std::uint64_t>(asked, length + PAGE_SIZE);
    }
    std::lock_guard<std::mutex> hold(adapter->lock);
    auto it = adapter->bases.find(static_cast<MapRegisters*>(MapRegisterBase));
    if (it == adapter->bases.end() || it->second->released) {
        ReportFault(kDmaMisuse, "MapTransfer: not a map-register base the driver holds");
        *Length = 0;
        return result;
    }
    it->second->pieces.push_back(Piece { Mdl, at, bus, length });
    PhysicalMemory::Instance().MapForDevice(adapter->function, bus, length);
    *Length = static_cast<ULONG>(length);
    result.QuadPart = static_cast<LONGLONG>(bus);
    return result;
}

// The bus ranges of `length` bytes from `currentVa` on, through the MDL and the ones
// chained after it: one run per stretch of consecutive frames. Also counts the map
// registers the transfer takes (the pages it spans in each MDL).
bool TransferRuns(
    PMDL mdl, PVOID currentVa, ULONG length, std::vector<Piece>& runs, ULONG& registers, std::string& why)
{
    runs.clear();
    registers = 0;
    if (mdl == nullptr || length == 0) {
        why = mdl == nullptr ? "no MDL" : "a transfer of 0 bytes";
        return false;
    }
    auto at = reinterpret_cast<std::uintptr_t>(currentVa);
    std::uint64_t left = length;
    for (PMDL m = mdl; left > 0; m = m->Next) {
        if (m == nullptr) {
            why = Hex(length) + " bytes run past the end of the MDL chain";
            return false;
        }
        const auto start = reinterpret_cast<std::uintptr_t>(MmGetMdlVirtualAddress(m));
        if (m != mdl)
            at = start;
        if (!(m->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) || at < start
            || at >= start + m->ByteCount) {
            why = Hex(at) + " is not inside a locked MDL";
            return false;
        }
        const std::uint64_t here = std::min<std::uint64_t>(left, start + m->ByteCount - at);
        registers += static_cast<ULONG>(ADDRESS_AND_SIZE_TO_SPAN_PAGES(at, here));
        const PPFN_NUMBER pfns = MmGetMdlPfnArray(m);
        std::size_t page = (at - reinterpret_cast<std::uintptr_t>(m->StartVa)) >> PAGE_SHIFT;
        std::uint64_t done = 0;
        while (done < here) {
            const std::uint64_t offset = (at + done) & (PAGE_SIZE - 1);
            const std::uint64_t bus = (static_cast<std::uint64_t>(pfns[page]) << PAGE_SHIFT) | offset;
            const std::uint64_t piece = std::min<std::uint64_t>(here - done, PAGE_SIZE - offset);
            if (!runs.empty() && runs.back().bus + runs.back().length == bus)
                runs.back().length += piece;
            else
                runs.push_back(Piece { m, at + done, bus, piece });
            done += piece;
            ++page;
        }
        left -= here;
    }
    return true;
}

NTSTATUS QueueListRequest(const char* call, PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject, PMDL Mdl,
    PVOID CurrentVa, ULONG Length, PDRIVER_LIST_CONTROL ExecutionRoutine, PVOID Context, PVOID buffer,
    ULONG bufferLength, bool build)
{
    Adapter* adapter = AdapterOf(DmaAdapter, call);
    if (adapter == nullptr || ExecutionRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!detail::CheckIrql(DISPATCH_LEVEL, call))
        return STATUS_INVALID_PARAMETER;
    auto request = std::make_shared<ListRequest>();
    ULONG registers = 0;
    std::string why;
    if (!TransferRuns(Mdl, CurrentVa, Length, request->runs, registers, why)) {
        ReportFault(kDmaMisuse, std::string(call) + ": " + why);
        return STATUS_INVALID_PARAMETER;
    }
    if (build) {
        const std::size_t needed
            = sizeof(SCATTER_GATHER_LIST) + request->runs.size() * sizeof(SCATTER_GATHER_ELEMENT);
        if (buffer == nullptr || bufferLength < needed)
            return STATUS_BUFFER_TOO_SMALL;
    }
    request->routine = ExecutionRoutine;
    request->buffer = buffer;
    request->bufferLength = bufferLength;
    {
        std::lock_guard<std::mutex> hold(adapter->lock);
        if (registers > adapter->granted)
            return STATUS_INSUFFICIENT_RESOURCES;
        adapter->waiting.push_back(Waiter { DeviceObject, registers, nullptr, Context, std::move(request) });
    }
    // Now when registers are free; else once they are given back.
    RunGranted(*adapter);
    return STATUS_SUCCESS;
}

NTSTATUS GetScatterGatherListImpl(PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject, PMDL Mdl,
    PVOID CurrentVa, ULONG Length, PDRIVER_LIST_CONTROL ExecutionRoutine, PVOID Context,
    BOOLEAN WriteToDevice)
{
    (void)WriteToDevice; // one coherent memory: nothing to copy either way
    return QueueListRequest("GetScatterGatherList", DmaAdapter, DeviceObject, Mdl, CurrentVa, Length,
        ExecutionRoutine, Context, nullptr, 0, false);
}

NTSTATUS BuildScatterGatherListImpl(PDMA_ADAPTER DmaAdapter, PDEVICE_OBJECT DeviceObject, PMDL Mdl,
    PVOID CurrentVa, ULONG Length, PDRIVER_LIST_CONTROL ExecutionRoutine, PVOID Context,
    BOOLEAN WriteToDevice, PVOID ScatterGatherBuffer, ULONG ScatterGatherLength)
{
    (void)WriteToDevice;
    return QueueListRequest("BuildScatterGatherList", DmaAdapter, DeviceObject, Mdl, CurrentVa, Length,
        ExecutionRoutine, Context, ScatterGatherBuffer, ScatterGatherLength, true);
}

// The room a list for the transfer takes at most (one element per page spanned), and
// the map registers it holds.
NTSTATUS CalculateScatterGatherListImpl(PDMA_ADAPTER DmaAdapter, PMDL Mdl, PVOID CurrentVa, ULONG Length,
    PULONG ScatterGatherListSize, PULONG NumberOfMapRegisters)
{
    if (AdapterOf(DmaAdapter, "CalculateScatterGatherList") == nullptr || ScatterGatherListSize == nullptr)
        return STATUS_INVALID_PARAMETER;
    ULONG pages = 0;
    if (Mdl == nullptr) {
        pages = static_cast<ULONG>(ADDRESS_AND_SIZE_TO_SPAN_PAGES(CurrentVa, Length));
    } else {
        std::vector<Piece> runs;
        std::string why;
        if (!TransferRuns(Mdl, CurrentVa, Length, runs, pages, why)) {
            ReportFault(kDmaMisuse, "CalculateScatterGatherList: " + why);
            return STATUS_INVALID_PARAMETER;
        }
    }
    *ScatterGatherListSize
        = static_cast<ULONG>(sizeof(SCATTER_GATHER_LIST) + pages * sizeof(SCATTER_GATHER_ELEMENT));
    if (NumberOfMapRegisters != nullptr)
        *NumberOfMapRegisters = pages;
    return STATUS_SUCCESS;
}

VOID PutScatterGatherListImpl(
    PDMA_ADAPTER DmaAdapter, PSCATTER_GATHER_LIST ScatterGather, BOOLEAN WriteToDevice)
{
    (void)WriteToDevice;
    Adapter* adapter = AdapterOf(DmaAdapter, "PutScatterGatherList");
    if (adapter == nullptr)
        return;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        ReportFault(rule::kBadArgument, "PutScatterGatherList: called below DISPATCH_LEVEL");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(adapter->lock);
        auto it = adapter->lists.find(ScatterGather);
        if (it == adapter->lists.end()) {
            ReportFault(kDmaMisuse,
                "PutScatterGatherList: " + Hex(reinterpret_cast<std::uintptr_t>(ScatterGather))
                    + " is not a list of this adapter (or put already)");
            return;
        }
        UnmapPieces(*adapter, it->second.pieces);
        adapter->inUse -= it->second.count;
        adapter->lists.erase(it);
    }
    RunGranted(*adapter);
}

ULONG GetDmaAlignmentImpl(PDMA_ADAPTER DmaAdapter)
{
    (void)DmaAdapter;
    return 1;
}

ULONG ReadDmaCounterImpl(PDMA_ADAPTER DmaAdapter)
{
    (void)DmaAdapter;
    ReportGap("ReadDmaCounter (system DMA controllers are not simulated)");
    return 0;
}

DMA_OPERATIONS g_operations = {
    sizeof(DMA_OPERATIONS),
    PutDmaAdapterImpl,
    AllocateCommonBufferImpl,
    FreeCommonBufferImpl,
    AllocateAdapterChannelImpl,
    FlushAdapterBuffersImpl,
    FreeAdapterChannelImpl,
    FreeMapRegistersImpl,
    MapTransferImpl,
    GetDmaAlignmentImpl,
    ReadDmaCounterImpl,
    GetScatterGatherListImpl,
    PutScatterGatherListImpl,
    CalculateScatterGatherListImpl,
    BuildScatterGatherListImpl,
};

} // namespace

extern "C" {

// The older name of the adapter's own call: the same queue, the same IRQL rule.
NTSTATUS IoAllocateAdapterChannel(PDMA_ADAPTER AdapterObject, PDEVICE_OBJECT DeviceObject,
    ULONG NumberOfMapRegisters, PDRIVER_CONTROL ExecutionRoutine, PVOID Context)
{
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        ReportFault(rule::kBadArgument, "IoAllocateAdapterChannel: called below DISPATCH_LEVEL");
        return STATUS_INVALID_PARAMETER;
    }
    if (AdapterObject == nullptr || AdapterObject->DmaOperations == nullptr) {
        ReportFault(rule::kBadArgument, "IoAllocateAdapterChannel: no adapter");
        return STATUS_INVALID_PARAMETER;
    }
    return AdapterObject->DmaOperations->AllocateAdapterChannel(
        AdapterObject, DeviceObject, NumberOfMapRegisters, ExecutionRoutine, Context);
}

PDMA_ADAPTER IoGetDmaAdapter(
    PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_DESCRIPTION DeviceDescription, PULONG NumberOfMapRegisters)
{
    if (!detail::CheckIrql(PASSIVE_LEVEL, "IoGetDmaAdapter") || DeviceDescription == nullptr
        || NumberOfMapRegisters == nullptr)
        return nullptr;
    HardwareFunction* function = HardwareBus::Instance().FunctionOfDevice(PhysicalDeviceObject);
    if (function == nullptr) {
        ReportFault(rule::kBadArgument, "IoGetDmaAdapter: the device object is not a PDO of the PCI bus");
        return nullptr;
    }
    if (!DeviceDescription->Master) {
        ReportGap("IoGetDmaAdapter for a slave (system DMA controller) device");
        return nullptr;
    }
    auto adapter = std::make_unique<Adapter>();
    adapter->header.Version = 1;
    adapter->header.Size = sizeof(DMA_ADAPTER);
    adapter->header.DmaOperations = &g_operations;
    adapter->pdo = PhysicalDeviceObject;
    adapter->function = function;
    adapter->dma64 = DeviceDescription->Dma64BitAddresses != FALSE;
    // As many registers as the longest transfer can span, up to the machine's limit.
    const std::uint64_t wanted = BYTES_TO_PAGES(DeviceDescription->MaximumLength) + 1;
    adapter->granted = static_cast<ULONG>(
        std::min<std::uint64_t>(wanted, PhysicalMemory::Instance().Policy().mapRegisterLimit));
    *NumberOfMapRegisters = adapter->granted;
    PDMA_ADAPTER header = &adapter->header;
    std::lock_guard<std::mutex> hold(g_adaptersLock);
    g_adapters.emplace(header, std::move(adapter));
    return header;
}

} // extern "C"

} // namespace kernel
