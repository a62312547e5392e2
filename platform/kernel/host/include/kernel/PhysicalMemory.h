// Physical memory of the simulated machine: the frame table.
//
// A frame is one 4 KiB page with a bus address. Frames come from two places:
//  - the layer's own frames, pages of one memory file (memfd). Every view of a frame
//    (the kernel's, a user mapping made by MmMapLockedPagesSpecifyCache) is a shared
//    mapping of the same file page, so all views alias the same bytes;
//  - borrowed pages: pages of a user buffer locked by MmProbeAndLockPages. They keep
//    living where the user allocated them; the table only gives them a bus address.
// A page frame number (PFN) is the bus address >> 12, so an MDL's PFN array holds
// real bus pages, and a board reaches host memory only through DmaRead/DmaWrite by
// bus address, which checks that the range is mapped for that device (by
// MapTransfer or a common buffer).
//
// Where bus addresses fall is a policy the simulator sets: consecutive or scattered
// (seeded, so one test run is like the next), preferably below or above 4 GiB, and
// how many frames and map registers there are. Constraints of a request (a common
// buffer below 4 GiB, MmAllocatePagesForMdl's range) win over the preference.
//
// Threads: every member is safe to call from any thread; one internal lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kernel {

class HardwareFunction;

inline constexpr std::size_t kFrameSize = 4096;
// Freed frames kept resident (zeroed) for reuse before the rest go back to the system.
inline constexpr std::size_t kWarmSlots = 1024;
inline constexpr unsigned kFrameShift = 12;
inline constexpr std::uint64_t kFourGiB = 0x1'0000'0000ull;

enum class FrameLayout : std::uint8_t {
    Contiguous, // each allocation takes the next free bus pages in order
    Scattered, // bus pages drawn at random from the seed; no two neighbours adjacent
};

struct MemoryPolicy {
    FrameLayout layout = FrameLayout::Contiguous;
    std::uint64_t seed = 1;
    bool above4GiB = false; // place frames above 4 GiB when the request allows
    std::size_t frameLimit = 0x40000; // own frames in use at once (1 GiB)
    std::uint32_t mapRegisterLimit = 0x40000; // most map registers an adapter is granted
};

// Who a DMA mapping is for: the function whose bus-master engine may reach it.
using DmaDevice = const HardwareFunction*;

// One piece of a gathered bus-master write: `length` bytes from `data` to `busAddress`.
struct DmaPiece {
    std::uint64_t busAddress = 0;
    const void* data = nullptr;
    std::size_t length = 0;
};

// Fault reports of the memory and DMA areas. A fatal fault (a probe of bad memory
// in the plain forms, a register access nobody answers) prints one line and aborts
// like a bug check; a non-fatal one (a board's DMA to an unmapped address) prints the
// line and the operation is skipped. With a recorder installed nothing is printed or
// aborted: the recorder gets the rule and the detail and the caller refuses the
// operation.
using MemoryFaultRecorder = std::function<void(std::string_view rule, std::string_view detail)>;
void ReportMemoryFault(bool fatal, std::string_view rule, std::string_view detail);
// Installs a recorder (an empty function restores the default); returns the previous one.
MemoryFaultRecorder SetMemoryFaultRecorder(MemoryFaultRecorder recorder);

class PhysicalMemory {
public:
    // The process-wide instance the kernel calls and the simulator use.
    static PhysicalMemory& Instance();

    // capacityFrames bounds the memory file; pages are only backed once touched.
    explicit PhysicalMemory(std::size_t capacityFrames = 0x40000);
    ~PhysicalMemory();
    PhysicalMemory(const PhysicalMemory&) = delete;
    PhysicalMemory& operator=(const PhysicalMemory&) = delete;

    // Takes effect for later allocations; the scattered sequence restarts from the seed.
    void SetPolicy(const MemoryPolicy& policy);
    MemoryPolicy Policy() const;

