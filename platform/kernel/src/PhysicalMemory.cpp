// Host memory as the bus sees it: page frames, their bus addresses and the frame table.
#include "kernel/PhysicalMemory.h"

#include "kernel/Hardware.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <sanitizer/asan_interface.h>

namespace kernel {

namespace {

// Bus layout of host memory. Frames below 4 GiB stay under 3 GiB so that the
// simulator can place BARs above them; frames above 4 GiB go up to 64 GiB.
constexpr std::uint64_t kLowFirstPage = 0x100; // 1 MiB: nothing at bus address 0
constexpr std::uint64_t kLowLastPage = 0xBFFFF; // last page under 3 GiB
constexpr std::uint64_t kHighFirstPage = 0x100000; // 4 GiB
constexpr std::uint64_t kHighLastPage = 0xFFFFFF; // last page under 64 GiB

// Separate from the lock_ of PhysicalMemory, which many reporters already hold when they get here.
// The order is therefore lock_ first, then this one.
std::mutex g_recorderLock;
MemoryFaultRecorder g_recorder;

// Last page lying wholly at or below the inclusive byte address; nothing when none does.
std::optional<std::uint64_t> LastWholePage(std::uint64_t highBus)
{
    // With 4 KiB frames, 0x2FFF ends page 2 exactly and gives 2, while 0x2800 cuts page 2 short
    // and gives 1.
    if ((highBus & (kFrameSize - 1)) == kFrameSize - 1)
        return highBus >> kFrameShift;
    // A limit inside page 0 leaves no whole page; without this test the subtraction below would
    // wrap to a huge page number.
    if ((highBus >> kFrameShift) == 0)
        return std::nullopt;
    return (highBus >> kFrameShift) - 1;
}

std::string Hex(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

} // namespace

// With a recorder set, even a fatal fault returns to the caller, so each caller must go on to a
// defined result after reporting. Without one, the fault goes to stderr and only a fatal one ends
// the process.
void ReportMemoryFault(bool fatal, std::string_view rule, std::string_view detail)
{
    // The recorder is copied out and called with g_recorderLock released, so it may itself replace
    // the recorder. It may still run under lock_, so it must not call a PhysicalMemory method that
    // takes that lock.
    MemoryFaultRecorder recorder;
    {
        std::lock_guard<std::mutex> guard(g_recorderLock);
        recorder = g_recorder;
    }
    if (recorder) {
        recorder(rule, detail);
        return;
    }
    std::fprintf(stderr, "KERNEL FAULT %.*s: %.*s\n", static_cast<int>(rule.size()), rule.data(),
        static_cast<int>(detail.size()), detail.data());
    std::fflush(stderr);
    if (fatal)
        std::abort();
}

MemoryFaultRecorder SetMemoryFaultRecorder(MemoryFaultRecorder recorder)
{
    std::lock_guard<std::mutex> guard(g_recorderLock);
    // After the swap the parameter holds the previous recorder, which the caller can put back
    // later.
    std::swap(recorder, g_recorder);
    return recorder;
}

PhysicalMemory& PhysicalMemory::Instance()
{
    static PhysicalMemory memory;
    return memory;
}

PhysicalMemory::PhysicalMemory(std::size_t capacityFrames)
    : random_(1)
    , nextLowPage_(kLowFirstPage)
    , nextHighPage_(kHighFirstPage)
    , capacity_(capacityFrames)
{
    // The memory file is the store of all own frames: slot n lies at byte n * kFrameSize, both in
    // the file and in kernelView_. MapView can show the same bytes at a second address because
    // every mapping of the file is shared.
    file_ = memfd_create("lumagrab-frames", MFD_CLOEXEC);
    if (file_ < 0 || ftruncate(file_, static_cast<off_t>(capacity_ * kFrameSize)) != 0) {
        std::perror("kernel: memory file");
        std::abort();
    }
    // The whole capacity is mapped once and stays mapped, so a slot's pointer never changes.
    // MAP_NORESERVE keeps a large capacity from being charged in advance; pages take memory when
    // they are first touched.
    void* view
        = mmap(nullptr, capacity_ * kFrameSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, file_, 0);
    if (view == MAP_FAILED) {
        std::perror("kernel: memory file view");
        std::abort();
    }
    kernelView_ = static_cast<std::uint8_t*>(view);
}

PhysicalMemory::~PhysicalMemory()
{
    // Extra views are separate mappings and go first. Their length comes from the stored frame
    // list, since the map keeps no other size.
    for (auto& [view, pfns] : views_)
        munmap(reinterpret_cast<void*>(view), pfns.size() * kFrameSize);
    if (kernelView_) {
        // Freed pages were poisoned; the addresses go back to the host for anyone's use.
        ASAN_UNPOISON_MEMORY_REGION(kernelView_, static_cast<std::size_t>(nextSlot_) * kFrameSize);
        munmap(kernelView_, capacity_ * kFrameSize);
    }
    if (file_ >= 0)
        close(file_);
}

void PhysicalMemory::SetPolicy(const MemoryPolicy& policy)
{
    std::lock_guard<std::mutex> guard(lock_);
    policy_ = policy;
    // Reseeding makes scattered draws start over from the same sequence for the same seed. The
    // consecutive cursors and the frames already handed out stay as they are.
    random_.seed(policy.seed);
    lastPicked_ = 0;
}

MemoryPolicy PhysicalMemory::Policy() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return policy_;
}

bool PhysicalMemory::BusPageFreeLocked(std::uint64_t page) const
{
    // Own frames and lent user pages share frames_, so neither kind can be given a bus page the
    // other holds.
    return frames_.find(page) == frames_.end();
}

// Chooses a page but does not reserve it: the caller must enter it in frames_ before the lock is
// released. The policy's above4GiB only decides which region is tried first; the other one still
// serves when the first has no page.
std::optional<std::uint64_t> PhysicalMemory::PickBusPageLocked(std::uint64_t lowPage, std::uint64_t highPage)
{
    struct Region {
        std::uint64_t first, last;
        std::uint64_t* cursor;
    };
    Region low { std::max(lowPage, kLowFirstPage), std::min(highPage, kLowLastPage), &nextLowPage_ };
    Region high { std::max(lowPage, kHighFirstPage), std::min(highPage, kHighLastPage), &nextHighPage_ };
    Region order[2] = { policy_.above4GiB ? high : low, policy_.above4GiB ? low : high };
    for (Region& region : order) {
        // Clipping to the request can leave a region empty: a lowest page of 0x100000 puts the low
        // region's start above its last page, 0xBFFFF.
        if (region.first > region.last)
            continue;
        if (policy_.layout == FrameLayout::Scattered) {
            const std::uint64_t span = region.last - region.first + 1;
            // The draws are limited so that a nearly full region still ends in the orderly search
            // below. A page next to the previous pick is refused so that successive picks do not
            // form a run by chance; zero in lastPicked_ means no pick yet and cannot be a real
            // page, as regions begin at 0x100.
            for (int attempt = 0; attempt < 64; ++attempt) {
                std::uint64_t page = region.first + random_() % span;
                bool adjacent = lastPicked_ != 0 && (page + 1 == lastPicked_ || page == lastPicked_ + 1);
                if (!adjacent && BusPageFreeLocked(page)) {
                    lastPicked_ = page;
                    return page;
                }
            }
        }
        // Consecutive order (also the fallback of an unlucky scattered draw).
        std::uint64_t start = std::clamp(*region.cursor, region.first, region.last);
        // The cursor may lie outside the clipped region, hence the clamp: after page 0xBFFFF was
        // taken it is 0xC0000, and the search starts at 0xBFFFF again. The second loop then covers
        // the part before the start, so no page of the region is missed.
        for (std::uint64_t page = start; page <= region.last; ++page) {
            if (BusPageFreeLocked(page)) {
                *region.cursor = page + 1;
                lastPicked_ = page;
                return page;
            }
        }
        for (std::uint64_t page = region.first; page < start; ++page) {
            if (BusPageFreeLocked(page)) {
                *region.cursor = page + 1;
                lastPicked_ = page;
                return page;
            }
        }
    }
    return std::nullopt;
}

// Warm slots come first because they are zeroed and still resident, then released ones, then file
// pages never used. Returns -1 when none is left; the allocators check for room beforehand, so
// AddOwnFrameLocked does not test for it.
std::int64_t PhysicalMemory::TakeSlotLocked()
{
    if (!warmSlots_.empty()) {
        std::int64_t slot = warmSlots_.back();
        warmSlots_.pop_back();
        return slot;
    }
    if (!freeSlots_.empty()) {
        std::int64_t slot = freeSlots_.back();
        freeSlots_.pop_back();
        return slot;
    }
    if (static_cast<std::size_t>(nextSlot_) >= capacity_)
        return -1;
    return nextSlot_++;
}

// A negative slot asks for one from TakeSlotLocked; a given slot must already be claimed by the
// caller. The frame is entered in both directions: frames_ leads from bus page to slot, slotPfn_
// from slot to bus page.
std::uint64_t PhysicalMemory::AddOwnFrameLocked(std::uint64_t pfn, std::int64_t slot)
{
    if (slot < 0)
        slot = TakeSlotLocked();
    Frame frame;
    frame.slot = slot;
    frame.pointer = kernelView_ + static_cast<std::size_t>(slot) * kFrameSize;
    frames_.emplace(pfn, frame);
    LayoutChangedLocked();
    if (slotPfn_.size() <= static_cast<std::size_t>(slot))
        slotPfn_.resize(static_cast<std::size_t>(slot) + 1);
    slotPfn_[static_cast<std::size_t>(slot)] = pfn;
    // A reused slot was poisoned when its last owner freed it, so it must be opened again before
    // anyone touches it.
    ASAN_UNPOISON_MEMORY_REGION(frame.pointer, kFrameSize);
    ++ownInUse_;
    return pfn;
}

// May return fewer frames than asked for, or none, when the limit, the file or the bus range runs
// out. The frames already taken stay allocated, so the caller must compare the size and free a
// partial result it cannot use.
std::vector<std::uint64_t> PhysicalMemory::AllocateFrames(
    std::size_t count, std::uint64_t lowBus, std::uint64_t highBus)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::uint64_t> pfns;
    // The low end is rounded up and the high end down, so only pages wholly inside the range
    // qualify: a lowBus of 0x1001 starts at page 2.
    const std::uint64_t lowPage = (lowBus + kFrameSize - 1) >> kFrameShift;
    const auto highPage = LastWholePage(highBus);
    if (!highPage || lowPage > *highPage)
        return pfns;
    // Beside the frame limit, the loop asks for a slot in one of the three sources, which is what
    // lets AddOwnFrameLocked take one unchecked.
    while (pfns.size() < count && ownInUse_ < policy_.frameLimit
        && (!freeSlots_.empty() || !warmSlots_.empty() || static_cast<std::size_t>(nextSlot_) < capacity_)) {
        auto page = PickBusPageLocked(lowPage, *highPage);
        if (!page)
            break;
        pfns.push_back(AddOwnFrameLocked(*page));
    }
    return pfns;
}

