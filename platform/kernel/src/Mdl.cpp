// Memory descriptor lists and user-buffer probes.
//
// An MDL's frame array holds real bus pages of the frame table: a locked user buffer
// lends its own pages (they stay where the user allocated them), pages from
// MmAllocatePagesForMdl are frames of the layer's memory file. What the layer knows
// beyond the public MDL (which views it made, whose pages it lent) lives in a private
// table keyed by the MDL.
//
// There is no structured exception to raise at a bad buffer: the checks are made
// without touching the memory (a read through process_vm_readv, the mapping's
// protection for writes), the Safe forms answer STATUS_ACCESS_VIOLATION and the
// plain forms report the fault like a bug check.
#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Internal.h"

namespace kernel {
namespace {

constexpr std::string_view kMdlMisuse = "mdl-misuse";
constexpr ULONG kMdlTag = 'M' | ('d' << 8) | ('l' << 16) | (' ' << 24); // "Mdl "

// The highest user-mode address of the x86-64 host.
constexpr std::uintptr_t kHighestUserAddress = 0x00007FFF'FFFFFFFFull;

enum class Pages : std::uint8_t {
    None, // nothing described yet
    Locked, // lent by MmProbeAndLockPages; MmUnlockPages gives them back
    Pool, // lent by MmBuildMdlForNonPagedPool; given back when the MDL is freed
    Own, // frames of MmAllocatePagesForMdl; MmFreePagesFromMdl frees them
};

struct MdlState {
    Pages pages = Pages::None;
    std::size_t pageCount = 0;
    void* systemView = nullptr; // a view of own frames this layer made for the kernel
    std::vector<void*> userViews; // page-aligned starts of user views
};

std::mutex g_mdlLock;
std::unordered_map<const MDL*, MdlState> g_mdls;

struct ContiguousBlock {
    std::uint64_t firstPfn;
    std::size_t pages;
    // Of MmAllocateContiguousMemorySpecifyCache: its free names the same type.
    bool specified = false;
    MEMORY_CACHING_TYPE cacheType = MmCached;
};
std::unordered_map<void*, ContiguousBlock> g_contiguous; // under g_mdlLock

std::string Hex(std::uintptr_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, value);
    return text;
}

std::size_t PagesOf(const MDL* mdl)
{
    return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
}

PMDL NewMdl(PVOID virtualAddress, ULONG length)
{
    const std::size_t pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtualAddress, length);
    const std::size_t bytes = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
    // From the pool, as the platform does: an MDL a driver forgets shows at unload
    // under its tag, and one freed with ExFreePool is freed.
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, bytes, kMdlTag));
    if (mdl == nullptr)
        return nullptr;
    std::memset(mdl, 0, bytes);
    // The size field is 16 bits wide; a larger MDL keeps its true size in the private table.
    mdl->Size = static_cast<CSHORT>(std::min<std::size_t>(bytes, 0x7FFF));
    mdl->StartVa = PAGE_ALIGN(virtualAddress);
    mdl->ByteOffset = BYTE_OFFSET(virtualAddress);
    mdl->ByteCount = length;
    std::lock_guard<std::mutex> hold(g_mdlLock);
    // A record left by an MDL freed straight to the pool is stale: start afresh.
    g_mdls[mdl] = MdlState { Pages::None, pages, nullptr, {} };
    return mdl;
}

// The private record of an MDL this layer made, or null (and a fault) for anything else.
MdlState* StateOf(const MDL* mdl, const char* call)
{
    auto it = g_mdls.find(mdl);
    if (it == g_mdls.end()) {
        ReportFault(kMdlMisuse,
            std::string(call) + ": " + Hex(reinterpret_cast<std::uintptr_t>(mdl))
                + " is not an MDL of this layer");
        return nullptr;
    }
    return &it->second;
}

// The same check through a pipe: the system refuses to write from a bad address.
bool ReadableThroughPipe(const iovec* pages, std::size_t count)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    bool readable = true;
    char sink;
    for (std::size_t i = 0; i < count && readable; ++i) {
        readable = write(ends[1], pages[i].iov_base, 1) == 1;
        if (readable)
            readable = read(ends[0], &sink, 1) == 1;
    }
    close(ends[0]);
    close(ends[1]);
    return readable;
}

