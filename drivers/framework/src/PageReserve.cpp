// The kept kind B pages: a stack under a spin lock, closed before the adapter goes.
#include <framework/PageReserve.h>

namespace fw {

// A capacity above kMostPages is cut to it, and Keep tests against the result.
CPageReserve::CPageReserve(ULONG capacity, ULONG pageBytes)
    : capacity_(capacity < kMostPages ? capacity : kMostPages)
    , pageBytes_(pageBytes)
{
    KeInitializeSpinLock(&lock_);
}

void CPageReserve::Open()
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    open_ = true;
    KeReleaseSpinLock(&lock_, old);
}

// Hands out the page kept last: with three held, pages_[2] goes and two remain. It does not look
// at open_, because Close empties the stack through it.
bool CPageReserve::Take(PVOID* virtualAddress, PHYSICAL_ADDRESS* busAddress)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    const bool taken = count_ > 0;
    if (taken) {
        const Page& page = pages_[--count_];
        *virtualAddress = page.virtualAddress;
        *busAddress = page.busAddress;
    }
    KeReleaseSpinLock(&lock_, old);
    return taken;
}

// On false the page still belongs to the caller, who has to free it.
bool CPageReserve::Keep(PVOID virtualAddress, PHYSICAL_ADDRESS busAddress)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    const bool kept = open_ && count_ < capacity_;
    if (kept)
        pages_[count_++] = { virtualAddress, busAddress };
    KeReleaseSpinLock(&lock_, old);
    return kept;
}

void CPageReserve::Close(PDMA_ADAPTER adapter)
{
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    // Cleared under the lock, so a concurrent Keep either stored its page before this, and the
    // loop below frees it, or is refused.
    open_ = false;
    KeReleaseSpinLock(&lock_, old);
    // Closed: nothing is kept meanwhile, and freeing takes PASSIVE_LEVEL.
    PVOID page = nullptr;
    PHYSICAL_ADDRESS bus {};
    while (adapter != nullptr && Take(&page, &bus))
        adapter->DmaOperations->FreeCommonBuffer(adapter, pageBytes_, bus, page, FALSE);
}

} // namespace fw