// All or nothing: limit and slots are checked for the whole count before the search, and no frame
// is added until a complete run of free bus pages is found.
std::optional<std::uint64_t> PhysicalMemory::AllocateContiguous(
    std::size_t count, std::uint64_t highBus, std::uint64_t lowBus, std::uint64_t boundary)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (count == 0 || ownInUse_ + count > policy_.frameLimit
        || freeSlots_.size() + warmSlots_.size() + (capacity_ - static_cast<std::size_t>(nextSlot_)) < count)
        return std::nullopt;
    const auto lastAllowed = LastWholePage(highBus);
    if (!lastAllowed)
        return std::nullopt;
    // A run may not cross a multiple of the boundary: it must fit between two of them.
    const std::uint64_t boundaryPages = boundary >> kFrameShift;
    // Zero means no boundary, while a boundary smaller than a page can never be met. With 0x10000,
    // which is 16 pages, a run of 17 is refused here; otherwise the search would skip from
    // multiple to multiple without ever fitting.
    if (boundary != 0 && (boundaryPages == 0 || count > boundaryPages))
        return std::nullopt;
    const std::uint64_t firstAllowed = (lowBus + kFrameSize - 1) >> kFrameShift;
    struct Region {
        std::uint64_t first, last;
    };
    Region low { std::max(kLowFirstPage, firstAllowed), std::min(kLowLastPage, *lastAllowed) };
    Region high { std::max(kHighFirstPage, firstAllowed), std::min(kHighLastPage, *lastAllowed) };
    Region order[2] = { policy_.above4GiB ? high : low, policy_.above4GiB ? low : high };
    for (const Region& region : order) {
        if (region.first > region.last || region.last - region.first + 1 < count)
            continue;
        std::uint64_t first = region.first;
        // The modulus is the number of possible starts: a region of 10 pages and a run of 3 give 9
        // + 2 - 3 = 8, so offsets 0 to 7, and the last run still ends inside the region.
        if (policy_.layout == FrameLayout::Scattered)
            first += random_() % (region.last - region.first + 2 - count);
        // Look from the chosen start, then wrap once to the region's beginning.
        for (int pass = 0; pass < 2; ++pass) {
            std::uint64_t begin = pass == 0 ? first : region.first;
            std::uint64_t end = pass == 0 ? region.last + 1 - count : first;
            for (std::uint64_t start = begin; start <= end;) {
                // Compares the blocks of the first and last page. With 16-page blocks, a run of 4
                // starting at page 14 would end at 17, so the search moves on to page 16.
                if (boundaryPages != 0 && start / boundaryPages != (start + count - 1) / boundaryPages) {
                    start = (start / boundaryPages + 1) * boundaryPages;
                    continue;
                }
                std::size_t run = 0;
                while (run < count && BusPageFreeLocked(start + run))
                    ++run;
                if (run == count) {
                    // Fresh file pages in a row when there are enough, so the kernel's
                    // view shows the run without a mapping of its own; else any pages.
                    const bool fresh = count > 1 && capacity_ - static_cast<std::size_t>(nextSlot_) >= count;
                    // An explicit slot bypasses TakeSlotLocked, so nextSlot_ is moved past the
                    // whole run before the loop. A single page is in order with itself and takes
                    // the -1 path, where it can reuse a warm slot.
                    const std::int64_t firstSlot = fresh ? nextSlot_ : -1;
                    if (fresh)
                        nextSlot_ += static_cast<std::int64_t>(count);
                    for (std::size_t i = 0; i < count; ++i)
                        AddOwnFrameLocked(start + i, fresh ? firstSlot + static_cast<std::int64_t>(i) : -1);
                    return start;
                }
                // Page start + run is taken, so each start up to it would hit the same page. If a
                // run from 0x200 finds 0x202 taken, run is 2 and the search resumes at 0x203.
                start += run + 1;
            }
        }
    }
    return std::nullopt;
}