// Reads one byte of every page through the kernel's copy path: fails on an unmapped
// or inaccessible page without faulting.
bool Readable(std::uintptr_t begin, std::size_t length)
{
    if (length == 0)
        return true;
    const std::uintptr_t first = begin & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1);
    const std::uintptr_t last = (begin + length - 1) & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1);
    constexpr std::size_t kBatch = 256;
    char scratch[kBatch];
    iovec local { scratch, 0 };
    iovec remote[kBatch];
    std::uintptr_t page = first;
    while (page <= last) {
        std::size_t n = 0;
        for (; n < kBatch && page <= last; ++n, page += PAGE_SIZE)
            remote[n] = iovec { reinterpret_cast<void*>(std::max(page, begin)), 1 };
        local.iov_len = n;
        const ssize_t got = process_vm_readv(getpid(), &local, 1, remote, n, 0);
        if (got < 0 && (errno == EPERM || errno == ENOSYS))
            return ReadableThroughPipe(remote, n); // a sandbox that forbids the call
        if (got != static_cast<ssize_t>(n))
            return false;
        if (page == 0)
            break; // wrapped past the top of the address space
    }
    return true;
}

// Whether every page of the range lies in a writable mapping, from the process's map
// (slow: the map is read and parsed; the way of systems without write population).
bool WritableByMap(std::uintptr_t begin, std::size_t length)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string maps;
    char chunk[8192];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        maps.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    std::uintptr_t cursor = begin;
    const std::uintptr_t end = begin + length;
    std::size_t at = 0;
    while (cursor < end && at < maps.size()) {
        std::size_t eol = maps.find('\n', at);
        if (eol == std::string::npos)
            eol = maps.size();
        unsigned long low = 0, high = 0;
        char perms[5] = {};
        if (std::sscanf(maps.c_str() + at, "%lx-%lx %4s", &low, &high, perms) == 3 && cursor >= low
            && cursor < high) {
            if (perms[1] != 'w')
                return false;
            cursor = high;
        }
        at = eol + 1;
    }
    return cursor >= end;
}

// The system prepares the pages for writing without writing them, and refuses where a
// write would fault: a check that is exact, leaves the bytes alone and costs one call.
bool WritePopulationWorks()
{
    static const bool works = [] {
        void* page = mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return false;
        const bool ok = madvise(page, PAGE_SIZE, MADV_POPULATE_WRITE) == 0;
        munmap(page, PAGE_SIZE);
        return ok;
    }();
    return works;
}

bool Writable(std::uintptr_t begin, std::size_t length)
{
    if (length == 0)
        return true;
    if (!WritePopulationWorks())
        return WritableByMap(begin, length);
    const std::uintptr_t first = begin & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1);
    const std::uintptr_t end = (begin + length + PAGE_SIZE - 1) & ~static_cast<std::uintptr_t>(PAGE_SIZE - 1);
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
}

// The bounds of the calling thread's stack, learnt once per thread.
struct StackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

StackBounds CurrentStack()
{
    thread_local StackBounds bounds = [] {
        StackBounds found;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0)
            return found;
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr) {
            found.low = reinterpret_cast<std::uintptr_t>(base);
            found.high = found.low + size;
        }
        pthread_attr_destroy(&attributes);
        return found;
    }();
    return bounds;
}

// Whether the range lies in the live part of the calling thread's stack, between this
// frame and the stack's top: memory that is mapped, readable and writable for as long
// as the caller's frame lives, so no system call has to say so. Requests are mostly
// made with buffers on the caller's stack; the rest take the exact checks.
__attribute__((noinline)) bool OnLiveStack(std::uintptr_t begin, std::size_t length)
{
    const StackBounds stack = CurrentStack();
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (stack.high == 0 || frame < stack.low || frame >= stack.high)
        return false; // unknown bounds, or running on another stack (a signal's)
    return begin >= frame && begin < stack.high && length <= stack.high - begin;
}

// Alignments are powers of two in practice; a mask spares every probe a division.
bool Misaligned(const volatile void* address, ULONG alignment)
{
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    if (alignment == 0)
        return false;
    if ((alignment & (alignment - 1)) == 0)
        return (value & (alignment - 1)) != 0;
    return value % alignment != 0;
}

NTSTATUS CheckRange(const volatile void* address, SIZE_T length, bool write, KPROCESSOR_MODE mode)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    if (length == 0)
        return STATUS_SUCCESS;
    if (begin + length < begin || (mode == UserMode && begin + length - 1 > kHighestUserAddress))
        return STATUS_ACCESS_VIOLATION;
    if (OnLiveStack(begin, length))
        return STATUS_SUCCESS;
    if (!Readable(begin, length))
        return STATUS_ACCESS_VIOLATION;
    if (write && !Writable(begin, length))
        return STATUS_ACCESS_VIOLATION;
    return STATUS_SUCCESS;
}

