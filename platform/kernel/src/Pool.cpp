// Pool: exact-size blocks (so the address sanitizer sees any overrun), counted per
// driver and tag; lookaside lists that keep freed entries up to their depth, with
// their misuse checks.
#include <kernel/Pool.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sanitizer/asan_interface.h>

#include <kernel/Verifier.h>
#include <win32/TinyLock.h>

#include "Internal.h"

namespace kernel {
namespace {

struct Block {
    size_t size;
    ULONG tag;
    PDRIVER_OBJECT driver;
    std::string unloadedDriver; // blocks an unloaded driver left behind
};

// Entries a lookaside list has handed out: open addressing on the address, so that
// handing one out and taking it back allocate nothing once the table has grown.
class EntrySet {
public:
    // False when the entry is there already.
    bool Insert(void* entry)
    {
        if ((size_ + 1) * 2 > slots_.size())
            Grow();
        size_t index = Find(entry);
        if (slots_[index] != nullptr)
            return false;
        slots_[index] = entry;
        ++size_;
        return true;
    }

    // False when the entry is not there.
    bool Erase(void* entry)
    {
        if (size_ == 0)
            return false;
        size_t hole = Find(entry);
        if (slots_[hole] == nullptr)
            return false;
        // Shift back the entries of the run after the hole that may move into it.
        const size_t mask = slots_.size() - 1;
        for (size_t next = (hole + 1) & mask; slots_[next] != nullptr; next = (next + 1) & mask) {
            const size_t home = Home(slots_[next]);
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = nullptr;
        --size_;
        return true;
    }

    size_t Size() const { return size_; }
    void Clear()
    {
        slots_.clear();
        size_ = 0;
    }

private:
    size_t Home(void* entry) const
    {
        auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry));
        return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
    }

    // The entry's slot, or the empty slot that ends its run.
    size_t Find(void* entry) const
    {
        const size_t mask = slots_.size() - 1;
        size_t index = Home(entry);
        while (slots_[index] != nullptr && slots_[index] != entry)
            index = (index + 1) & mask;
        return index;
    }

    void Grow()
    {
        std::vector<void*> old(std::max<size_t>(16, slots_.size() * 2), nullptr);
        old.swap(slots_);
        for (void* entry : old) {
            if (entry != nullptr)
                slots_[Find(entry)] = entry;
        }
    }

    std::vector<void*> slots_; // null: empty; the size a power of two
    size_t size_ = 0;
};

// A lookaside list's own record, reached from the list without a global lock: the
// entries out (to refuse one freed twice or to another list) and the freed entries
// kept for reuse, as many as the list's depth. Records stay for the process's life,
// one per list address, so that a list used after its deletion is still told.
struct ListRecord {
    win32::TinyLock lock;
    PNPAGED_LOOKASIDE_LIST list = nullptr;
    bool deleted = false; // lock
    EntrySet out; // lock
    std::vector<void*> kept; // lock
};

std::mutex g_poolLock;
// Never destroyed: blocks a driver leaked stay accounted for (and reachable) at exit.
std::unordered_map<void*, Block>& g_blocks = *new std::unordered_map<void*, Block>();
std::unordered_map<void*, std::unique_ptr<ListRecord>> g_lookasides; // by list address

// The one allocation a test makes fail; under g_poolLock.
struct PoolFailure {
    bool armed = false;
    std::string driver;
    std::string tag;
    size_t skip = 0;
};
PoolFailure g_failure;

// Whether this allocation is the one to fail; under g_poolLock.
bool FailsNow(ULONG tag)
{
    if (!g_failure.armed || detail::TagText(tag) != g_failure.tag)
        return false;
    const PDRIVER_OBJECT driver = detail::CurrentDriver();
    if ((driver != nullptr ? detail::DriverName(driver) : std::string()) != g_failure.driver)
        return false;
    if (g_failure.skip != 0) {
        --g_failure.skip;
        return false;
    }
    g_failure.armed = false;
    return true;
}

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

void FailPoolAllocation(const std::string& driver, const std::string& tag, size_t skip)
{
    std::lock_guard<std::mutex> hold(g_poolLock);
    g_failure = PoolFailure { true, driver, tag, skip };
}

void ClearPoolFailure()
{
    std::lock_guard<std::mutex> hold(g_poolLock);
    g_failure = PoolFailure {};
}

bool PoolFailureArmed()
{
    std::lock_guard<std::mutex> hold(g_poolLock);
    return g_failure.armed;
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
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        if (FailsNow(Tag))
            return nullptr;
    }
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
// The check word of an initialised list: its record's address bound to its own.
static ULONG_PTR RecordCheck(const NPAGED_LOOKASIDE_LIST* list, const ListRecord* record)
{
    return reinterpret_cast<ULONG_PTR>(record) ^ reinterpret_cast<ULONG_PTR>(list) ^ 0x4C6F6F6B61736964ull;
}

[[gnu::cold, gnu::noinline]] static void ReportListMisuse(const char* call, PVOID list, const char* what)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s: list %p %s", call, list, what);
    ReportFault(rule::kLookasideMisuse, text);
}