// A bad entry is reported and skipped while the others are still freed. A frame number listed
// twice is unknown the second time, and a lent user page counts as unknown too because it has no
// slot.
void PhysicalMemory::FreeFrames(const std::uint64_t* pfns, std::size_t count)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < count; ++i) {
        auto it = frames_.find(pfns[i]);
        if (it == frames_.end() || it->second.slot < 0) {
            ReportMemoryFault(
                true, "FREE_UNKNOWN_FRAME", "page frame " + Hex(pfns[i]) + " is not an allocated frame");
            continue;
        }
        // Pages locked through BorrowPages must be given back with ReturnPages first; otherwise
        // the slot could pass to a new owner while the old lock still names it.
        if (it->second.lends != 0) {
            ReportMemoryFault(
                true, "FREE_LOCKED_FRAME", "page frame " + Hex(pfns[i]) + " is freed while locked in an MDL");
            continue;
        }
        // The next owner finds the page zeroed: a few stay resident for the next
        // allocations, the rest go back to the system.
        if (warmSlots_.size() < kWarmSlots) {
            // Cleared here, before the poisoning below, since the sanitizer would report a write
            // to a poisoned page.
            std::memset(it->second.pointer, 0, kFrameSize);
            warmSlots_.push_back(it->second.slot);
        } else {
            // The punched hole gives up the memory and reads as zeros at the next use. KEEP_SIZE
            // leaves the file's length alone, so the standing mapping of the slot remains valid.
            fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                static_cast<off_t>(it->second.slot) * static_cast<off_t>(kFrameSize), kFrameSize);
            freeSlots_.push_back(it->second.slot);
        }
        // A pointer kept past the free (the kernel view stays mapped) is a use after free.
        ASAN_POISON_MEMORY_REGION(it->second.pointer, kFrameSize);
        // Erased last because the steps above still read the slot and pointer through the
        // iterator. The slotPfn_ entry is left stale on purpose of lookup: PfnOfLocked checks it
        // against frames_.
        frames_.erase(it);
        LayoutChangedLocked();
        --ownInUse_;
    }
}

