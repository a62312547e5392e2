// A lock for a few fields touched on every call (a handle lookup, a request in
// flight). Uncontended it costs one
// exchange and one store, against a call and two atomic operations for a mutex;
// contended it yields, so a holder that is descheduled is not spun against.
#pragma once

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace win32 {

class TinyLock {
public:
    void lock() noexcept
    {
        if (!held_.exchange(true, std::memory_order_acquire))
            return;
        for (int spins = 0;; ++spins) {
            while (held_.load(std::memory_order_relaxed)) {
                if (spins++ < 64)
                    Relax();
                else
                    std::this_thread::yield();
            }
            if (!held_.exchange(true, std::memory_order_acquire))
                return;
        }
    }

    bool try_lock() noexcept
    {
        return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
    }

    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    static void Relax() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }

    std::atomic<bool> held_ { false };
};

} // namespace win32