    // Own frames, zero-filled, with bus addresses in [lowBus, highBus] (inclusive
    // bounds of the byte addresses). Returns up to `count` PFNs: fewer when the frame
    // limit or the range runs out (the caller decides whether a partial result does).
    std::vector<std::uint64_t> AllocateFrames(std::size_t count, std::uint64_t lowBus, std::uint64_t highBus);
    // `count` frames on consecutive bus pages ending at or below highBus (a common
    // buffer), starting at or above lowBus and, with a boundary (a power of two), not
    // crossing a multiple of it. Returns the first PFN, or nothing.
    std::optional<std::uint64_t> AllocateContiguous(
        std::size_t count, std::uint64_t highBus, std::uint64_t lowBus = 0, std::uint64_t boundary = 0);
    void FreeFrames(const std::uint64_t* pfns, std::size_t count);

    // Lends `pages` pages starting at the page-aligned `address` to the table and
    // writes their PFNs. A page lent twice keeps its PFN and is counted. A page of a
    // view of own frames (a common buffer, a mapped kernel buffer) gives its frame's
    // own PFN, counted as locked. The caller has probed the pages.
    void BorrowPages(const void* address, std::size_t pages, std::uint64_t* pfns);
    void ReturnPages(const std::uint64_t* pfns, std::size_t count);

    // The kernel's direct pointer to a frame's first byte, or null for an unknown PFN.
    void* FramePointer(std::uint64_t pfn) const;
    bool IsOwnFrame(std::uint64_t pfn) const;
    // The PFN behind a host address: of an own frame's view, or of a lent page.
    std::optional<std::uint64_t> PfnOf(const void* address) const;

    // A virtual range showing the frames in order: a new shared mapping for own
    // frames (it aliases every other view), the lender's own address for borrowed
    // pages that lie in order there. Null when the frames mix kinds or are unknown.
    // With `at` (page aligned), the view is made there or not at all: only own
    // frames can be, and only where nothing is mapped yet.
    void* MapView(const std::uint64_t* pfns, std::size_t count, void* at = nullptr);
    // Undoes a view made by MapView (a borrowed range's view needs no undoing).
    void UnmapView(void* view, std::size_t count);

    // Contiguous frames ending at or below highBus, with a view of them: what a
    // contiguous allocation or a common buffer is. Null when either cannot be had
    // (nothing is kept then); `firstPfn` is the first frame's. Frames lying on
    // consecutive file pages (always one frame; a longer run while the file has
    // fresh pages) are shown by the kernel's own view, at no mapping of their own.
    void* AllocateContiguousView(std::size_t count, std::uint64_t highBus, std::uint64_t& firstPfn,
        std::uint64_t lowBus = 0, std::uint64_t boundary = 0);
    // Undoes AllocateContiguousView.
    void FreeContiguousView(void* view, std::uint64_t firstPfn, std::size_t count);

    // DMA windows of a device, byte precise and counted: two mappings of one range
    // need two unmappings.
    void MapForDevice(DmaDevice device, std::uint64_t busAddress, std::uint64_t length);
    void UnmapForDevice(DmaDevice device, std::uint64_t busAddress, std::uint64_t length);
    bool IsMappedForDevice(DmaDevice device, std::uint64_t busAddress, std::uint64_t length) const;

    // A board's bus-master access. Refused (reported as the driver's error, nothing
    // copied) unless the whole range is mapped for the device.
    bool DmaRead(DmaDevice device, std::uint64_t busAddress, void* buffer, std::size_t length);
    bool DmaWrite(DmaDevice device, std::uint64_t busAddress, const void* data, std::size_t length);
    // The pieces in order, each checked, copied and reported as DmaWrite does it, with
    // the lock taken once per stretch of them rather than once a piece. Returns how
    // many were refused.
    std::size_t DmaWriteGather(DmaDevice device, const DmaPiece* pieces, std::size_t count);