// Writes one frame number for each page, starting with the page that holds the address. Each call
// adds one lend to each page, so the same page locked twice keeps its number and needs two
// returns.
void PhysicalMemory::BorrowPages(const void* address, std::size_t pages, std::uint64_t* pfns)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto base = reinterpret_cast<std::uintptr_t>(address) & ~static_cast<std::uintptr_t>(kFrameSize - 1);
    for (std::size_t i = 0; i < pages; ++i) {
        std::uintptr_t page = base + i * kFrameSize;
        // PfnOfLocked also finds user pages that are already lent; the slot test sends those to
        // the lookup below and keeps this branch for own frames.
        if (auto own = PfnOfLocked(page); own && frames_[*own].slot >= 0) {
            ++frames_[*own].lends;
            pfns[i] = *own;
            continue;
        }
        auto known = borrowedByPage_.find(page);
        if (known != borrowedByPage_.end()) {
            ++frames_[known->second].lends;
            pfns[i] = known->second;
            continue;
        }
        auto pfn = PickBusPageLocked(0, ~0ull >> kFrameShift);
        if (!pfn) {
            ReportMemoryFault(true, "NO_BUS_PAGES", "no free bus page left to lend a user page");
            // Zero can stand for failure because no region contains page 0. ReturnPages would
            // report it as not locked.
            pfns[i] = 0;
            continue;
        }
        Frame frame;
        // The frame points at the user's page itself, so device transfers act on that memory
        // directly and nothing is copied back afterwards. The slot is left unset, which is how the
        // other methods tell a lent page from an own frame.
        frame.pointer = reinterpret_cast<std::uint8_t*>(page);
        frame.lends = 1;
        frames_.emplace(*pfn, frame);
        LayoutChangedLocked();
        borrowedByPage_.emplace(page, *pfn);
        ++borrowedInUse_;
        pfns[i] = *pfn;
    }
}

void PhysicalMemory::ReturnPages(const std::uint64_t* pfns, std::size_t count)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < count; ++i) {
        auto it = frames_.find(pfns[i]);
        if (it == frames_.end() || it->second.lends == 0) {
            ReportMemoryFault(
                true, "UNLOCK_UNKNOWN_PAGE", "page frame " + Hex(pfns[i]) + " is not a locked page");
            continue;
        }
        // An own frame only loses its lend and stays allocated until FreeFrames.
        if (it->second.slot >= 0) {
            --it->second.lends;
            continue;
        }
        // The last return withdraws the page from the bus. borrowedByPage_ is cleaned first
        // because its key is read from the frame that the next line destroys.
        if (--it->second.lends == 0) {
            borrowedByPage_.erase(reinterpret_cast<std::uintptr_t>(it->second.pointer));
            frames_.erase(it);
            LayoutChangedLocked();
            --borrowedInUse_;
        }
    }
}