NTSTATUS ProbeAndLock(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation, const char* call)
{
    if (!detail::CheckIrql(DISPATCH_LEVEL, call))
        return STATUS_ACCESS_VIOLATION;
    {
        std::lock_guard<std::mutex> hold(g_mdlLock);
        MdlState* state = StateOf(mdl, call);
        if (state == nullptr)
            return STATUS_INVALID_PARAMETER;
        if (state->pages != Pages::None
            || (mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL))) {
            ReportFault(kMdlMisuse, std::string(call) + ": the MDL already describes locked pages");
            return STATUS_INVALID_PARAMETER;
        }
    }
    NTSTATUS status
        = CheckRange(MmGetMdlVirtualAddress(mdl), mdl->ByteCount, operation != IoReadAccess, mode);
    if (status != STATUS_SUCCESS)
        return status;
    const std::size_t pages = PagesOf(mdl);
    PhysicalMemory::Instance().BorrowPages(mdl->StartVa, pages, MmGetMdlPfnArray(mdl));
    std::lock_guard<std::mutex> hold(g_mdlLock);
    g_mdls[mdl].pages = Pages::Locked;
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    if (operation != IoReadAccess)
        mdl->MdlFlags |= MDL_WRITE_OPERATION;
    mdl->Process = mode == UserMode ? IoGetCurrentProcess() : nullptr;
    return STATUS_SUCCESS;
}

// Undoes the kernel view and gives lent pages back; under g_mdlLock.
void ReleaseLocked(PMDL mdl, MdlState& state)
{
    if (state.systemView != nullptr) {
        PhysicalMemory::Instance().UnmapView(state.systemView, state.pageCount);
        state.systemView = nullptr;
    }
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        mdl->MappedSystemVa = nullptr;
    }
    if (state.pages == Pages::Locked || state.pages == Pages::Pool)
        PhysicalMemory::Instance().ReturnPages(MmGetMdlPfnArray(mdl), state.pageCount);
    state.pages = Pages::None;
}

} // namespace

extern "C" {

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp)
{
    (void)ChargeQuota;
    if (Length == 0 || !detail::CheckIrql(DISPATCH_LEVEL, "IoAllocateMdl"))
        return nullptr;
    PMDL mdl = NewMdl(VirtualAddress, Length);
    if (mdl != nullptr && Irp != nullptr) {
        if (!SecondaryBuffer || Irp->MdlAddress == nullptr) {
            Irp->MdlAddress = mdl;
        } else {
            PMDL tail = Irp->MdlAddress;
            while (tail->Next != nullptr)
                tail = tail->Next;
            tail->Next = mdl;
        }
    }
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl)
{
    if (Mdl == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(g_mdlLock);
        MdlState* state = StateOf(Mdl, "IoFreeMdl");
        if (state == nullptr)
            return;
        if (state->pages == Pages::Locked)
            ReportFault(kMdlMisuse, "IoFreeMdl: the MDL's pages are still locked (MmUnlockPages first)");
        if (state->pages == Pages::Own)
            ReportFault(
                kMdlMisuse, "IoFreeMdl: the MDL's pages are still allocated (MmFreePagesFromMdl first)");
        if (!state->userViews.empty())
            ReportFault(kMdlMisuse, "IoFreeMdl: the MDL is still mapped into user space");
        // Refused or not, leave nothing behind.
        for (void* view : state->userViews)
            PhysicalMemory::Instance().UnmapView(view, state->pageCount);
        if (state->pages == Pages::Own) {
            if (state->systemView != nullptr)
                PhysicalMemory::Instance().UnmapView(state->systemView, state->pageCount);
            PhysicalMemory::Instance().FreeFrames(MmGetMdlPfnArray(Mdl), state->pageCount);
        } else {
            ReleaseLocked(Mdl, *state);
        }
        g_mdls.erase(Mdl);
    }
    ExFreePoolWithTag(Mdl, kMdlTag);
}

SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length)
{
    return sizeof(MDL) + ADDRESS_AND_SIZE_TO_SPAN_PAGES(Base, Length) * sizeof(PFN_NUMBER);
}

