// Pool blocks of the framework: its pool tags and the allocation every object uses.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

// Pool tags, as the debugger shows them.
inline constexpr ULONG kFrameworkPoolTag = 0x6C614D4F; // "OMal": every framework block
inline constexpr ULONG kDmaRequestPoolTag = 0x31616D64; // "dma1": the DmaRequest lookaside list
inline constexpr ULONG kSignalRecordPoolTag = 0x6272676C; // "lgrb": signal records

// Bug check codes of the framework's broken invariants.
inline constexpr ULONG kBugCheckBase = 0xE0000000;

// A block of `size` bytes tagged "OMal", non-paged unless `paged`, or null. Asking for
// paged pool at DISPATCH_LEVEL or above is a driver bug: it stops the system.
PVOID AllocatePool(SIZE_T size, bool paged);
void FreePool(PVOID block);

// The base of every framework object kept in non-paged pool: `new` takes an "OMal"
// block (null when there is none, so the caller checks), and the scalar deleting
// destructor is the one way such an object dies.
class CPoolObject {
public:
    static void* operator new(size_t size) noexcept { return AllocatePool(size, false); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* block) noexcept { FreePool(block); }

    // Flag bit 0 of the scalar deleting destructor: free the memory too.
    static constexpr ULONG kDeleteMemory = 1;

    // Runs the destructor of the most derived class and, with kDeleteMemory, frees
    // the block. Any IRQL the destructor allows.
    virtual void ScalarDelete(ULONG flags)
    {
        this->~CPoolObject();
        if (flags & kDeleteMemory)
            FreePool(this);
    }

protected:
    CPoolObject() = default;
    virtual ~CPoolObject() = default;
    CPoolObject(const CPoolObject&) = delete;
    CPoolObject& operator=(const CPoolObject&) = delete;
};

} // namespace fw