// The lock covers the lookup only: the pointer is good until the frame is freed or the lent page
// returned, which the caller has to rule out.
void* PhysicalMemory::FramePointer(std::uint64_t pfn) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = frames_.find(pfn);
    return it == frames_.end() ? nullptr : it->second.pointer;
}

// Tries the kernel's view, then the extra views, then the lent user pages. An address inside the
// kernel's view is settled there, found or not.
std::optional<std::uint64_t> PhysicalMemory::PfnOfLocked(std::uintptr_t address) const
{
    const std::uintptr_t page = address & ~static_cast<std::uintptr_t>(kFrameSize - 1);
    const auto base = reinterpret_cast<std::uintptr_t>(kernelView_);
    if (page >= base && page < base + capacity_ * kFrameSize) {
        std::size_t slot = (page - base) / kFrameSize;
        if (slot < slotPfn_.size()) {
            // slotPfn_ keeps old entries after a free, so the frame must still name this slot. If
            // page 0x200 moved from slot 5 to slot 9, slot 5 still says 0x200 but the comparison
            // fails and nothing is returned.
            auto it = frames_.find(slotPfn_[slot]);
            if (it != frames_.end() && it->second.slot == static_cast<std::int64_t>(slot))
                return slotPfn_[slot];
        }
        return std::nullopt;
    }
    // Steps back to the nearest view starting at or below the page; the index test then rejects an
    // address past its end. For a two-page view at 0x10000, address 0x13000 gives index 3 and
    // falls through.
    auto view = views_.upper_bound(page);
    if (view != views_.begin()) {
        --view;
        std::size_t index = (page - view->first) / kFrameSize;
        if (index < view->second.size())
            return view->second[index];
    }
    auto lent = borrowedByPage_.find(page);
    if (lent != borrowedByPage_.end())
        return lent->second;
    return std::nullopt;
}

std::optional<std::uint64_t> PhysicalMemory::PfnOf(const void* address) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return PfnOfLocked(reinterpret_cast<std::uintptr_t>(address));
}

bool PhysicalMemory::IsOwnFrame(std::uint64_t pfn) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = frames_.find(pfn);
    return it != frames_.end() && it->second.slot >= 0;
}

// Shows the frames in list order at one address range. Own frames get a new mapping recorded in
// views_; lent pages get none and are accepted only if they already lie in a row where their
// lender has them. A list mixing the two kinds is refused.
void* PhysicalMemory::MapView(const std::uint64_t* pfns, std::size_t count, void* at)
{
    if (count == 0 || reinterpret_cast<std::uintptr_t>(at) % kFrameSize != 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<const Frame*> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto it = frames_.find(pfns[i]);
        if (it == frames_.end())
            return nullptr;
        list.push_back(&it->second);
    }
    const bool own = list[0]->slot >= 0;
    if (!own && at != nullptr)
        return nullptr; // lent pages are seen only where their lender has them
    if (!own) {
        for (std::size_t i = 0; i < count; ++i)
            if (list[i]->slot >= 0 || list[i]->pointer != list[0]->pointer + i * kFrameSize)
                return nullptr;
        return list[0]->pointer;
    }
    for (const Frame* frame : list)
        if (frame->slot < 0)
            return nullptr;
    // A requested place is taken only if free: never over another mapping. A host
    // that takes the address as a hint answers elsewhere, which counts as taken.
    const int placement = at != nullptr ? MAP_FIXED_NOREPLACE : 0;
    // Reserves the whole range without access first. The MAP_FIXED calls below then replace only
    // pages of this reservation and cannot land on another mapping.
    void* reserved = mmap(
        at, count * kFrameSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | placement, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    if (at != nullptr && reserved != at) {
        munmap(reserved, count * kFrameSize);
        return nullptr;
    }
    auto* view = static_cast<std::uint8_t*>(reserved);
    // Frames on successive slots share one mapping: slots 7, 8, 9, 3 take two calls, one of three
    // pages and one of a single page.
    for (std::size_t i = 0; i < count;) {
        std::size_t run = 1;
        while (i + run < count && list[i + run]->slot == list[i]->slot + static_cast<std::int64_t>(run))
            ++run;
        void* placed
            = mmap(view + i * kFrameSize, run * kFrameSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                file_, static_cast<off_t>(list[i]->slot) * static_cast<off_t>(kFrameSize));
        if (placed == MAP_FAILED) {
            // Releases the entire range, including the runs already placed in it.
            munmap(reserved, count * kFrameSize);
            return nullptr;
        }
        i += run;
    }
    views_.emplace(
        reinterpret_cast<std::uintptr_t>(reserved), std::vector<std::uint64_t>(pfns, pfns + count));
    return reserved;
}

// Sets firstPfn only on success; if no view can be made, the frames are given back before
// returning null. The caller releases both together through FreeContiguousView.
void* PhysicalMemory::AllocateContiguousView(std::size_t count, std::uint64_t highBus,
    std::uint64_t& firstPfn, std::uint64_t lowBus, std::uint64_t boundary)
{
    std::optional<std::uint64_t> first = AllocateContiguous(count, highBus, lowBus, boundary);
    if (!first)
        return nullptr;
    std::vector<std::uint64_t> pfns(count);
    for (std::size_t i = 0; i < count; ++i)
        pfns[i] = *first + i;
    // Frames on consecutive file pages are already shown in order by the kernel's
    // view: a process has only so many mappings (a DMA program holds thousands of
    // one-page buffers), so such a run gets none of its own.
    void* view = KernelViewOf(*first, count);
    if (view == nullptr)
        view = MapView(pfns.data(), count);
    if (view == nullptr) {
        FreeFrames(pfns.data(), count);
        return nullptr;
    }
    firstPfn = *first;
    return view;
}

// Gives an address only if every page of the run is an own frame and the slots rise by one, since
// the kernel's view is ordered by slot and not by bus page. An empty run has no address.
std::uint8_t* PhysicalMemory::KernelViewOf(std::uint64_t firstPfn, std::size_t count) const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::int64_t firstSlot = -1;
    for (std::size_t i = 0; i < count; ++i) {
        auto it = frames_.find(firstPfn + i);
        if (it == frames_.end() || it->second.slot < 0)
            return nullptr;
        if (i == 0)
            firstSlot = it->second.slot;
        else if (it->second.slot != firstSlot + static_cast<std::int64_t>(i))
            return nullptr;
    }
    return count == 0 ? nullptr : kernelView_ + static_cast<std::size_t>(firstSlot) * kFrameSize;
}

