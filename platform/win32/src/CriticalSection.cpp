// Critical sections: recursive locks owned by a thread.
#include <win32/Sync.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <win32/Threads.h>

namespace {

// The host state of a CRITICAL_SECTION. `owner` is written only by the owning thread
// and compared by others only against their own id, which it can never spuriously equal.
struct CriticalSectionImpl {
    std::mutex mutex;
    std::atomic<DWORD> owner { 0 };
    LONG recursion = 0; // touched only by the owner
};

CriticalSectionImpl& ImplOf(LPCRITICAL_SECTION section, const char* function)
{
    if (!section || !section->Impl) {
        std::fprintf(stderr, "%s: critical section %p used without InitializeCriticalSection\n", function,
            static_cast<void*>(section));
        std::abort();
    }
    return *static_cast<CriticalSectionImpl*>(section->Impl);
}

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    section->Impl = new CriticalSectionImpl;
    section->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount)
{
    InitializeCriticalSection(section);
    section->SpinCount = spinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    CriticalSectionImpl& impl = ImplOf(section, "EnterCriticalSection");
    const DWORD self = GetCurrentThreadId();
    if (impl.owner.load(std::memory_order_relaxed) == self) {
        ++impl.recursion;
        return;
    }
    impl.mutex.lock();
    impl.owner.store(self, std::memory_order_relaxed);
    impl.recursion = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    CriticalSectionImpl& impl = ImplOf(section, "TryEnterCriticalSection");
    const DWORD self = GetCurrentThreadId();
    if (impl.owner.load(std::memory_order_relaxed) == self) {
        ++impl.recursion;
        return TRUE;
    }
    if (!impl.mutex.try_lock())
        return FALSE;
    impl.owner.store(self, std::memory_order_relaxed);
    impl.recursion = 1;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    CriticalSectionImpl& impl = ImplOf(section, "LeaveCriticalSection");
    if (impl.owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        // Unlocking a lock another thread holds would corrupt it; say so and leave it be.
        std::fprintf(stderr, "LeaveCriticalSection: critical section %p is not owned by thread %u\n",
            static_cast<void*>(section), static_cast<unsigned>(GetCurrentThreadId()));
        return;
    }
    if (--impl.recursion == 0) {
        impl.owner.store(0, std::memory_order_relaxed);
        impl.mutex.unlock();
    }
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    if (!section)
        return;
    delete static_cast<CriticalSectionImpl*>(section->Impl);
    section->Impl = nullptr;
}