    std::size_t OwnFramesInUse() const;
    std::size_t BorrowedPagesInUse() const;

private:
    struct Frame {
        std::uint8_t* pointer = nullptr; // own: in the kernel view of the file; borrowed: the lender's page
        std::int64_t slot = -1; // page of the memory file; -1 when borrowed
        std::uint32_t lends = 0; // times lent (borrowed) or locked (own)
    };
    // Coverage counts: each key starts a segment that runs to the next key.
    using Coverage = std::map<std::uint64_t, std::int64_t>;

    std::optional<std::uint64_t> PfnOfLocked(std::uintptr_t address) const;
    std::optional<std::uint64_t> PickBusPageLocked(std::uint64_t lowPage, std::uint64_t highPage);
    bool BusPageFreeLocked(std::uint64_t page) const;
    std::int64_t TakeSlotLocked();
    // Takes the given file page, or any free one when slot < 0.
    std::uint64_t AddOwnFrameLocked(std::uint64_t pfn, std::int64_t slot = -1);
    // The kernel view's address of own frames firstPfn.. lying on consecutive file
    // pages in order, else null.
    std::uint8_t* KernelViewOf(std::uint64_t firstPfn, std::size_t count) const;
    bool CopyLocked(
        DmaDevice device, std::uint64_t busAddress, std::uint8_t* host, std::size_t length, bool toDevice);
    static void AddCoverage(Coverage& coverage, std::uint64_t begin, std::uint64_t end, std::int64_t delta);
    static bool Covered(const Coverage& coverage, std::uint64_t begin, std::uint64_t end);

    mutable std::mutex lock_;
    MemoryPolicy policy_;
    std::mt19937_64 random_;
    std::uint64_t nextLowPage_;
    std::uint64_t nextHighPage_;
    std::uint64_t lastPicked_ = 0;

    int file_ = -1;
    std::size_t capacity_;
    std::uint8_t* kernelView_ = nullptr;
    std::vector<std::int64_t> freeSlots_; // given back to the system
    // The most recently freed slots, zeroed but still resident: a driver that frees and
    // takes pages again (a program rebuilt per frame) does not fault on every first write.
    std::vector<std::int64_t> warmSlots_;
    std::int64_t nextSlot_ = 0;
    std::size_t ownInUse_ = 0;
    std::size_t borrowedInUse_ = 0;

    std::unordered_map<std::uint64_t, Frame> frames_; // by PFN
    std::unordered_map<std::uintptr_t, std::uint64_t> borrowedByPage_; // lender's page address -> PFN
    std::unordered_map<DmaDevice, Coverage> mapped_;
    std::map<std::uintptr_t, std::vector<std::uint64_t>> views_; // view start -> PFNs shown
    std::vector<std::uint64_t> slotPfn_; // PFN of each file page in use

    // Pages a device may reach whole, found by earlier transfers: a transfer inside one
    // of them skips the coverage and frame look-ups. Any change to frames or mappings
    // moves the generation on, which empties the cache at once. A page may sit in any
    // way of its set: a buffer on scattered pages (a frame's thousand) then finds all
    // of them, where one place a page would lose a tenth to collisions every frame.
    struct ReachablePage {
        DmaDevice device = nullptr;
        std::uint64_t page = 0;
        std::uint64_t generation = 0; // 0: never filled
        std::uint8_t* pointer = nullptr;
    };
    struct alignas(64) ReachableSet {
        ReachablePage ways[4]; // the newest first
    };
    static constexpr std::size_t kReachableSets = 2048;
    // The host address of the `length` bytes at `busAddress` when they lie in one page
    // the device was found to reach whole, else null.
    std::uint8_t* ReachableLocked(DmaDevice device, std::uint64_t busAddress, std::size_t length) const;
    void RememberReachableLocked(DmaDevice device, std::uint64_t page, std::uint8_t* pointer);
    // Starts bringing the cache's entries for the page of `busAddress` near.
    void PrefetchReachable(std::uint64_t busAddress) const;
    void LayoutChangedLocked() { ++generation_; }
    std::uint64_t generation_ = 1;
    std::vector<ReachableSet> reachable_ = std::vector<ReachableSet>(kReachableSets);
};

} // namespace kernel