void PhysicalMemory::FreeContiguousView(void* view, std::uint64_t firstPfn, std::size_t count)
{
    // Repeats the test made at allocation to learn whether the view had a mapping of its own. It
    // has to run before FreeFrames, because KernelViewOf finds nothing once the frames are gone.
    if (view != KernelViewOf(firstPfn, count))
        UnmapView(view, count);
    std::vector<std::uint64_t> pfns(count);
    for (std::size_t i = 0; i < count; ++i)
        pfns[i] = firstPfn + i;
    FreeFrames(pfns.data(), count);
}

void PhysicalMemory::UnmapView(void* view, std::size_t count)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = views_.find(reinterpret_cast<std::uintptr_t>(view));
    if (it == views_.end())
        return; // a borrowed range shown at its own address
    if (it->second.size() != count)
        ReportMemoryFault(
            true, "UNMAP_WRONG_SIZE", "view unmapped with another page count than it was mapped with");
    // Unmaps the size recorded by MapView and not the caller's count, so the whole view goes even
    // after a reported mismatch.
    munmap(view, it->second.size() * kFrameSize);
    views_.erase(it);
}

// Each key holds the count that applies from there up to the next key. Adding [0x1000, 0x3000) to
// an empty map gives 0x1000:1, 0x3000:0; adding [0x2000, 0x3000) inserts 0x2000:2. Taking the
// second away makes 0x2000 equal to its neighbour again and drops the key.
void PhysicalMemory::AddCoverage(
    Coverage& coverage, std::uint64_t begin, std::uint64_t end, std::int64_t delta)
{
    if (begin >= end)
        return;
    // Split at both ends so every segment inside [begin, end) can take the change.
    auto split = [&](std::uint64_t at) {
        // Reads the count in force at the point and starts a segment there with the same value;
        // emplace leaves a key that already exists untouched.
        auto it = coverage.upper_bound(at);
        std::int64_t count = it == coverage.begin() ? 0 : std::prev(it)->second;
        coverage.emplace(at, count);
    };
    split(begin);
    split(end);
    for (auto it = coverage.find(begin); it != coverage.end() && it->first < end; ++it)
        it->second += delta;
    // Segments inside moved together, so only the two ends can now equal their
    // neighbour (before the first key the count is zero): merge there, keeping a
    // change local however many ranges a device has mapped.
    for (std::uint64_t at : { end, begin }) {
        auto it = coverage.find(at);
        if (it == coverage.end())
            continue;
        const std::int64_t before = it == coverage.begin() ? 0 : std::prev(it)->second;
        if (before == it->second)
            coverage.erase(it);
    }
}