// The list's record, locked; null, the misuse reported, for a list never initialised
// or already deleted.
static ListRecord* LockList(PNPAGED_LOOKASIDE_LIST list, const char* call)
{
    auto* record = static_cast<ListRecord*>(list->LayerRecord);
    if (list->LayerCheck != RecordCheck(list, record) || record->list != list) [[unlikely]] {
        ReportListMisuse(call, list, "never initialised");
        return nullptr;
    }
    record->lock.lock();
    if (record->deleted) [[unlikely]] {
        record->lock.unlock();
        ReportListMisuse(call, list, "used after delete");
        return nullptr;
    }
    return record;
}

// An entry goes back to the pool the list draws on.
static void ReleaseEntry(PNPAGED_LOOKASIDE_LIST list, PVOID entry)
{
    if (list->Free != nullptr)
        list->Free(entry);
    else
        ExFreePoolWithTag(entry, list->Tag);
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
    ListRecord* record;
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        std::unique_ptr<ListRecord>& slot = g_lookasides[Lookaside];
        if (slot == nullptr)
            slot = std::make_unique<ListRecord>();
        record = slot.get();
    }
    {
        std::lock_guard<win32::TinyLock> hold(record->lock);
        record->list = Lookaside;
        record->deleted = false;
        record->out.Clear();
        // Entries kept by a list at this address that was never deleted stay the
        // driver's leak.
        record->kept.clear();
    }
    Lookaside->LayerRecord = record;
    Lookaside->LayerCheck = RecordCheck(Lookaside, record);
}

VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside)
{
    ListRecord* record = LockList(Lookaside, "ExDeleteNPagedLookasideList");
    if (record == nullptr)
        return;
    const size_t out = record->out.Size();
    record->deleted = true;
    std::vector<void*> kept;
    kept.swap(record->kept);
    record->lock.unlock();
    if (out > 0) {
        char text[128];
        std::snprintf(text, sizeof text,
            "ExDeleteNPagedLookasideList: list %p tag '%s' deleted with %zu entries out",
            static_cast<void*>(Lookaside), detail::TagText(Lookaside->Tag).c_str(), out);
        ReportFault(rule::kLookasideMisuse, text);
    }
    for (void* entry : kept) {
        ASAN_UNPOISON_MEMORY_REGION(entry, Lookaside->Size);
        ReleaseEntry(Lookaside, entry);
    }
}

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside)
{
    ListRecord* record = LockList(Lookaside, "ExAllocateFromNPagedLookasideList");
    if (record == nullptr)
        return nullptr;
    Lookaside->TotalAllocates++;
    if (!record->kept.empty()) {
        void* entry = record->kept.back();
        record->kept.pop_back();
        record->out.Insert(entry);
        record->lock.unlock();
        ASAN_UNPOISON_MEMORY_REGION(entry, Lookaside->Size);
        return entry;
    }
    // A miss: the list keeps one entry more from now on, as the system's balancing
    // deepens a busy list.
    Lookaside->AllocateMisses++;
    if (Lookaside->Depth < Lookaside->MaximumDepth)
        Lookaside->Depth++;
    record->lock.unlock();
    PVOID entry = Lookaside->Allocate != nullptr
        ? Lookaside->Allocate(Lookaside->Type, Lookaside->Size, Lookaside->Tag)
        : ExAllocatePoolWithTag(Lookaside->Type, Lookaside->Size, Lookaside->Tag);
    if (entry != nullptr) {
        std::lock_guard<win32::TinyLock> hold(record->lock);
        record->out.Insert(entry);
    }
    return entry;
}

VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry)
{
    ListRecord* record = LockList(Lookaside, "ExFreeToNPagedLookasideList");
    if (record == nullptr)
        return;
    if (!record->out.Erase(Entry)) {
        record->lock.unlock();
        char text[128];
        std::snprintf(text, sizeof text,
            "ExFreeToNPagedLookasideList: entry %p is not out of list %p tag '%s'", Entry,
            static_cast<void*>(Lookaside), detail::TagText(Lookaside->Tag).c_str());
        ReportFault(rule::kLookasideMisuse, text);
        return;
    }
    Lookaside->TotalFrees++;
    if (record->kept.size() < Lookaside->Depth) {
        // Poisoned while kept: a driver still using an entry it gave back is caught.
        ASAN_POISON_MEMORY_REGION(Entry, Lookaside->Size);
        record->kept.push_back(Entry);
        record->lock.unlock();
        return;
    }
    Lookaside->FreeMisses++;
    record->lock.unlock();
    ReleaseEntry(Lookaside, Entry);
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
