// Pool: exact-size blocks (so the address sanitizer sees any overrun), counted per
// driver and tag; lookaside lists with their misuse checks.
#include <kernel/Pool.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include <kernel/Verifier.h>

#include "Internal.h"

namespace kernel {
namespace {

struct Block {
    size_t size;
    ULONG tag;
    PDRIVER_OBJECT driver;
    std::string unloadedDriver; // blocks an unloaded driver left behind
};

struct Lookaside {
    bool deleted = false;
    PDRIVER_OBJECT driver = nullptr;
    std::set<void*> out;
};

std::mutex g_poolLock;
// Never destroyed: blocks a driver leaked stay accounted for (and reachable) at exit.
std::unordered_map<void*, Block>& g_blocks = *new std::unordered_map<void*, Block>();
std::unordered_map<void*, Lookaside> g_lookasides; // by list address

std::string Where(const char* call, const void* block, ULONG tag)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s: block %p tag '%s'", call, block, detail::TagText(tag).c_str());
    return text;
}

} // namespace

std::map<std::string, PoolCount> PoolUsage(const std::string& driver)
{
    std::map<std::string, PoolCount> usage;
    std::lock_guard<std::mutex> hold(g_poolLock);
    for (const auto& [pointer, block] : g_blocks) {
        std::string owner = block.driver != nullptr ? detail::DriverName(block.driver) : block.unloadedDriver;
        if (owner != driver)
            continue;
        PoolCount& count = usage[detail::TagText(block.tag)];
        count.blocks++;
        count.bytes += block.size;
    }
    return usage;
}

namespace detail {

void ForgetDriverPool(PDRIVER_OBJECT driver)
{
    std::string name = DriverName(driver) + " (unloaded)";
    std::lock_guard<std::mutex> hold(g_poolLock);
    for (auto& [pointer, block] : g_blocks) {
        if (block.driver == driver) {
            block.driver = nullptr;
            block.unloadedDriver = name;
        }
    }
    for (auto& [list, record] : g_lookasides)
        if (record.driver == driver)
            record.driver = nullptr;
}

} // namespace detail
} // namespace kernel

using namespace kernel;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    bool paged = (PoolType & 1) != 0;
    if (paged && !detail::CheckIrql(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)"))
        return nullptr;
    if (!paged && !detail::CheckIrql(DISPATCH_LEVEL, "ExAllocatePoolWithTag"))
        return nullptr;
    void* block = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
    if (block == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_poolLock);
    g_blocks[block] = Block { NumberOfBytes, Tag, detail::CurrentDriver(), {} };
    return block;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x656E6F4E); // "None"
}

static void FreeBlock(PVOID P, ULONG Tag, bool checkTag, const char* call)
{
    if (P == nullptr) {
        ReportFault(rule::kPoolDoubleFree, std::string(call) + ": null block");
        return;
    }
    if (!detail::CheckIrql(DISPATCH_LEVEL, call))
        return;
    size_t size;
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        auto it = g_blocks.find(P);
        if (it == g_blocks.end()) {
            // Not ours (or no longer): freeing it would corrupt the heap.
            std::string where = Where(call, P, Tag) + " freed twice or never allocated";
            g_poolLock.unlock();
            ReportFault(rule::kPoolDoubleFree, where);
            g_poolLock.lock();
            return;
        }
        if (checkTag && it->second.tag != Tag) {
            std::string where
                = Where(call, P, Tag) + " allocated with tag '" + detail::TagText(it->second.tag) + "'";
            g_poolLock.unlock();
            ReportFault(rule::kPoolWrongTag, where);
            g_poolLock.lock();
            return;
        }
        size = it->second.size;
        Tag = it->second.tag;
    }
    std::string what;
    if (detail::RangeHoldsLiveObject(P, size, what)) {
        ReportFault(rule::kPoolFreedWithLiveObject, Where(call, P, Tag) + " holds " + what);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        g_blocks.erase(P);
    }
    std::free(P);
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    FreeBlock(P, Tag, true, "ExFreePoolWithTag");
}

VOID ExFreePool(PVOID P)
{
    FreeBlock(P, 0, false, "ExFreePool");
}

// ---------------------------------------------------------------- lookaside lists
static Lookaside* FindList(PVOID list, const char* call)
{
    auto it = g_lookasides.find(list);
    if (it == g_lookasides.end() || it->second.deleted) {
        char text[96];
        std::snprintf(text, sizeof text, "%s: list %p %s", call, list,
            it == g_lookasides.end() ? "never initialised" : "used after delete");
        g_poolLock.unlock();
        ReportFault(rule::kLookasideMisuse, text);
        g_poolLock.lock();
        return nullptr;
    }
    return &it->second;
}

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
    PFREE_FUNCTION Free, ULONG, SIZE_T Size, ULONG Tag, USHORT Depth)
{
    Lookaside->ListHead.Alignment = 0;
    Lookaside->Depth = Depth == 0 ? 4 : Depth;
    Lookaside->MaximumDepth = 256;
    Lookaside->TotalAllocates = Lookaside->AllocateMisses = 0;
    Lookaside->TotalFrees = Lookaside->FreeMisses = 0;
    Lookaside->Type = NonPagedPool;
    Lookaside->Tag = Tag;
    Lookaside->Size = static_cast<ULONG>(Size);
    Lookaside->Allocate = Allocate;
    Lookaside->Free = Free;
    InitializeListHead(&Lookaside->ListEntry);
    std::lock_guard<std::mutex> hold(g_poolLock);
    kernel::Lookaside& record = g_lookasides[Lookaside];
    record = kernel::Lookaside {};
    record.driver = detail::CurrentDriver();
}

VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside)
{
    std::unique_lock<std::mutex> hold(g_poolLock);
    kernel::Lookaside* record = FindList(Lookaside, "ExDeleteNPagedLookasideList");
    if (record == nullptr)
        return;
    if (!record->out.empty()) {
        char text[128];
        std::snprintf(text, sizeof text,
            "ExDeleteNPagedLookasideList: list %p tag '%s' deleted with %zu entries out",
            static_cast<void*>(Lookaside), detail::TagText(Lookaside->Tag).c_str(), record->out.size());
        hold.unlock();
        ReportFault(rule::kLookasideMisuse, text);
        hold.lock();
    }
    record->deleted = true;
}

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside)
{
    {
        std::unique_lock<std::mutex> hold(g_poolLock);
        if (FindList(Lookaside, "ExAllocateFromNPagedLookasideList") == nullptr)
            return nullptr;
    }
    Lookaside->TotalAllocates++;
    Lookaside->AllocateMisses++;
    PVOID entry = Lookaside->Allocate != nullptr
        ? Lookaside->Allocate(Lookaside->Type, Lookaside->Size, Lookaside->Tag)
        : ExAllocatePoolWithTag(Lookaside->Type, Lookaside->Size, Lookaside->Tag);
    if (entry != nullptr) {
        std::lock_guard<std::mutex> hold(g_poolLock);
        g_lookasides[Lookaside].out.insert(entry);
    }
    return entry;
}

VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry)
{
    {
        std::unique_lock<std::mutex> hold(g_poolLock);
        kernel::Lookaside* record = FindList(Lookaside, "ExFreeToNPagedLookasideList");
        if (record == nullptr)
            return;
        if (record->out.erase(Entry) == 0) {
            char text[128];
            std::snprintf(text, sizeof text,
                "ExFreeToNPagedLookasideList: entry %p is not out of list %p tag '%s'", Entry,
                static_cast<void*>(Lookaside), detail::TagText(Lookaside->Tag).c_str());
            hold.unlock();
            ReportFault(rule::kLookasideMisuse, text);
            return;
        }
    }
    Lookaside->TotalFrees++;
    Lookaside->FreeMisses++;
    if (Lookaside->Free != nullptr)
        Lookaside->Free(Entry);
    else
        ExFreePoolWithTag(Entry, Lookaside->Tag);
}

VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
    PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth)
{
    ExInitializeNPagedLookasideList(Lookaside, Allocate, Free, Flags, Size, Tag, Depth);
    Lookaside->Type = PagedPool;
}

VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside)
{
    ExDeleteNPagedLookasideList(Lookaside);
}
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside)
{
    return ExAllocateFromNPagedLookasideList(Lookaside);
}
VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry)
{
    ExFreeToNPagedLookasideList(Lookaside, Entry);
}

} // extern "C"

// ---------------------------------------------------------------- flag forms
extern "C" {

PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag)
{
    constexpr POOL_FLAGS kKinds = POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED;
    constexpr POOL_FLAGS kKnown = kKinds | POOL_FLAG_USE_QUOTA | POOL_FLAG_UNINITIALIZED
        | POOL_FLAG_CACHE_ALIGNED | POOL_FLAG_RAISE_ON_FAILURE;
    POOL_FLAGS kind = Flags & kKinds;
    if (Tag == 0 || (Flags & ~kKnown) != 0 || kind == 0 || (kind & (kind - 1)) != 0) {
        ReportFault(rule::kBadArgument,
            "ExAllocatePool2 with flags " + std::to_string(Flags) + " and tag " + detail::TagText(Tag)
                + " (one pool kind, known flags and a nonzero tag are required)");
        return nullptr;
    }
    POOL_TYPE type = kind == POOL_FLAG_PAGED ? PagedPool : NonPagedPool;
    PVOID block = ExAllocatePoolWithTag(type, NumberOfBytes, Tag);
    if (block == nullptr) {
        if (Flags & POOL_FLAG_RAISE_ON_FAILURE)
            ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
        return nullptr;
    }
    if (!(Flags & POOL_FLAG_UNINITIALIZED))
        std::memset(block, 0, NumberOfBytes);
    return block;
}

PVOID ExAllocatePoolZero(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    PVOID block = ExAllocatePoolWithTag(PoolType, NumberOfBytes, Tag);
    if (block != nullptr)
        std::memset(block, 0, NumberOfBytes);
    return block;
}

PVOID ExAllocatePoolWithQuotaTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    bool raise = (PoolType & POOL_QUOTA_FAIL_INSTEAD_OF_RAISE) == 0;
    PVOID block = ExAllocatePoolWithTag(
        static_cast<POOL_TYPE>(PoolType & ~POOL_QUOTA_FAIL_INSTEAD_OF_RAISE), NumberOfBytes, Tag);
    if (block == nullptr && raise)
        ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    return block;
}

} // extern "C"
