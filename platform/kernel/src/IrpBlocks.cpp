// The IRP block cache: free blocks by stack capacity, per thread and shared, and
// the calls that allocate, reuse and free IRPs from it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <kernel/Verifier.h>

#include "IrpBlock.h"

namespace kernel::detail {
namespace {

// Free IRP blocks by stack capacity (a CCHAR: at most 127). Blocks are never given
// back to the heap: a completion routine that frees its IRP and returns
// STATUS_MORE_PROCESSING_REQUIRED may race a late look at the header, and the
// number of blocks is bounded by the requests a program keeps in flight at once.
std::mutex gFreeLock;
std::vector<IrpBlock*>* gFreeIrps = new std::vector<IrpBlock*>[128]; // gFreeLock; never destroyed

// Each thread keeps a few blocks of the common capacities, so a request allocated
// and freed on one thread touches no shared lock.
struct IrpCache {
    static constexpr int kCapacities = 16;
    static constexpr int kDepth = 8;
    IrpBlock* blocks[kCapacities][kDepth] = {};
    int counts[kCapacities] = {};

    ~IrpCache()
    {
        std::lock_guard<std::mutex> hold(gFreeLock);
        for (int capacity = 0; capacity < kCapacities; ++capacity)
            for (int i = 0; i < counts[capacity]; ++i)
                gFreeIrps[capacity].push_back(blocks[capacity][i]);
    }
};
thread_local IrpCache tIrpCache;

IrpBlock* TakeFreeBlock(CCHAR capacity)
{
    auto index = static_cast<unsigned char>(capacity);
    if (index < IrpCache::kCapacities && tIrpCache.counts[index] > 0)
        return tIrpCache.blocks[index][--tIrpCache.counts[index]];
    std::lock_guard<std::mutex> hold(gFreeLock);
    std::vector<IrpBlock*>& list = gFreeIrps[index];
    if (list.empty())
        return nullptr;
    IrpBlock* block = list.back();
    list.pop_back();
    return block;
}

void PutFreeBlock(IrpBlock* block)
{
    auto index = static_cast<unsigned char>(block->header.stackCapacity);
    if (index < IrpCache::kCapacities && tIrpCache.counts[index] < IrpCache::kDepth) {
        tIrpCache.blocks[index][tIrpCache.counts[index]++] = block;
        return;
    }
    std::lock_guard<std::mutex> hold(gFreeLock);
    gFreeIrps[index].push_back(block);
}

// Locations past `stackSize` are never reached through this IRP and are left as they are.
void InitIrp(PIRP irp, CCHAR stackSize)
{
    std::memset(irp, 0, sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION));
    irp->Type = kTypeIrp;
    irp->Size = IoSizeOfIrp(stackSize);
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    irp->RequestorMode = KernelMode;
    irp->IoStatus.Status = STATUS_SUCCESS;
    InitializeListHead(&irp->ThreadListEntry);
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
}

} // namespace

void Recycle(IrpBlock* block)
{
    IrpHeader& header = block->header;
    header.magic = kIrpFreed;
    header.finisher = nullptr;
    PutFreeBlock(block);
}

void ReleaseIrp(PIRP irp)
{
    IrpBlock* block = BlockOf(irp);
    uint64_t old = block->header.state.load(std::memory_order_acquire);
    do {
        if ((old & kActiveMask) == 0) {
            Recycle(block);
            return;
        }
    } while (!block->header.state.compare_exchange_weak(old, old | kFreeDeferred, std::memory_order_acq_rel));
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

// ---------------------------------------------------------------- IRPs
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN)
{
    if (StackSize < 1)
        StackSize = 1;
    CCHAR capacity = static_cast<CCHAR>(std::max<int>(StackSize, 4));
    IrpBlock* block = TakeFreeBlock(capacity);
    if (block == nullptr) {
        void* memory = std::malloc(
            kHeaderSpace + sizeof(IRP) + static_cast<size_t>(capacity) * sizeof(IO_STACK_LOCATION));
        if (memory == nullptr)
            return nullptr;
        block = static_cast<IrpBlock*>(memory);
    }
    new (&block->header) IrpHeader();
    block->header.stackCapacity = capacity;
    // Nobody reads the IRP itself before it is returned.
    InitIrp(&block->Irp(), StackSize);
    return &block->Irp();
}

VOID IoFreeIrp(PIRP Irp)
{
    IrpBlock* block = BlockOf(Irp);
    if (block->header.magic != kIrpMagic) {
        ReportFault(rule::kBadArgument, "IoFreeIrp: not a live IRP");
        return;
    }
    ReleaseIrp(Irp);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Status)
{
    IrpBlock* block = BlockOf(Irp);
    CCHAR stackSize = Irp->StackCount;
    InitIrp(Irp, stackSize);
    Irp->IoStatus.Status = Status;
    block->header.state.fetch_and(~kCompleted, std::memory_order_acq_rel);
}

} // extern "C"