VOID MmBuildMdlForNonPagedPool(PMDL Mdl)
{
    {
        std::lock_guard<std::mutex> hold(g_mdlLock);
        MdlState* state = StateOf(Mdl, "MmBuildMdlForNonPagedPool");
        if (state == nullptr)
            return;
        if (state->pages != Pages::None) {
            ReportFault(kMdlMisuse, "MmBuildMdlForNonPagedPool: the MDL already describes pages");
            return;
        }
    }
    PhysicalMemory::Instance().BorrowPages(Mdl->StartVa, PagesOf(Mdl), MmGetMdlPfnArray(Mdl));
    std::lock_guard<std::mutex> hold(g_mdlLock);
    g_mdls[Mdl].pages = Pages::Pool;
    Mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
}

VOID MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation)
{
    // A buffer that is not there raises, as on the platform: the driver's __except takes it.
    NTSTATUS status = ProbeAndLock(Mdl, AccessMode, Operation, "MmProbeAndLockPages");
    if (status == STATUS_ACCESS_VIOLATION)
        ExRaiseStatus(status);
}

NTSTATUS MmProbeAndLockPagesSafe(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation)
{
    return ProbeAndLock(Mdl, AccessMode, Operation, "MmProbeAndLockPagesSafe");
}

VOID MmUnlockPages(PMDL Mdl)
{
    if (!detail::CheckIrql(DISPATCH_LEVEL, "MmUnlockPages"))
        return;
    std::lock_guard<std::mutex> hold(g_mdlLock);
    MdlState* state = StateOf(Mdl, "MmUnlockPages");
    if (state == nullptr)
        return;
    if (state->pages != Pages::Locked) {
        ReportFault(kMdlMisuse, "MmUnlockPages: the MDL's pages are not locked by MmProbeAndLockPages");
        return;
    }
    if (!state->userViews.empty()) {
        ReportFault(kMdlMisuse, "MmUnlockPages: the MDL is still mapped into user space");
        return;
    }
    ReleaseLocked(Mdl, *state);
    Mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_WRITE_OPERATION);
}

PMDL MmAllocatePagesForMdl(
    PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes)
{
    (void)SkipBytes; // one memory: there is never a reason to retry with another stride
    if (TotalBytes == 0 || TotalBytes > 0xFFFFF000u
        || !detail::CheckIrql(DISPATCH_LEVEL, "MmAllocatePagesForMdl"))
        return nullptr;
    const std::size_t wanted = BYTES_TO_PAGES(TotalBytes);
    std::vector<std::uint64_t> pfns = PhysicalMemory::Instance().AllocateFrames(wanted,
        static_cast<std::uint64_t>(LowAddress.QuadPart), static_cast<std::uint64_t>(HighAddress.QuadPart));
    if (pfns.empty())
        return nullptr;
    // Fewer frames than asked: the MDL says so by its byte count, as the caller checks.
    const ULONG bytes = pfns.size() == wanted ? static_cast<ULONG>(TotalBytes)
                                              : static_cast<ULONG>(pfns.size() * PAGE_SIZE);
    PMDL mdl = NewMdl(nullptr, bytes);
    if (mdl == nullptr) {
        PhysicalMemory::Instance().FreeFrames(pfns.data(), pfns.size());
        return nullptr;
    }
    std::copy(pfns.begin(), pfns.end(), MmGetMdlPfnArray(mdl));
    std::lock_guard<std::mutex> hold(g_mdlLock);
    g_mdls[mdl].pages = Pages::Own;
    mdl->MdlFlags |= MDL_PAGES_LOCKED | MDL_ALLOCATED_FIXED_SIZE;
    return mdl;
}