// True when each byte has a positive count, and for an empty range. With 0x1000:1, 0x3000:0, the
// range from 0x2000 to 0x3000 passes, while an end of 0x3001 reaches the zero segment and fails.
bool PhysicalMemory::Covered(const Coverage& coverage, std::uint64_t begin, std::uint64_t end)
{
    if (begin >= end)
        return true;
    auto it = coverage.upper_bound(begin);
    if (it == coverage.begin())
        return false;
    --it;
    for (; it != coverage.end() && it->first < end; ++it)
        if (it->second <= 0)
            return false;
    return it != coverage.end(); // the last positive segment needs a closing key at or past end
}

// Mappings are counted, so a range mapped twice for a device stays reachable until it is unmapped
// twice.
void PhysicalMemory::MapForDevice(DmaDevice device, std::uint64_t busAddress, std::uint64_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    AddCoverage(mapped_[device], busAddress, busAddress + length, 1);
    LayoutChangedLocked();
}

void PhysicalMemory::UnmapForDevice(DmaDevice device, std::uint64_t busAddress, std::uint64_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = mapped_.find(device);
    // Checked before the change because AddCoverage would take uncovered bytes below zero. Only
    // coverage counts: part of a mapped range, or several adjoining ones, can be unmapped in one
    // call.
    if (it == mapped_.end() || !Covered(it->second, busAddress, busAddress + length)) {
        ReportMemoryFault(true, "UNMAP_NOT_MAPPED",
            "bus range " + Hex(busAddress) + "+" + Hex(length) + " is not mapped for that device");
        return;
    }
    AddCoverage(it->second, busAddress, busAddress + length, -1);
    LayoutChangedLocked();
    // When all counts are back to zero, the merging has removed every key, so an empty map means
    // the device has no mapping left.
    if (it->second.empty())
        mapped_.erase(it);
}

bool PhysicalMemory::IsMappedForDevice(DmaDevice device, std::uint64_t busAddress, std::uint64_t length) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = mapped_.find(device);
    return it != mapped_.end() && Covered(it->second, busAddress, busAddress + length);
}

// The quick path for a transfer within one page, from what earlier copies remembered. Null means
// only that the answer is not known here; CopyLocked then does the full check.
inline std::uint8_t* PhysicalMemory::ReachableLocked(
    DmaDevice device, std::uint64_t busAddress, std::size_t length) const
{
    const std::uint64_t page = busAddress >> kFrameShift;
    // Zero length is excluded first because length - 1 would wrap. A transfer of 0x20 bytes at
    // 0x1FF0 ends at 0x200F, on another page, and is left to the full path.
    if (length == 0 || busAddress + length < busAddress || ((busAddress + length - 1) >> kFrameShift) != page)
        return nullptr;
    // An entry from an older generation is ignored, so entries need not be searched out and erased
    // when the layout changes.
    for (const ReachablePage& known : reachable_[page % kReachableSets].ways)
        if (known.page == page && known.generation == generation_ && known.device == device)
            return known.pointer + (busAddress & (kFrameSize - 1));
    return nullptr;
}

// Called only for pages the device has mapped whole, because the lookup checks the page and not
// the bytes within it.
void PhysicalMemory::RememberReachableLocked(DmaDevice device, std::uint64_t page, std::uint8_t* pointer)
{
    // The newest goes first; the oldest (or a stale one of the page) makes room.
    ReachablePage* ways = reachable_[page % kReachableSets].ways;
    const std::size_t count = std::size(reachable_[0].ways);
    std::size_t room = count - 1;
    for (std::size_t way = 0; way < count; ++way)
        if (ways[way].page == page && ways[way].device == device) {
            room = way;
            break;
        }
    // Moves the entries before room up by one, overwriting it: with the page found in way 2, ways
    // 0 and 1 go to 1 and 2 and way 0 is free. This keeps the set ordered by age and without
    // duplicates.
    std::move_backward(ways, ways + room, ways + room + 1);
    ways[0] = ReachablePage { device, page, generation_, pointer };
}

inline void PhysicalMemory::PrefetchReachable(std::uint64_t busAddress) const
{
    const auto* set
        = reinterpret_cast<const char*>(&reachable_[(busAddress >> kFrameShift) % kReachableSets]);
    // One hint for each 64-byte line of the set; the result of a lookup does not depend on it.
    for (std::size_t at = 0; at < sizeof(ReachableSet); at += 64)
        __builtin_prefetch(set + at);
}