VOID MmFreePagesFromMdl(PMDL Mdl)
{
    std::lock_guard<std::mutex> hold(g_mdlLock);
    MdlState* state = StateOf(Mdl, "MmFreePagesFromMdl");
    if (state == nullptr)
        return;
    if (state->pages != Pages::Own) {
        ReportFault(
            kMdlMisuse, "MmFreePagesFromMdl: the MDL's pages were not allocated by MmAllocatePagesForMdl");
        return;
    }
    if (!state->userViews.empty() || state->systemView != nullptr) {
        ReportFault(kMdlMisuse, "MmFreePagesFromMdl: the pages are still mapped (MmUnmapLockedPages first)");
        for (void* view : state->userViews)
            PhysicalMemory::Instance().UnmapView(view, state->pageCount);
        state->userViews.clear();
        if (state->systemView != nullptr)
            PhysicalMemory::Instance().UnmapView(state->systemView, state->pageCount);
        state->systemView = nullptr;
    }
    PhysicalMemory::Instance().FreeFrames(MmGetMdlPfnArray(Mdl), state->pageCount);
    std::fill_n(MmGetMdlPfnArray(Mdl), state->pageCount, PFN_NUMBER { 0 });
    state->pages = Pages::None;
    Mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
    Mdl->MappedSystemVa = nullptr;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL Mdl, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE CacheType,
    PVOID BaseAddress, ULONG BugCheckOnFailure, ULONG Priority)
{
    (void)CacheType; // one coherent memory: every caching type reads the same bytes
    (void)Priority;
    if (!detail::CheckIrql(
            AccessMode == UserMode ? APC_LEVEL : DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache"))
        return nullptr;
    // Only a user mapping can be placed: the kernel's views go where the kernel puts them.
    void* requested = AccessMode == UserMode ? BaseAddress : nullptr;
    if (requested != nullptr && BYTE_OFFSET(requested) != 0) {
        if (BugCheckOnFailure)
            ReportFault(
                kMdlMisuse, "MmMapLockedPagesSpecifyCache: the requested user address is not page aligned");
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_mdlLock);
    MdlState* state = StateOf(Mdl, "MmMapLockedPagesSpecifyCache");
    if (state == nullptr)
        return nullptr;
    if (state->pages == Pages::None) {
        ReportFault(kMdlMisuse, "MmMapLockedPagesSpecifyCache: the MDL describes no locked pages");
        return nullptr;
    }
    if (AccessMode == KernelMode && (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)))
        return Mdl->MappedSystemVa;
    void* view = PhysicalMemory::Instance().MapView(MmGetMdlPfnArray(Mdl), state->pageCount, requested);
    if (view == nullptr) {
        if (BugCheckOnFailure)
            ReportFault(kMdlMisuse,
                requested != nullptr ? "MmMapLockedPagesSpecifyCache: the requested user range is not free"
                                     : "MmMapLockedPagesSpecifyCache: no view could be made");
        return nullptr;
    }
    PVOID address = static_cast<PCHAR>(view) + Mdl->ByteOffset;
    if (AccessMode == KernelMode) {
        if (PhysicalMemory::Instance().IsOwnFrame(MmGetMdlPfnArray(Mdl)[0]))
            state->systemView = view;
        Mdl->MappedSystemVa = address;
        Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    } else {
        state->userViews.push_back(view);
    }
    return address;
}

PVOID MmMapLockedPages(PMDL Mdl, KPROCESSOR_MODE AccessMode)
{
    return MmMapLockedPagesSpecifyCache(Mdl, AccessMode, MmCached, nullptr, TRUE, NormalPagePriority);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority)
{
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return Mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
}

VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl)
{
    std::lock_guard<std::mutex> hold(g_mdlLock);
    MdlState* state = StateOf(Mdl, "MmUnmapLockedPages");
    if (state == nullptr)
        return;
    void* view = PAGE_ALIGN(BaseAddress);
    auto user = std::find(state->userViews.begin(), state->userViews.end(), view);
    if (user != state->userViews.end()) {
        PhysicalMemory::Instance().UnmapView(view, state->pageCount);
        state->userViews.erase(user);
        return;
    }
    if ((Mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && BaseAddress == Mdl->MappedSystemVa) {
        if (state->systemView != nullptr)
            PhysicalMemory::Instance().UnmapView(state->systemView, state->pageCount);
        state->systemView = nullptr;
        Mdl->MappedSystemVa = nullptr;
        Mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        return;
    }
    ReportFault(kMdlMisuse,
        "MmUnmapLockedPages: " + Hex(reinterpret_cast<std::uintptr_t>(BaseAddress))
            + " is not a mapping of that MDL");
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = 0;
    if (auto pfn = PhysicalMemory::Instance().PfnOf(BaseAddress))
        address.QuadPart = static_cast<LONGLONG>((*pfn << PAGE_SHIFT) | BYTE_OFFSET(BaseAddress));
    return address;
}

PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress)
{
    if (NumberOfBytes == 0 || !detail::CheckIrql(DISPATCH_LEVEL, "MmAllocateContiguousMemory"))
        return nullptr;
    const std::size_t pages = BYTES_TO_PAGES(NumberOfBytes);
    std::uint64_t first = 0;
    void* view = PhysicalMemory::Instance().AllocateContiguousView(
        pages, static_cast<std::uint64_t>(HighestAcceptableAddress.QuadPart), first);
    if (view == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_mdlLock);
    g_contiguous.emplace(view, ContiguousBlock { first, pages });
    return view;
}

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS LowestAcceptableAddress,
    PHYSICAL_ADDRESS HighestAcceptableAddress, PHYSICAL_ADDRESS BoundaryAddressMultiple,
    MEMORY_CACHING_TYPE CacheType)
{
    if (!detail::CheckIrql(DISPATCH_LEVEL, "MmAllocateContiguousMemorySpecifyCache"))
        return nullptr;
    const auto low = static_cast<std::uint64_t>(LowestAcceptableAddress.QuadPart);
    const auto high = static_cast<std::uint64_t>(HighestAcceptableAddress.QuadPart);
    const auto boundary = static_cast<std::uint64_t>(BoundaryAddressMultiple.QuadPart);
    if (NumberOfBytes == 0 || low > high || (boundary & (boundary - 1)) != 0 || CacheType < MmNonCached
        || CacheType > MmWriteCombined)
        return nullptr;
    const std::size_t pages = BYTES_TO_PAGES(NumberOfBytes);
    std::uint64_t first = 0;
    void* view = PhysicalMemory::Instance().AllocateContiguousView(pages, high, first, low, boundary);
    if (view == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_mdlLock);
    g_contiguous.emplace(view, ContiguousBlock { first, pages, true, CacheType });
    return view;
}