// The direction is seen from the device: toDevice copies from the frames into host, otherwise from
// host into the frames. Refusals are reported as not fatal and returned as false, so the
// simulation can go on.
bool PhysicalMemory::CopyLocked(
    DmaDevice device, std::uint64_t busAddress, std::uint8_t* host, std::size_t length, bool toDevice)
{
    // A lambda, so the text is put together only when a fault is reported and costs nothing on a
    // normal transfer.
    auto describe = [&] {
        return std::string(device ? device->Describe() : std::string("no device"))
            + (toDevice ? " read " : " wrote ") + Hex(length) + " bytes at bus " + Hex(busAddress);
    };
    if (length == 0)
        return true;
    if (std::uint8_t* frame = ReachableLocked(device, busAddress, length)) {
        if (toDevice)
            std::memcpy(host, frame, length);
        else
            std::memcpy(frame, host, length);
        return true;
    }
    const std::uint64_t firstPage = busAddress >> kFrameShift;
    auto it = mapped_.find(device);
    // The wrap test must stand beside Covered, which sees a range whose end lies below its start
    // as empty and would accept it.
    if (busAddress + length < busAddress || it == mapped_.end()
        || !Covered(it->second, busAddress, busAddress + length)) {
        ReportMemoryFault(
            false, "DMA_NOT_MAPPED", describe() + ": not mapped for the device (driver error, skipped)");
        return false;
    }
    // Check every frame first so a refused transfer changes nothing.
    for (std::uint64_t page = busAddress >> kFrameShift; page <= (busAddress + length - 1) >> kFrameShift;
         ++page) {
        // Mappings and frames are kept in separate tables, so a range can still be mapped after
        // its frames were freed.
        if (frames_.find(page) == frames_.end()) {
            ReportMemoryFault(false, "DMA_NO_MEMORY",
                describe() + ": no host memory behind the address (driver error, skipped)");
            return false;
        }
    }
    std::size_t done = 0;
    // Neighbouring bus pages can lie at unrelated host addresses, so the copy is cut at page ends:
    // 0x300 bytes at 0x1F00 become 0x100 and then 0x200.
    while (done < length) {
        std::uint64_t address = busAddress + done;
        std::size_t inPage = kFrameSize - (address & (kFrameSize - 1));
        std::size_t piece = std::min(inPage, length - done);
        std::uint8_t* frame
            = frames_.find(address >> kFrameShift)->second.pointer + (address & (kFrameSize - 1));
        if (toDevice)
            std::memcpy(host + done, frame, piece);
        else
            std::memcpy(frame, host + done, piece);
        done += piece;
    }
    // Remember the pages the device reaches whole for the transfers that follow.
    for (std::uint64_t page = firstPage; page <= (busAddress + length - 1) >> kFrameShift; ++page) {
        // A page mapped only in part is left out, since ReachableLocked would then let through
        // bytes outside the mapping.
        if (Covered(it->second, page << kFrameShift, (page + 1) << kFrameShift))
            RememberReachableLocked(device, page, frames_.find(page)->second.pointer);
    }
    return true;
}

bool PhysicalMemory::DmaRead(DmaDevice device, std::uint64_t busAddress, void* buffer, std::size_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    return CopyLocked(device, busAddress, static_cast<std::uint8_t*>(buffer), length, true);
}

bool PhysicalMemory::DmaWrite(
    DmaDevice device, std::uint64_t busAddress, const void* data, std::size_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The const is dropped only to share one signature; with toDevice false, CopyLocked reads from
    // this buffer and never writes to it.
    return CopyLocked(
        device, busAddress, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data)), length, false);
}

// Writes the pieces in order and returns how many were refused; a refused piece does not stop
// those after it. The lock is dropped between stretches, so mappings may change partway, and each
// piece is judged by the state at its own turn.
std::size_t PhysicalMemory::DmaWriteGather(DmaDevice device, const DmaPiece* pieces, std::size_t count)
{
    // Others wait for the lock at most one stretch: a few dozen lines of a frame.
    constexpr std::size_t kStretchBytes = 0x20000;
    // The cache's sets of the pieces a little ahead are fetched while this one copies:
    // a frame's pages are too many for them to stay near from one frame to the next.
    constexpr std::size_t kAhead = 8;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < count;) {
        std::lock_guard<std::mutex> guard(lock_);
        std::size_t bytes = 0;
        // At least one piece is copied for each hold of the lock, however large it is. Pieces of
        // 0x1000 bytes make 32 to a stretch.
        do {
            if (i + kAhead < count)
                PrefetchReachable(pieces[i + kAhead].busAddress);
            const DmaPiece& piece = pieces[i];
            // Tried here first to spare the call; a piece of length zero misses, and CopyLocked
            // then accepts it.
            if (std::uint8_t* frame = ReachableLocked(device, piece.busAddress, piece.length))
                std::memcpy(frame, piece.data, piece.length);
            else if (!CopyLocked(device, piece.busAddress,
                         const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(piece.data)),
                         piece.length, false))
                ++refused;
            bytes += piece.length;
            ++i;
        } while (i < count && bytes < kStretchBytes);
    }
    return refused;
}

std::size_t PhysicalMemory::OwnFramesInUse() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ownInUse_;
}

std::size_t PhysicalMemory::BorrowedPagesInUse() const
{
    // Counts distinct user pages: one locked twice counts once, and own frames locked through
    // BorrowPages are not included.
    std::lock_guard<std::mutex> guard(lock_);
    return borrowedInUse_;
}

} // namespace kernel