VOID MmFreeContiguousMemorySpecifyCache(
    PVOID BaseAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType)
{
    ContiguousBlock block;
    {
        std::lock_guard<std::mutex> hold(g_mdlLock);
        auto it = g_contiguous.find(BaseAddress);
        const char* wrong = nullptr;
        if (it == g_contiguous.end() || !it->second.specified)
            wrong = " was not allocated by MmAllocateContiguousMemorySpecifyCache";
        else if (BYTES_TO_PAGES(NumberOfBytes) != it->second.pages)
            wrong = ": the size is not the allocation's";
        else if (CacheType != it->second.cacheType)
            wrong = ": the caching type is not the allocation's";
        if (wrong != nullptr) {
            ReportFault(kMdlMisuse,
                "MmFreeContiguousMemorySpecifyCache: " + Hex(reinterpret_cast<std::uintptr_t>(BaseAddress))
                    + wrong);
            return;
        }
        block = it->second;
        g_contiguous.erase(it);
    }
    PhysicalMemory::Instance().FreeContiguousView(BaseAddress, block.firstPfn, block.pages);
}

VOID MmFreeContiguousMemory(PVOID BaseAddress)
{
    ContiguousBlock block;
    {
        std::lock_guard<std::mutex> hold(g_mdlLock);
        auto it = g_contiguous.find(BaseAddress);
        if (it == g_contiguous.end()) {
            ReportFault(kMdlMisuse,
                "MmFreeContiguousMemory: " + Hex(reinterpret_cast<std::uintptr_t>(BaseAddress))
                    + " was not allocated by MmAllocateContiguousMemory");
            return;
        }
        block = it->second;
        g_contiguous.erase(it);
    }
    PhysicalMemory::Instance().FreeContiguousView(BaseAddress, block.firstPfn, block.pages);
}

VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    NTSTATUS status = ProbeForReadSafe(Address, Length, Alignment);
    if (status != STATUS_SUCCESS)
        ExRaiseStatus(status);
}

VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    NTSTATUS status = ProbeForWriteSafe(Address, Length, Alignment);
    if (status != STATUS_SUCCESS)
        ExRaiseStatus(status);
}

NTSTATUS ProbeForReadSafe(const volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    if (Length == 0)
        return STATUS_SUCCESS;
    if (Misaligned(Address, Alignment))
        return STATUS_DATATYPE_MISALIGNMENT;
    return CheckRange(Address, Length, false, UserMode);
}

NTSTATUS ProbeForWriteSafe(volatile VOID* Address, SIZE_T Length, ULONG Alignment)
{
    if (Length == 0)
        return STATUS_SUCCESS;
    if (Misaligned(Address, Alignment))
        return STATUS_DATATYPE_MISALIGNMENT;
    return CheckRange(Address, Length, true, UserMode);
}

} // extern "C"

} // namespace kernel
